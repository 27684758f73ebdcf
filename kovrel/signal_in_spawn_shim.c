/* Test shim, preloaded into the launcher: a SIGTERM arrives at the launcher
 * right after posix_spawn has started the runtime and before the launcher has
 * noted the runtime's pid, the window where a forwarded signal was lost. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*SpawnFunction)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                             const posix_spawnattr_t*, char* const[], char* const[]);

__attribute__((constructor)) static void keepToTheLauncher(void) {
  /* The runtime the launcher starts must not carry the shim. */
  unsetenv("LD_PRELOAD");
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  SpawnFunction real = (SpawnFunction)dlsym(RTLD_NEXT, "posix_spawn");
  int result = real(pid, path, actions, attributes, argv, envp);
  kill(getpid(), SIGTERM);
  return result;
}
