/* The driver's clock: the trace-line stamps must be checked on chosen dates,
   so the driver's own time() answers from a settable value. Calls from the
   statically linked base library resolve to this definition. */
#include <stdlib.h>
#include <time.h>

static long long g_fakeTime = -1;
static int g_fakeReady;

void DriverSetTime(long long t)
{
    g_fakeTime = t;
    g_fakeReady = 1;
}

time_t time(time_t *out)
{
    if (!g_fakeReady) {
        const char *env = getenv("BASE_DRIVER_TIME");
        if (env)
            g_fakeTime = atoll(env);
        g_fakeReady = 1;
    }
    time_t now;
    if (g_fakeTime >= 0) {
        now = (time_t)g_fakeTime;
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out)
        *out = now;
    return now;
}
