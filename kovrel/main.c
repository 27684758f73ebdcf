/* Quorvel Kovrel: the launcher of the Kovrel helper app.
 *
 * Opened like an app (no arguments, or only a "-psn..." argument) or asked for
 * the window with "desktop-ui", it replaces itself with the controls app that
 * lies beside it. Run with arguments, it starts the runtime with the script
 * "cli.js" and those arguments, forwards SIGTERM, SIGINT and SIGHUP to it, kills
 * it 10 seconds after the last forwarded signal if it is still there, and ends
 * with the runtime's status.
 *
 * C library and POSIX only; one thread and two signal handlers.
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
#include <unistd.h>

extern char** environ;

enum { kPathSize = 1024 };

static volatile pid_t child = 0;

/* Formats into a path buffer. Returns 0 when the result had to be cut: a cut
 * path names some other file than the one meant, so callers treat it as
 * missing instead of handing it to access, execv or posix_spawn. */
static int formatPath(char* buffer, const char* format, const char* directory) {
  int length = snprintf(buffer, kPathSize, format, directory);
  return length >= 0 && length < kPathSize;
}

static void escalate(int signal_number) {
  (void)signal_number;
  int saved = errno; /* the main thread may be reading errno after waitpid */
  if (child > 0) {
    kill(child, SIGKILL);
  }
  errno = saved;
}

static void install(int signal_number, void (*handler)(int)) {
  /* Handlers stay installed after they have run and interrupted calls restart. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, NULL);
}

static void forward(int signal_number) {
  int saved = errno; /* the main thread may be reading errno after waitpid */
  if (child > 0) {
    kill(child, signal_number);
  }
  if (signal_number == SIGTERM || signal_number == SIGINT || signal_number == SIGHUP) {
    install(SIGALRM, escalate);
    alarm(10); /* replaces a pending alarm: each forwarded signal restarts the 10 s */
  }
  errno = saved;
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

  install(SIGTERM, forward);
  install(SIGINT, forward);
  install(SIGHUP, forward);

  /* A signal that came between the spawn and the moment the child's pid is
   * known would find no child to forward to: the forwarded signals stay
   * blocked until then, and are delivered (and forwarded) right after. The
   * runtime starts with the mask we had. */
  sigset_t forwarded, previous;
  sigemptyset(&forwarded);
  sigaddset(&forwarded, SIGTERM);
  sigaddset(&forwarded, SIGINT);
  sigaddset(&forwarded, SIGHUP);
  sigprocmask(SIG_BLOCK, &forwarded, &previous);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  /* posix_spawn reports its failure in its result, not in errno. */
  int result = ENOENT;
  pid_t spawned = 0;
  if (runtimeFits && scriptFits) {
    result = posix_spawn(&spawned, runtime, NULL, &attributes, childArguments, environ);
  }
  posix_spawnattr_destroy(&attributes);
  if (result == 0) {
    child = spawned;
  }
  sigprocmask(SIG_SETMASK, &previous, NULL);
  if (result != 0) {
    errno = result;
    perror("Quorvel Kovrel: could not start its runtime");
    return 72;
  }

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(spawned, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    return 1;
  }

  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    int ended_by = WTERMSIG(status);
    signal(ended_by, SIG_DFL);
    raise(ended_by);
    return 1;
  }
  return 1;
}
