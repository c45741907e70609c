// Counts the locks the calling thread takes between start() and stop(): the
// process's pthread_mutex_lock, pthread_rwlock_*lock and sem_wait are
// replaced here (the test executable exports them, so a loaded plug-in's
// calls land here too) and forward to the C library's.
#include "tests/clap/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

thread_local bool counting = false;
thread_local long locks = 0;

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
using SemWait = int (*)(sem_t*);

// Resolved before any counting starts (the first call may come from the loader's own start-up).
MutexLock realMutexLock = nullptr;
RwLock realReadLock = nullptr;
RwLock realWriteLock = nullptr;
SemWait realSemWait = nullptr;

void resolve() {
    if (realMutexLock != nullptr) return;
    realReadLock = real<RwLock>("pthread_rwlock_rdlock");
    realWriteLock = real<RwLock>("pthread_rwlock_wrlock");
    realSemWait = real<SemWait>("sem_wait");
    realMutexLock = real<MutexLock>("pthread_mutex_lock");
}

void counted() {
    if (counting) ++locks;
}

}  // namespace

EXPORTED int pthread_mutex_lock(pthread_mutex_t* mutex) {
    counted();
    resolve();
    return realMutexLock(mutex);
}

EXPORTED int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    counted();
    resolve();
    return realReadLock(lock);
}

EXPORTED int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    counted();
    resolve();
    return realWriteLock(lock);
}

EXPORTED int sem_wait(sem_t* semaphore) {
    counted();
    resolve();
    return realSemWait(semaphore);
}

namespace lock_counter {

void start() {
    resolve();
    locks = 0;
    counting = true;
}

long stop() {
    counting = false;
    return locks;
}

}  // namespace lock_counter
