// Every allocation function of the process, counted while this thread asks.
// Plain builds define malloc and its relatives here, forwarding to glibc's
// __libc_* entries, and operator new and delete forward to those. Sanitizer
// builds keep the sanitizer's allocator, which reports to installed hooks.
// Kept apart from the tests: the C library's declarations of malloc must not
// be in sight of these definitions.
#include "allocation_counter.h"

#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOCATION_COUNTER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOCATION_COUNTER_SANITIZER 1
#endif

// The test executable is built with hidden visibility; the shared C++ and C
// libraries must still bind to these definitions.
#define EXPORTED __attribute__((visibility("default")))

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long releases = 0;
thread_local long failed = 0;
thread_local long allowed = -1;  // -1: none fails
thread_local size_t largest = 0;

void noteAllocation(size_t size) {
    if (!counting) return;
    ++allocations;
    if (size > largest) largest = size;
}

// The dynamic loader's code: what it allocates (a library's thread-local
// data, on first use in a thread) never fails here, as the loader aborts the
// process when it does.
uintptr_t loaderStart = 0, loaderEnd = 0;

int findLoader(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/ld-linux") == nullptr)
        return 0;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const auto& segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (loaderStart == 0 || start < loaderStart) loaderStart = start;
        if (start + segment.p_memsz > loaderEnd) loaderEnd = start + segment.p_memsz;
    }
    return 1;
}

// After noteAllocation: whether this one, asked for from `caller`, is to fail.
bool failing(const void* caller) {
    if (!counting || allowed < 0 || allocations <= allowed) return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= loaderStart && at < loaderEnd) return false;
    ++failed;
    return true;
}
#define FAILING() failing(__builtin_return_address(0))
void noteRelease(const volatile void* p) {
    if (counting && p != nullptr) ++releases;
}

}  // namespace

namespace allocation_counter {

void start() {
    allocations = 0;
    releases = 0;
    failed = 0;
    largest = 0;
    allowed = -1;
    counting = true;
}

void startFailingAfter(long allowedAllocations) {
    if (loaderEnd == 0) dl_iterate_phdr(&findLoader, nullptr);
    start();
    allowed = allowedAllocations;
}

Counts stop() {
    counting = false;
    allowed = -1;
    return Counts{allocations, releases, failed, largest};
}

}  // namespace allocation_counter

extern "C" {
#if defined(ALLOCATION_COUNTER_SANITIZER)

int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));

static void mallocHook(const volatile void*, size_t size) { noteAllocation(size); }
static void freeHook(const volatile void* p) { noteRelease(p); }

[[maybe_unused]] static const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook);

#else
#define ALLOCATION_COUNTER_CAN_FAIL 1

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

EXPORTED void* malloc(size_t size) noexcept {
    noteAllocation(size);
    return FAILING() ? nullptr : __libc_malloc(size);
}

EXPORTED void* calloc(size_t count, size_t size) noexcept {
    noteAllocation(count * size);
    return FAILING() ? nullptr : __libc_calloc(count, size);
}

EXPORTED void* realloc(void* p, size_t size) noexcept {
    if (size != 0) {
        noteAllocation(size);
        if (FAILING()) return nullptr;  // p stays as it was
    }
    noteRelease(p);
    return __libc_realloc(p, size);
}

EXPORTED void free(void* p) noexcept {
    noteRelease(p);
    __libc_free(p);
}

EXPORTED void* memalign(size_t alignment, size_t size) noexcept {
    noteAllocation(size);
    return FAILING() ? nullptr : __libc_memalign(alignment, size);
}

EXPORTED void* aligned_alloc(size_t alignment, size_t size) noexcept {
    noteAllocation(size);
    return FAILING() ? nullptr : __libc_memalign(alignment, size);
}

EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    noteAllocation(size);
    if (FAILING()) return 12;  // ENOMEM
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

#endif
}  // extern "C"

namespace allocation_counter {
#if defined(ALLOCATION_COUNTER_CAN_FAIL)
bool canFail() { return true; }
#else
bool canFail() { return false; }
#endif
}  // namespace allocation_counter

// ------------------------------------------------ operator new and delete

extern "C" void* malloc(size_t) noexcept;
extern "C" void free(void*) noexcept;

namespace {

void* allocate(size_t size) noexcept { return malloc(size != 0 ? size : 1); }

// Over-aligned blocks are carved out of malloc, with the block's start kept
// just before the aligned address, so that every build counts them through
// the same malloc (thread sanitizer reports no hook for posix_memalign).
void* allocateAligned(size_t size, std::align_val_t alignment) noexcept {
    size_t a = static_cast<size_t>(alignment);
    if (a < alignof(void*)) a = alignof(void*);
    const size_t extra = a + sizeof(void*);
    if (size > static_cast<size_t>(-1) - extra) return nullptr;
    void* raw = malloc(size + extra);
    if (raw == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    auto** aligned = reinterpret_cast<void**>((start + a - 1) & ~(uintptr_t{a} - 1));
    aligned[-1] = raw;
    return aligned;
}

void releaseAligned(void* p) noexcept {
    if (p != nullptr) free(static_cast<void**>(p)[-1]);
}

void* orThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

EXPORTED void* operator new(size_t size) { return orThrow(allocate(size)); }
EXPORTED void* operator new[](size_t size) { return orThrow(allocate(size)); }
EXPORTED void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
EXPORTED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
EXPORTED void* operator new(size_t size, std::align_val_t a) {
    return orThrow(allocateAligned(size, a));
}
EXPORTED void* operator new[](size_t size, std::align_val_t a) {
    return orThrow(allocateAligned(size, a));
}
EXPORTED void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
EXPORTED void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}

EXPORTED void operator delete(void* p) noexcept { free(p); }
EXPORTED void operator delete[](void* p) noexcept { free(p); }
EXPORTED void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
EXPORTED void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
EXPORTED void operator delete(void* p, size_t) noexcept { free(p); }
EXPORTED void operator delete[](void* p, size_t) noexcept { free(p); }
EXPORTED void operator delete(void* p, std::align_val_t) noexcept { releaseAligned(p); }
EXPORTED void operator delete[](void* p, std::align_val_t) noexcept { releaseAligned(p); }
EXPORTED void operator delete(void* p, size_t, std::align_val_t) noexcept { releaseAligned(p); }
EXPORTED void operator delete[](void* p, size_t, std::align_val_t) noexcept { releaseAligned(p); }
EXPORTED void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(p);
}
EXPORTED void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    releaseAligned(p);
}
