// Reading a mapped file that may shrink under the reader.
//
// A photo is decoded straight from its mapping (see photo_decode.h). When the file is
// truncated meanwhile (a sync tool rewriting it, a network share, a pulled stick), the
// pages past the new end vanish and reading them raises SIGBUS, which would end the
// program. Decoders read the mapping only inside a guard: a SIGBUS at an address within
// the guarded range jumps back to the decoder's own sigsetjmp point, with shrank set, and
// the decoder cleans up as for any other error. Every other SIGBUS goes on to whatever
// handled it before, so a real fault still ends the program as it would have.
//
// A guard belongs to one thread; guards nest. The decoder's frame between sigsetjmp and
// the jump must hold nothing that needs destroying, as with libjpeg's own error jump.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>

struct MappingGuard {
    sigjmp_buf* jump = nullptr;          // where to go on a SIGBUS within the range; saved with its signal mask
    const uint8_t* begin = nullptr;
    size_t size = 0;
    volatile sig_atomic_t shrank = 0;    // set before the jump
    MappingGuard* outer = nullptr;       // the guard this one is nested in
};

// Starts guarding [begin, begin + size) for this thread, jumping to *jump. Installs the
// process's SIGBUS handler the first time.
void EnterMappingGuard(MappingGuard& guard, sigjmp_buf* jump, const uint8_t* begin, size_t size);
// Ends the innermost guard of this thread; call it on every way out, the jump included.
void LeaveMappingGuard(MappingGuard& guard);
