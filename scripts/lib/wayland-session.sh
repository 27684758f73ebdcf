# shellcheck shell=bash
# Sourced by the Wayland desktop runners (with-wayland-desktop.sh,
# with-gnome-desktop.sh, with-kde-desktop.sh): what they do alike outside
# their session (the command's check, the session's private folder) and
# inside it (bounded waits, the services every desktop has, the apps'
# environment, the command's run).

# runner_check NAME TOOLS COMMAND...: exits 2 with the usage when no command
# is given, or naming the first of TOOLS (a space-separated list) that is not
# installed.
runner_check() {
  local name=$1 tools=$2 tool
  shift 2
  if [ $# -eq 0 ]; then
    echo "usage: $name.sh COMMAND [ARGS...]" >&2
    exit 2
  fi
  for tool in $tools; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed (scripts/install-deps.sh installs it)" >&2
      exit 2
    fi
  done
}

# make_session_base NAME [FOLDER...]: sets base to a new private folder (removed
# when the runner exits) with the session's home, runtime and log folders and
# the FOLDERs named.
make_session_base() {
  local name=$1 folder
  shift
  base="$(mktemp -d "${TMPDIR:-/tmp}/velmiro-$name.XXXXXX")"
  # shellcheck source=scripts/lib/private-folder.sh
  source "$(dirname "${BASH_SOURCE[0]}")/private-folder.sh"
  # shellcheck disable=SC2064 # the folder is fixed now
  trap "remove_private_folder '$base'" EXIT
  mkdir -p "$base/home" "$base/run" "$base/log"
  for folder in "$@"; do mkdir -p "$base/$folder"; done
  chmod 700 "$base/run"
}

# wait_for TRIES COMMAND...: up to TRIES x 0.05 s
wait_for() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# Inside the session: the processes started in pids end with the runner.
session_children() {
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
}

# start_accessibility_bus LOG: the accessibility bus, where it is installed.
start_accessibility_bus() {
  if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$1/at-spi.log" 2>&1 &
    pids+=($!)
  fi
}

# start_pipewire LOG: PipeWire, once its socket is there, with WirePlumber.
start_pipewire() {
  pipewire >"$1/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for 200 test -S "$XDG_RUNTIME_DIR/pipewire-0"
  wireplumber >"$1/wireplumber.log" 2>&1 &
  pids+=($!)
}

# The apps' environment on every Wayland desktop: Wayland clients, with GTK's
# accessibility on its AT-SPI bridge. Qt's follows the desktop's accessibility
# setting as in a person's session (tests that read a Qt app's tree turn the
# setting on, as the person's Allow does).
export_app_environment() {
  export GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland GTK_A11Y=atspi NO_AT_BRIDGE=0
}

# run_command COMMAND...: runs the command without the caller's X display and
# exits with its status.
run_command() {
  unset DISPLAY
  local status=0
  "$@" || status=$?
  exit "$status"
}
