#!/usr/bin/env bash
# Inside the private desktop (scripts/package-test.sh): the installed Velmiro,
# started as the desktop starts it (the `velmiro` link in the PATH), in the
# person's home PACKAGE_HOME (its XDG folders inside it), against the stand-in
# web app. Checks, each within a bounded wait: its main window is the only one
# on the screen (the onboarding offers no installation) and shows the
# connection status the page got; orvanes answers "apps" with it; a chat URL of
# the app's scheme, opened with xdg-open, reaches its page; nothing was written
# into the home's applications or icons. Prints "ok:"/"FAILED:" lines; fails
# when one failed.
set -uo pipefail
home="${PACKAGE_HOME:?}"
identifier="$(sed -n 's/^Icon=//p' /usr/share/applications/*.desktop | head -n 1)"
export HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Velmiro" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
# As after a first start: the welcome was completed and the connection offer closed.
user=u1
printf '[Defaults]\nOnboardingWelcomeCompleted=true\nTandemrySetup.%s=true\n' "$user" \
  >"$XDG_CONFIG_HOME/Velmiro/defaults.ini"
status=0
ok() { echo "ok: $1"; }
bad() { echo "FAILED: $1"; status=1; }

out="$(mktemp)"
requests="$(mktemp)"
log="$(mktemp)"
python3 tools/webapp/standin_webapp.py --port 0 --user "$user" --log "$requests" >"$out" &
webapp=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  kill "$webapp" 2>/dev/null
  # The connection host, its service and the runtime outlive the app for a
  # while: each has this home's data folder in its environment.
  kill $(python3 - "$XDG_DATA_HOME" "$$" <<'PY'
import os, sys
want = ("XDG_DATA_HOME=" + sys.argv[1]).encode()
skip = {os.getpid(), os.getppid(), int(sys.argv[2])}
for name in os.listdir("/proc"):
    if name.isdigit() and int(name) not in skip:
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if want in f.read().split(b"\0"):
                    print(name)
        except OSError:
            pass
PY
) 2>/dev/null
  rm -f "$out" "$requests" "$log"
}
trap cleanup EXIT
# wait_for SECONDS COMMAND...: true once COMMAND is.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
wait_for 10 grep -q '^listening ' "$out" || { bad "the stand-in web app started"; exit 1; }
export VELMIRO_HOME_URL="$(sed -n 's/^listening //p' "$out")"

velmiro >"$log" 2>&1 &
app=$!
app_windows() {
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q " $app\$" || continue
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && echo "$w"
  done
}
only_main_window() {
  local windows
  windows="$(app_windows)"
  [ -n "$windows" ] && [ "$(wc -l <<<"$windows")" = 1 ] &&
    xprop -id "$windows" _NET_WM_NAME 2>/dev/null | grep -qx '_NET_WM_NAME(UTF8_STRING) = "Velmiro"'
}
shown_status() { grep -q '^shown {"label": "status", "value"' "$out"; }
if wait_for 90 only_main_window && wait_for 60 shown_status; then
  ok "the main window alone on the screen, the page shows the connection status ($(sed -n 's/^shown //p' "$out" | head -n 1))"
else
  bad "the main window alone on the screen with the connection status; windows: $(for w in $(app_windows); do xprop -id "$w" _NET_WM_NAME; done); log: $(tail -n 20 "$log")"
  exit 1
fi
class="$(xprop -id "$(app_windows | head -n 1)" WM_CLASS 2>/dev/null)"
grep -q "\"$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$identifier.desktop")\"" <<<"$class" &&
  ok "the window's class is the entry's StartupWMClass ($class)" || bad "the window's class ($class) is the entry's StartupWMClass"

apps="$(echo '{"operation":"apps"}' | orvanes)"
grep -q "\"bundle_id\":\"$identifier\"" <<<"$apps" &&
  ok "orvanes answers \"apps\" with Velmiro" || bad "orvanes answers \"apps\" with Velmiro: $apps"

room="$(python3 -c 'import uuid; print(uuid.uuid4())')"
xdg-open "orvanes://chat/$room" >/dev/null 2>&1
if wait_for 30 grep -q "\"path\": \"/chat/$room\"" "$requests"; then
  ok "xdg-open of orvanes://chat/... reaches the running Velmiro's page"
else
  bad "xdg-open of orvanes://chat/... reaches the running Velmiro's page; handler: $(xdg-mime query default x-scheme-handler/orvanes)"
fi
running="$(pidof /usr/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro)"
[ "$running" = "$app" ] && ok "the URL was handed to the running Velmiro" || bad "only the first Velmiro runs after the URL ($running; first $app)"

written="$(find "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons" -type f 2>/dev/null)"
[ -z "$written" ] && ok "no desktop entry or icon written into the home" || bad "written into the home: $written"
exit "$status"
