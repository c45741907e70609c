/* Preloaded into a test: a system without libX11 or libcairo, as the
 * editor's dlopen sees it. Counts what it refused, so that the test knows it
 * was in the way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

int editor_test_refused_libraries = 0;

void* dlopen(const char* file, int mode) {
    if (file != NULL && (strncmp(file, "libX11", 6) == 0 || strncmp(file, "libcairo", 8) == 0)) {
        ++editor_test_refused_libraries;
        return NULL;
    }
    void* (*next)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return next(file, mode);
}
