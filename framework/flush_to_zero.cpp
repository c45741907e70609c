#include "flush_to_zero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace mpc {

namespace {
#if defined(__aarch64__) || defined(__arm__)
constexpr uintptr_t kFlushToZeroBits = uintptr_t{1} << 24;  // FZ
#elif defined(__x86_64__) || defined(__i386__)
constexpr uintptr_t kFlushToZeroBits = 0x8000 | 0x0040;  // FTZ | DAZ
#else
#error "flush-to-zero is not defined for this processor"
#endif
}  // namespace

uintptr_t FlushToZeroGuard::readControl() {
#if defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return static_cast<uintptr_t>(fpcr);
#elif defined(__arm__)
    uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    return fpscr;
#else
    return _mm_getcsr();
#endif
}

void FlushToZeroGuard::writeControl(uintptr_t value) {
#if defined(__aarch64__)
    const uint64_t fpcr = value;
    asm volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
#elif defined(__arm__)
    const uint32_t fpscr = static_cast<uint32_t>(value);
    asm volatile("vmsr fpscr, %0" : : "r"(fpscr) : "memory");
#else
    _mm_setcsr(static_cast<unsigned int>(value));
#endif
}

uintptr_t FlushToZeroGuard::flushToZeroBits() { return kFlushToZeroBits; }

bool FlushToZeroGuard::flushToZeroEnabled() {
    return (readControl() & kFlushToZeroBits) == kFlushToZeroBits;
}

// Writing the control register costs more than the rest of a small block's
// frame, so each write happens only when it changes something (many hosts
// already run their audio thread with flushing on).
FlushToZeroGuard::FlushToZeroGuard() : saved(readControl()) {
    if ((saved & kFlushToZeroBits) != kFlushToZeroBits) writeControl(saved | kFlushToZeroBits);
}

FlushToZeroGuard::~FlushToZeroGuard() {
    if (readControl() != saved) writeControl(saved);
}

}  // namespace mpc
