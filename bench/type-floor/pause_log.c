// Preloaded into one orvanes request by bench/type (BENCH_LESS_PAUSES=1): logs
// every wait the process makes, so that the pauses it really took can be
// taken off its time, and not a sum written down ahead. One line a wait, to
// the file VELMIRO_PAUSE_LOG names:
//
//     usleep|nanosleep|clock_nanosleep|poll <asked µs> <taken µs> <result>
//
// ("poll" lines only for a poll with a time-out: -1 waits for a reply). The
// variables are taken out of the environment first, so that the processes
// the request starts (its focus watch) neither log nor are logged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int logFd = -1;

__attribute__((constructor)) static void openLog(void) {
  const char* path = getenv("VELMIRO_PAUSE_LOG");
  if (path && *path) logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  unsetenv("VELMIRO_PAUSE_LOG");
  unsetenv("LD_PRELOAD");
}

static long long nowMicroseconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void note(const char* kind, long long asked, long long started, long long result) {
  if (logFd < 0) return;
  char line[128];
  int n = snprintf(line, sizeof line, "%s %lld %lld %lld\n", kind, asked, nowMicroseconds() - started, result);
  if (n > 0) (void)!write(logFd, line, (size_t)n);
}

static long long asMicroseconds(const struct timespec* t) {
  return t ? (long long)t->tv_sec * 1000000 + t->tv_nsec / 1000 : -1;
}

int usleep(useconds_t us) {
  static int (*real)(useconds_t);
  if (!real) real = (int (*)(useconds_t))dlsym(RTLD_NEXT, "usleep");
  long long started = nowMicroseconds();
  int r = real(us);
  note("usleep", us, started, r);
  return r;
}

int nanosleep(const struct timespec* asked, struct timespec* left) {
  static int (*real)(const struct timespec*, struct timespec*);
  if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  long long started = nowMicroseconds();
  int r = real(asked, left);
  note("nanosleep", asMicroseconds(asked), started, r);
  return r;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* asked, struct timespec* left) {
  static int (*real)(clockid_t, int, const struct timespec*, struct timespec*);
  if (!real) {
    real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
  }
  long long started = nowMicroseconds();
  int r = real(clock, flags, asked, left);
  note("clock_nanosleep", flags == TIMER_ABSTIME ? -1 : asMicroseconds(asked), started, r);
  return r;
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static int (*real)(struct pollfd*, nfds_t, int);
  if (!real) real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
  long long started = nowMicroseconds();
  int r = real(fds, count, timeout);
  if (timeout > 0) note("poll", (long long)timeout * 1000, started, r);
  return r;
}
