// Writes COUNT generated plate photos of WIDTH x HEIGHT pixels into FOLDER, each with
// its own plate position, size and texture, for benchmarks over whole folders.
//
// Usage: kelvara_make_plate_photos FOLDER COUNT [WIDTH HEIGHT]   (default 4000 x 3000: 12 MP)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/file_save.h"
#include "imaging/jpeg_encode.h"
#include "plate_fixture.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const int32_t width = argc == 5 ? std::atoi(argv[3]) : 4000;
    const int32_t height = argc == 5 ? std::atoi(argv[4]) : 3000;
    for (int i = 0; i < count; ++i) {
        PlateScene scene;
        scene.width = width;
        scene.height = height;
        scene.seed = static_cast<uint32_t>(i + 1);
        scene.radius = height * (30 + i % 13) / 100;
        scene.centreX = width / 2 + (i % 7 - 3) * width / 40;
        scene.centreY = height / 2 + (i % 5 - 2) * height / 40;
        std::vector<uint8_t> jpeg;
        std::string error;
        if (!EncodeJpeg(MakePlatePhoto(scene), 90, jpeg, error)) {
            std::fprintf(stderr, "photo %d: %s\n", i, error.c_str());
            return 1;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/teller-%03d.jpg", i + 1);
        SaveFailure failure;
        if (!SaveFilesTogether({FileToSave{folder + name, &jpeg}}, failure)) {
            std::fprintf(stderr, "%s: %s\n", failure.path.c_str(), failure.reason.c_str());
            return 1;
        }
    }
    return 0;
}
