// Writes the benchmarks' photo for the shell scripts: write_bench_photo PATH [--p3]
#include <cstdio>
#include <cstring>

#include "bench_photo.h"
#include "jpeg_fixture.h"

int main(int argc, char** argv) {
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--p3") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: write_bench_photo PATH [--p3]\n");
        return 2;
    }
    return WriteBenchPhoto(argv[1], argc == 3 ? DisplayP3Profile("Display P3") : std::vector<uint8_t>{}) ? 0 : 1;
}
