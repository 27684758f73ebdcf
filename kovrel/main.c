/* Quorvel Kovrel: the launcher of the Kovrel helper app.
 *
 * Opened like an app (no arguments, or only a "-psn..." argument) or asked for
 * the window with "desktop-ui", it replaces itself with the controls app that
 * lies beside it. Run with arguments, it starts the runtime with the script
 * "cli.js" and those arguments, passes every signal it receives on to it
 * (SIGPIPE and the stop signals aside), kills it 10 seconds after the last
 * forwarded SIGTERM, SIGINT or SIGHUP if it is still there, and ends with the
 * runtime's status. It never ends before its runtime: a signal that would end
 * it by default is passed on instead.
 *
 * C library and POSIX only; one thread and no signal handlers: the signals
 * stay blocked and are taken one by one with sigtimedwait.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <libgen.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kPathSize = 1024 };

/* Formats into a path buffer. Returns 0 when the result had to be cut: a cut
 * path names some other file than the one meant, so callers treat it as
 * missing instead of handing it to access, execv or posix_spawn. */
static int formatPath(char* buffer, const char* format, const char* directory) {
  int length = snprintf(buffer, kPathSize, format, directory);
  return length >= 0 && length < kPathSize;
}

/* The signals passed on to the runtime: every one whose default would end the
 * launcher, except the faults of the launcher's own code (SIGSEGV, SIGBUS,
 * SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), which it means to die on, and
 * SIGKILL, which nobody can catch; then SIGWINCH and SIGURG, which the runtime
 * may want, and the real-time signals. SIGPIPE is ignored (the launcher writes
 * only its own error lines; the runtime gets the default back). SIGCHLD tells
 * of the runtime's end. The stop signals keep their default. */
static const int kForwarded[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGXCPU,   SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGWINCH, SIGURG};

static void forwardedSet(sigset_t* set) {
  sigemptyset(set);
  for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; i++) {
    sigaddset(set, kForwarded[i]);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; s++) {
    sigaddset(set, s);
  }
}

static int isTermination(int signal_number) {
  return signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP;
}

static double monotonicSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Passes the signals on until the runtime has ended; returns its wait status
 * (-1 when it could not be waited for). */
static int superviseRuntime(pid_t runtime, const sigset_t* taken) {
  double killAt = 0; /* 0: no kill due */
  for (;;) {
    int status = 0;
    pid_t waited = waitpid(runtime, &status, WNOHANG);
    if (waited == runtime) {
      return status;
    }
    if (waited < 0 && errno != EINTR) {
      return -1;
    }
    siginfo_t info;
    int signal_number;
    if (killAt > 0) {
      double left = killAt - monotonicSeconds();
      if (left <= 0) {
        kill(runtime, SIGKILL);
        killAt = 0;
        continue;
      }
      struct timespec wait;
      wait.tv_sec = (time_t)left;
      wait.tv_nsec = (long)((left - (double)wait.tv_sec) * 1e9);
      signal_number = sigtimedwait(taken, &info, &wait);
    } else {
      signal_number = sigwaitinfo(taken, &info);
    }
    if (signal_number < 0 || signal_number == SIGCHLD) {
      continue; /* a time-out, an interruption or a child that changed: look again */
    }
    kill(runtime, signal_number);
    if (isTermination(signal_number)) {
      killAt = monotonicSeconds() + 10; /* each forwarded one restarts the 10 s */
    }
  }
}

/* Reads our own executable's path, as the kernel reports it, into buffer.
 * Fails when it does not fit with its terminating NUL. */
static int executablePath(char* buffer) {
  ssize_t length = readlink("/proc/self/exe", buffer, kPathSize);
  if (length < 0 || length >= kPathSize) {
    return 0;
  }
  buffer[length] = '\0';
  return 1;
}

/* Resolves path into a 1024-byte buffer. realpath may write up to PATH_MAX
 * (4096 here) bytes into a caller's buffer, so it allocates and we copy. */
static int resolvePath(const char* path, char* buffer) {
  char* resolved = realpath(path, NULL);
  if (resolved == NULL) {
    return 0;
  }
  size_t length = strlen(resolved);
  int fits = length < kPathSize;
  if (fits) {
    memcpy(buffer, resolved, length + 1);
  }
  free(resolved);
  return fits;
}

static int startsWithPsn(const char* argument) {
  return strncmp(argument, "-psn", 4) == 0;
}

static int endsWithCliScript(const char* argument) {
  size_t length = strlen(argument);
  return length >= 6 && memcmp(argument + length - 6, "cli.js", 6) == 0;
}

int main(int argc, char** argv) {
  static char executable[kPathSize];
  static char real[kPathSize];
  static char controls[kPathSize];
  static char runtime[kPathSize];
  static char script[kPathSize];

  if (!executablePath(executable) || !resolvePath(executable, real)) {
    return 70;
  }
  const char* directory = dirname(real);

  int windowRequested = argc > 1 && strcmp(argv[1], "desktop-ui") == 0;
  int bareLaunch = argc == 1 || (argc == 2 && startsWithPsn(argv[1]));

  if (windowRequested || bareLaunch) {
    int controlsFits = formatPath(controls, "%s/Quorvel Kovrel Controls", directory);
    if (windowRequested || (controlsFits && access(controls, X_OK) == 0)) {
      if (controlsFits) {
        char* controlsArguments[] = {controls, NULL};
        execv(controls, controlsArguments);
      } else {
        errno = ENOENT;
      }
      perror("Quorvel Kovrel: could not open computer connection controls");
      return 72;
    }
  }

  int runtimeFits = formatPath(runtime, "%s/Quorvel Kovrel Runtime", directory);
  int scriptFits = formatPath(script, "%s/../Resources/runtime/bin/cli.js", directory);

  int first = 1;
  if (first < argc && endsWithCliScript(argv[first])) {
    first++;
  }
  if (first < argc && startsWithPsn(argv[first])) {
    first++;
  }
  int passed = argc - first;

  char** childArguments = calloc((size_t)passed + 4, sizeof(char*));
  if (childArguments == NULL) {
    return 71;
  }
  childArguments[0] = runtime;
  childArguments[1] = script;
  if (passed > 0) {
    memcpy(childArguments + 2, argv + first, (size_t)passed * sizeof(char*));
  } else {
    childArguments[2] = "open";
  }

  /* Every signal to pass on stays blocked from here, so none is lost between
   * the spawn and the moment the runtime's pid is known; they are taken one by
   * one after it. The runtime starts with the mask and dispositions we had. */
  sigset_t taken, previous;
  forwardedSet(&taken);
  sigaddset(&taken, SIGCHLD);
  sigprocmask(SIG_BLOCK, &taken, &previous);
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previousPipe;
  sigaction(SIGPIPE, &ignore, &previousPipe);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (previousPipe.sa_handler != SIG_IGN) {
    sigaddset(&defaults, SIGPIPE);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  /* posix_spawn reports its failure in its result, not in errno. */
  int result = ENOENT;
  pid_t spawned = 0;
  if (runtimeFits && scriptFits) {
    result = posix_spawn(&spawned, runtime, NULL, &attributes, childArguments, environ);
  }
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    sigprocmask(SIG_SETMASK, &previous, NULL);
    errno = result;
    perror("Quorvel Kovrel: could not start its runtime");
    return 72;
  }

  int status = superviseRuntime(spawned, &taken);
  if (status < 0) {
    return 1;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    int ended_by = WTERMSIG(status);
    signal(ended_by, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, ended_by);
    sigprocmask(SIG_UNBLOCK, &unblock, NULL);
    raise(ended_by);
    return 1;
  }
  return 1;
}
