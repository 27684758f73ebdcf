#!/usr/bin/env bash
# Starts Velmiro from the built bundle tree (BUILD_DIR, default build). The home
# is the stand-in web app
# (tools/webapp), started here on 127.0.0.1: its page drives the connection
# through the page bridge, the host, the service and the stand-in runtime. An
# explicit VELMIRO_HOME_URL wins.
#
# Velmiro runs in a private profile, made anew on each run under the build
# folder: its own HOME and XDG config, data, cache, state and runtime folders,
# so that nothing lands in yours (no desktop entry, URL-scheme defaults, launch
# agent, cookies or settings). VELMIRO_PROFILE=home runs it in your own.
#
# With a display, Velmiro runs until you quit it. Without one, it runs on a
# private X server until its page shows the connection status it got (at most
# VELMIRO_RUN_SECONDS, default 60); the script prints that status, lists the
# app's windows and saves a screenshot of the main window beside the build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
build="$(cd "$BUILD_DIR" && pwd)"
app="$build/bundle/Velmiro.app/Contents/MacOS/Velmiro"
headless=1
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && headless=0
# The stand-in's account; its welcome and connection offer count as seen.
user=u1

profile=""
runtime=""
webapp_pid=""
webapp_out=""

# The processes this run started in the private profile, which all have its
# data folder in their environment (this shell and the helper itself aside),
# zombies left out.
profile_pids() {
  python3 - "$profile/data" "$$" <<'PY'
import os, sys
want = ("XDG_DATA_HOME=" + sys.argv[1]).encode()
skip = {os.getpid(), os.getppid(), int(sys.argv[2])}
for name in os.listdir("/proc"):
    if not name.isdigit() or int(name) in skip:
        continue
    try:
        with open("/proc/%s/environ" % name, "rb") as f:
            if want not in f.read().split(b"\0"):
                continue
        with open("/proc/%s/stat" % name) as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                continue
    except OSError:
        continue
    print(name)
PY
}

# Ends what the run left running in the private profile: the connection host,
# its service and the stand-in runtime outlive the app for a while.
stop_profile_processes() {
  [ -n "$profile" ] || return 0
  local pids
  pids="$(profile_pids)"
  [ -n "$pids" ] || return 0
  kill $pids 2>/dev/null || true
  for _ in $(seq 1 100); do
    pids="$(profile_pids)"
    [ -n "$pids" ] || return 0
    sleep 0.05
  done
  kill -KILL $pids 2>/dev/null || true
}

cleanup() {
  if [ -n "$webapp_pid" ]; then
    kill "$webapp_pid" 2>/dev/null || true
    wait "$webapp_pid" 2>/dev/null || true
  fi
  [ -n "$webapp_out" ] && rm -f "$webapp_out"
  stop_profile_processes
  # A runtime folder outside the build folder goes with the run.
  if [ -n "$runtime" ] && [ "$runtime" != "$profile/run" ]; then rm -rf "$runtime"; fi
}
trap cleanup EXIT

