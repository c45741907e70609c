// FlushToZeroGuard: denormal flushing for the length of a scope.
#pragma once

#include <cstdint>

namespace mpc {

// [any-thread] Of the thread whose floating-point mode it changes: the block
// frame puts one around every block. Switches denormal flushing on for its
// lifetime and restores the caller's floating-point control state on every
// way out, exceptions included.
// aarch64: FPCR.FZ (bit 24); armhf: FPSCR.FZ (bit 24); x86-64: MXCSR FTZ|DAZ.
class FlushToZeroGuard {
public:
    FlushToZeroGuard();
    ~FlushToZeroGuard();
    FlushToZeroGuard(const FlushToZeroGuard&) = delete;
    FlushToZeroGuard& operator=(const FlushToZeroGuard&) = delete;

    // [any-thread] The calling thread's raw control register, for tests and diagnostics.
    static uintptr_t readControl();
    static void writeControl(uintptr_t value);
    static bool flushToZeroEnabled();
    // [any-thread] The bits of the control register that the guard switches on.
    static uintptr_t flushToZeroBits();

private:
    uintptr_t saved;
};

}  // namespace mpc
