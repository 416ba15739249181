// One SIGBUS handler for the process, installed once and kept: installing and restoring a
// handler around each decode would race between threads that decode at the same time.
#include "os/mapping_guard.h"

#include <atomic>
#include <mutex>

namespace {

thread_local MappingGuard* innermostGuard = nullptr;
struct sigaction previousHandler {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    const bool fault = info->si_code > 0;  // raised by the kernel for an access, not sent
    for (MappingGuard* guard = fault ? innermostGuard : nullptr; guard; guard = guard->outer) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        const uintptr_t begin = reinterpret_cast<uintptr_t>(guard->begin);
        if (address >= begin && address - begin < guard->size) {
            guard->shrank = 1;
            siglongjmp(*guard->jump, 1);
        }
    }
    // Not a read of a guarded mapping: as if this handler had never been installed.
    if ((previousHandler.sa_flags & SA_SIGINFO) && previousHandler.sa_sigaction) {
        previousHandler.sa_sigaction(signal, info, context);
    } else if (previousHandler.sa_handler != SIG_DFL && previousHandler.sa_handler != SIG_IGN) {
        previousHandler.sa_handler(signal);
    } else {
        // The default action (a fault cannot be ignored): once back, the faulting access
        // runs again and the kernel ends the program with SIGBUS as before; a sent signal
        // is sent again, to arrive as soon as the handler returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGBUS, &fallback, nullptr);
        if (!fault) raise(signal);
    }
}

void InstallHandler() {
    struct sigaction handler {};
    handler.sa_sigaction = OnBusError;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGBUS, &handler, &previousHandler);
}

}  // namespace

void EnterMappingGuard(MappingGuard& guard, sigjmp_buf* jump, const uint8_t* begin, size_t size) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandler);
    guard.jump = jump;
    guard.begin = begin;
    guard.size = size;
    guard.shrank = 0;
    guard.outer = innermostGuard;
    // The record is complete before the handler can see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermostGuard = &guard;
}

void LeaveMappingGuard(MappingGuard& guard) {
    // Guards nested inside this one and left by the jump end with it.
    innermostGuard = guard.outer;
}
