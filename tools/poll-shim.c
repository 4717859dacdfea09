/* Logs the wall-clock time of every call of R_CheckUserInterrupt() made
 * through the dynamic linker (the engine's polls, and R's own from other
 * shared objects), one line each, to the file $POLL_LOG.  Preloaded by
 * tools/poll-gaps.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

void R_CheckUserInterrupt(void)
{
    static void (*real)(void);
    static FILE *out;
    if (!real) real = (void (*)(void)) dlsym(RTLD_NEXT, "R_CheckUserInterrupt");
    if (!out) {
        out = fopen(getenv("POLL_LOG"), "w");
        setvbuf(out, NULL, _IOLBF, 0);
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    fprintf(out, "%.6f\n", (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9);
    real();
}
