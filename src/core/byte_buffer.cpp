#include "core/byte_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {
constexpr size_t HugePage = size_t{2} << 20;
// From here on a block is rounded up to whole huge pages: faulting in one zeroed 2 MB page
// costs less than faulting in even 1 MB of 4 KB pages, so the pages left over are cheap.
constexpr size_t HugeBlock = HugePage / 2;
}  // namespace

void FreeBytes::operator()(void* bytes) const { std::free(bytes); }

ByteBuffer AllocateBytes(size_t count) {
    if (count < HugeBlock) return ByteBuffer(static_cast<uint8_t*>(std::malloc(count == 0 ? 1 : count)));
    if (count > SIZE_MAX - HugePage) return ByteBuffer();
    const size_t rounded = (count + HugePage - 1) / HugePage * HugePage;
    void* block = nullptr;
    if (posix_memalign(&block, HugePage, rounded) != 0) return ByteBuffer();
    madvise(block, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it is merely slower
    return ByteBuffer(static_cast<uint8_t*>(block));
}

ByteBuffer AllocateZeroedBytes(size_t count) {
    return ByteBuffer(static_cast<uint8_t*>(std::calloc(count == 0 ? 1 : count, 1)));
}

bool ResizeBytes(ByteBuffer& bytes, size_t count) {
    void* grown = std::realloc(bytes.get(), count == 0 ? 1 : count);
    if (!grown) return false;
    (void)bytes.release();
    bytes.reset(static_cast<uint8_t*>(grown));
    return true;
}
