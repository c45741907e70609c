// Counts heap allocations and releases made by the calling thread between
// start() and stop(). The counting replaces the global allocation functions
// of the test executable (allocation_counter.cpp).
#pragma once

namespace allocation_counter {

struct Counts {
    long allocations = 0;
    long releases = 0;
};

void start();
Counts stop();

}  // namespace allocation_counter
