/* Linked into every plug-in module (cmake/glibc_floor.cmake) so that it loads
 * on C libraries back to glibc 2.17. The statically linked C++ runtime and
 * unwinder, built against Debian 12's glibc 2.36, ask for symbols that only
 * newer C libraries have; the linker's --wrap sends each of those references
 * here, where it is bound to the oldest version of the same function, or
 * answered without the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#define MPC_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define MPC_GLIBC_BASE "GLIBC_2.17"
#elif defined(__arm__)
#define MPC_GLIBC_BASE "GLIBC_2.4"
#else
#error "no oldest glibc version known for this processor"
#endif

#define MPC_HIDDEN __attribute__((visibility("hidden")))

/* logf and powf got new versions in glibc 2.27 when their SVID error
 * handling went; the old versions differ only where that handling ran (a
 * pole, a domain error, overflow), which the parameter mappings never reach. */
float mpc_old_logf(float);
float mpc_old_powf(float, float);
__asm__(".symver mpc_old_logf, logf@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_powf, powf@" MPC_GLIBC_BASE);
MPC_HIDDEN float __wrap_logf(float x) { return mpc_old_logf(x); }
MPC_HIDDEN float __wrap_powf(float x, float y) { return mpc_old_powf(x, y); }

/* log and pow for double got new versions in glibc 2.29 for the same
 * reason (the tail estimate and the double-precision value mappings). */
double mpc_old_log(double);
double mpc_old_pow(double, double);
__asm__(".symver mpc_old_log, log@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_pow, pow@" MPC_GLIBC_BASE);
MPC_HIDDEN double __wrap_log(double x) { return mpc_old_log(x); }
MPC_HIDDEN double __wrap_pow(double x, double y) { return mpc_old_pow(x, y); }

/* The unwinder's thread keys: glibc 2.34 moved these from libpthread into
 * libc under a new version. The old version is in libpthread.so.0 before 2.34
 * and in libc.so.6 since; the module names libpthread.so.0 for the former. */
int mpc_old_pthread_once(pthread_once_t*, void (*)(void));
int mpc_old_pthread_key_create(pthread_key_t*, void (*)(void*));
__asm__(".symver mpc_old_pthread_once, pthread_once@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_pthread_key_create, __pthread_key_create@" MPC_GLIBC_BASE);
MPC_HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    return mpc_old_pthread_once(once, init);
}
MPC_HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    return mpc_old_pthread_key_create(key, destructor);
}

/* The dynamic loader's interface moved from libdl into libc in glibc 2.34
 * under a new version; the old versions stay in libdl.so.2 (and as
 * compatibility symbols in libc since), which a module that loads another
 * library names (mpc_link_libdl_for_old_glibc). */
void* mpc_old_dlopen(const char*, int);
void* mpc_old_dlsym(void*, const char*);
int mpc_old_dlclose(void*);
char* mpc_old_dlerror(void);
__asm__(".symver mpc_old_dlopen, dlopen@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_dlsym, dlsym@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_dlclose, dlclose@" MPC_GLIBC_BASE);
__asm__(".symver mpc_old_dlerror, dlerror@" MPC_GLIBC_BASE);
MPC_HIDDEN void* __wrap_dlopen(const char* file, int mode) { return mpc_old_dlopen(file, mode); }
MPC_HIDDEN void* __wrap_dlsym(void* handle, const char* name) {
    return mpc_old_dlsym(handle, name);
}
MPC_HIDDEN int __wrap_dlclose(void* handle) { return mpc_old_dlclose(handle); }
MPC_HIDDEN char* __wrap_dlerror(void) { return mpc_old_dlerror(); }

/* The C++ runtime skips atomic reference counts while glibc (2.32+) says the
 * process has one thread. Older C libraries cannot say so; ours always
 * answers "several", which is true in any host and only costs atomics. */
MPC_HIDDEN char __libc_single_threaded = 0;

#if defined(DLFO_STRUCT_HAS_EH_DBASE) && !DLFO_STRUCT_HAS_EH_COUNT
/* The unwinder finds a frame's unwind table with _dl_find_object (glibc
 * 2.35) and has no fallback; this is the same answer read from the program
 * headers, as unwinders did before. Only a thrown exception gets here. (ARM's
 * unwinder asks __gnu_Unwind_Find_exidx, which every glibc has.) */
struct mpc_find {
    uintptr_t pc;
    struct dl_find_object* result;
};

static int mpc_find_visit(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct mpc_find* find = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    const void* eh = NULL;
    int holds = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* phdr = &info->dlpi_phdr[i];
        uintptr_t from = info->dlpi_addr + phdr->p_vaddr;
        if (phdr->p_type == PT_LOAD) {
            if (find->pc >= from && find->pc < from + phdr->p_memsz) holds = 1;
            if (from < start) start = from;
            if (from + phdr->p_memsz > end) end = from + phdr->p_memsz;
        } else if (phdr->p_type == PT_GNU_EH_FRAME) {
            eh = (const void*)from;
        }
    }
    if (!holds) return 0;
    memset(find->result, 0, sizeof *find->result);
    find->result->dlfo_map_start = (void*)start;
    find->result->dlfo_map_end = (void*)end;
    find->result->dlfo_eh_frame = (void*)eh;
    return 1;
}

MPC_HIDDEN int __wrap__dl_find_object(void* pc, struct dl_find_object* result) {
    struct mpc_find find = {(uintptr_t)pc, result};
    return dl_iterate_phdr(mpc_find_visit, &find) ? 0 : -1;
}
#endif
