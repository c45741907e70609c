// Counts heap allocations and releases made by the calling thread between
// start() and stop(), and can make them fail. The counting replaces the
// global allocation functions of the test executable (allocation_counter.cpp).
#pragma once

#include <cstddef>

namespace allocation_counter {

struct Counts {
    long allocations = 0;  // failed ones included
    long releases = 0;
    long failed = 0;
    size_t largest = 0;  // bytes asked for at once
};

void start();
// As start(), and every allocation after the first `allowed` fails (malloc
// and its relatives return null, operator new throws) until stop().
// Only where canFail(): sanitizer builds keep their own allocator.
void startFailingAfter(long allowed);
bool canFail();
Counts stop();

}  // namespace allocation_counter