case "${VELMIRO_PROFILE:-}" in
  home)
    echo "Profile: your own (HOME=$HOME)"
    ;;
  "")
    profile="$build/profile"
    runtime="$profile/run"
    # Leftovers of an earlier run that was cut short go before its profile does.
    [ -d "$profile" ] && stop_profile_processes
    rm -rf "$profile"
    mkdir -p "$profile"/{home,config,data,cache,state}
    chmod 700 "$profile"
    # Unix socket paths have at most 107 bytes: the runtime folder must leave
    # room for "/velmiro-ipc/" and the longest service name of the bundle's
    # launch agents; a deep build folder gets a fresh one under /tmp instead.
    longest="$(sed -n 's/.*<key>\(.*\)<\/key>.*/\1/p' "$build"/bundle/Velmiro.app/Contents/Library/LaunchAgents/*.plist |
      awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }')"
    ipc="/velmiro-ipc/"
    if [ $((${#runtime} + ${#ipc} + longest)) -gt 107 ]; then
      runtime="$(mktemp -d /tmp/velmiro-run.XXXXXX)"
    fi
    mkdir -p "$runtime"
    chmod 700 "$runtime"
    if [ "$headless" = 1 ]; then
      # As after a first start: the welcome was completed and the connection
      # offer closed, both in the app's own defaults.
      mkdir -p "$profile/config/Velmiro"
      printf '[Defaults]\nOnboardingWelcomeCompleted=true\nTandemrySetup.%s=true\n' "$user" \
        >"$profile/config/Velmiro/defaults.ini"
    else
      # The session's Wayland socket and bus are found through its runtime
      # folder, which the app no longer has: name them by their full paths.
      session_runtime="${XDG_RUNTIME_DIR:-}"
      if [ -n "$session_runtime" ]; then
        case "${WAYLAND_DISPLAY:-}" in
          "" | /*) ;;
          *) export WAYLAND_DISPLAY="$session_runtime/$WAYLAND_DISPLAY" ;;
        esac
        if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$session_runtime/bus" ]; then
          export DBUS_SESSION_BUS_ADDRESS="unix:path=$session_runtime/bus"
        fi
      fi
    fi
    export HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data"
    export XDG_CACHE_HOME="$profile/cache" XDG_STATE_HOME="$profile/state" XDG_RUNTIME_DIR="$runtime"
    echo "Profile: private, $profile (runtime folder $runtime); VELMIRO_PROFILE=home uses your own"
    ;;
  *)
    echo "VELMIRO_PROFILE is \"home\" (your own profile) or unset (a private one), not \"$VELMIRO_PROFILE\"" >&2
    exit 2
    ;;
esac

if [ -z "${VELMIRO_HOME_URL:-}" ]; then
  webapp_out="$(mktemp)"
  python3 tools/webapp/standin_webapp.py --port 0 --user "$user" >"$webapp_out" &
  webapp_pid=$!
  for _ in $(seq 1 200); do
    grep -q '^listening ' "$webapp_out" && break
    kill -0 "$webapp_pid" 2>/dev/null || { echo "The stand-in web app did not start"; exit 1; }
    sleep 0.05
  done
  VELMIRO_HOME_URL="$(sed -n 's/^listening //p' "$webapp_out")"
  [ -n "$VELMIRO_HOME_URL" ] || { echo "The stand-in web app did not start listening"; exit 1; }
  echo "Stand-in web app at $VELMIRO_HOME_URL"
  # What its page shows, for the run without a display.
  export VELMIRO_PAGE_REPORT="$webapp_out"
fi
export VELMIRO_HOME_URL
if [ "$headless" = 0 ]; then
  status=0
  "$app" "$@" || status=$?
  exit "$status"
fi
# The app and the private desktop's own programs (its session bus and the
# services it starts, the window manager) write to one log, which a failed run
# names in its last line.
export VELMIRO_SCREENSHOT="$build/velmiro-window.png" VELMIRO_LOG="$build/velmiro.log"
export VELMIRO_DESKTOP_LOG="$VELMIRO_LOG"
: >"$VELMIRO_LOG"
echo "No display: running Velmiro on a private X server until its page shows the connection status" \
  "(at most ${VELMIRO_RUN_SECONDS:-60} seconds)"
# The desktop keeps the profile (the private one or, when asked, yours), and
# the private profile's runtime folder is the desktop session's too.
export VELMIRO_DESKTOP_KEEP_PROFILE=1
# The bundle tree is not where the package installs it, so Velmiro first offers
# the install; no one is there to answer it: "Open without installing" is given.
export VELMIRO_OPEN_WITHOUT_INSTALLING=1
[ -n "$profile" ] && export VELMIRO_DESKTOP_RUNTIME="$runtime"
status=0
bash scripts/with-desktop.sh bash scripts/run-briefly.sh "$app" "$@" || status=$?
if [ "$status" != 0 ]; then
  echo "The run failed (status $status); the app's and the private desktop's log: $VELMIRO_LOG"
fi
exit "$status"
