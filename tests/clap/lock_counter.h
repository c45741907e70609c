// Counts the locks (mutex, read-write lock, semaphore waits) the calling
// thread takes between start() and stop(), in the test executable and in
// the libraries it loads (lock_counter.cpp).
#pragma once

namespace lock_counter {

void start();
long stop();

}  // namespace lock_counter
