#!/usr/bin/env bash
# Inside the private desktop (scripts/package-test.sh): the installed Velmiro,
# started as the desktop starts it (the `velmiro` link in the PATH), in the
# person's home PACKAGE_HOME (its XDG folders inside it), against the stand-in
# web app. Checks, each within a bounded wait: its main window is the only one
# on the screen (the onboarding offers no installation) and shows the
# connection status the page got; orvanes answers "apps" with it; a chat URL of
# the app's scheme, opened with xdg-open, reaches its page; nothing was written
# into the home's applications or icons.
#
# With PACKAGE_UPGRADE (a package of a higher version), apt then installs it
# while Velmiro runs: the running copy (the replaced program) goes on, is still
# seen by orvanes and still takes the app's URLs, and quits cleanly when asked
# (SIGTERM, the session's request to quit); started again, the new version runs
# (the version its page is told), the connection is served by the new host
# (an older one still running is replaced), nothing of the old version runs any
# more and the person's settings are still there. Prints "ok:"/"FAILED:"
# lines; fails when one failed.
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
# How many times a page showed the connection status; newer_status: more
# often than $statuses.
shown_statuses() { grep -c '^shown {"label": "status", "value"' "$out"; }
newer_status() { [ "$(shown_statuses)" -gt "$statuses" ]; }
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
statuses="$(shown_statuses)"
xdg-open "orvanes://chat/$room" >/dev/null 2>&1
if wait_for 30 grep -q "\"path\": \"/chat/$room\"" "$requests" && wait_for 60 newer_status; then
  ok "xdg-open of orvanes://chat/... reaches the running Velmiro, whose chat page shows the connection status"
else
  bad "xdg-open of orvanes://chat/... reaches the running Velmiro, whose chat page shows the connection status; handler: $(xdg-mime query default x-scheme-handler/orvanes)"
fi
running="$(pidof /usr/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro)"
[ "$running" = "$app" ] && ok "the URL was handed to the running Velmiro" || bad "only the first Velmiro runs after the URL ($running; first $app)"

written="$(find "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons" -type f 2>/dev/null)"
[ -z "$written" ] && ok "no desktop entry or icon written into the home" || bad "written into the home: $written"
[ -n "${PACKAGE_UPGRADE:-}" ] || exit "$status"

program=/usr/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro
# The processes running a program of the package, as "PID PATH" lines (the
# path of a program replaced on disk ends in " (deleted)").
package_processes() {
  local p link
  for p in /proc/[0-9]*; do
    link="$(readlink "$p/exe" 2>/dev/null)" || continue
    case "$link" in /usr/lib/velmiro/*) echo "${p#/proc/} $link" ;; esac
  done
}
# The versions the app told its page (the user agent's "OrvanesMacApp/V") in
# the requests logged after the first N lines, one a line.
told_versions() {
  tail -n +"$(($1 + 1))" "$requests" | python3 -c '
import json, re, sys
seen = set()
for line in sys.stdin:
    m = re.search(r"OrvanesMacApp/(\S+)", json.loads(line).get("agent") or "")
    if m:
        seen.add(m.group(1))
print("\n".join(sorted(seen)))'
}
# ended PID: the process has ended (a child not yet waited for is a zombie).
ended() { [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

old="$(dpkg-query -W -f='${Version}' velmiro)"
new="$(dpkg-deb --field "$PACKAGE_UPGRADE" Version)"
told="$(told_versions 0)"
[ "$told" = "$old" ] && ok "the page is told the installed version ($old)" || bad "the page is told the installed version $old: $told"

upgrade_log="$(mktemp)"
if apt-get install -y -q "$PACKAGE_UPGRADE" >"$upgrade_log" 2>&1 &&
  [ "$(dpkg-query -W -f='${Version}' velmiro)" = "$new" ]; then
  ok "apt upgrades the package from $old to $new while Velmiro runs"
else
  bad "apt upgrades the package from $old to $new while Velmiro runs: $(tail -n 20 "$upgrade_log")"
  exit 1
fi
rm -f "$upgrade_log"
running="$(readlink "/proc/$app/exe" 2>/dev/null)"
[ "$running" = "$program (deleted)" ] && ! ended "$app" &&
  ok "the running Velmiro is the program the upgrade replaced, and goes on" ||
  bad "the running Velmiro goes on as the replaced program ($app: ${running:-ended})"
wait_for 10 only_main_window && ok "its main window is still on the screen" || bad "its main window is still on the screen"
apps="$(echo '{"operation":"apps"}' | orvanes)"
grep -q "\"bundle_id\":\"$identifier\"" <<<"$apps" &&
  ok "the upgraded orvanes still answers \"apps\" with the running Velmiro" ||
  bad "the upgraded orvanes still answers \"apps\" with the running Velmiro: $apps"
logged="$(wc -l <"$requests")"
statuses="$(shown_statuses)"
room="$(python3 -c 'import uuid; print(uuid.uuid4())')"
xdg-open "orvanes://chat/$room" >/dev/null 2>&1
if wait_for 30 grep -q "\"path\": \"/chat/$room\"" "$requests" && wait_for 60 newer_status; then
  told="$(told_versions "$logged")"
  [ "$told" = "$old" ] &&
    ok "a URL opened after the upgrade reaches the running copy (version $old), whose page still gets the connection status" ||
    bad "a URL opened after the upgrade reaches the running copy, version $old: $told"
else
  bad "a URL opened after the upgrade reaches the running copy, whose page gets the connection status ($(grep -c "/chat/$room" "$requests") requests; shown: $(grep '^shown ' "$out" | tail -n 1))"
fi
# The start xdg-open made hands the URL over and ends.
others() { package_processes | awk -v p="$program" '$2 == p || $2 == p " (deleted)" {print $1}' | grep -vx "$app"; }
no_others() { [ -z "$(others)" ]; }
wait_for 10 no_others && ok "no second Velmiro stays running" || bad "a second Velmiro runs: $(others)"

# The person quits; the running copy finishes.
kill -TERM "$app"
if wait_for 30 ended "$app"; then
  wait "$app"
  code=$?
  app=""
  [ "$code" = 0 ] && ok "the replaced Velmiro quits cleanly when asked" || bad "the replaced Velmiro quits cleanly when asked (status $code; log: $(tail -n 20 "$log"))"
else
  bad "the replaced Velmiro quits within 30 s of being asked"
  exit 1
fi

# The next start runs the new version.
logged="$(wc -l <"$requests")"
statuses="$(shown_statuses)"
velmiro >>"$log" 2>&1 &
app=$!
if wait_for 90 only_main_window && wait_for 60 newer_status; then
  ok "started again, its main window alone shows the connection status (the welcome stays completed)"
else
  bad "started again, its main window alone shows the connection status; log: $(tail -n 20 "$log")"
  exit 1
fi
running="$(readlink "/proc/$app/exe" 2>/dev/null)"
[ "$running" = "$program" ] && ok "the new start runs the installed program" || bad "the new start runs the installed program ($running)"
told="$(told_versions "$logged")"
[ "$told" = "$new" ] && ok "its page is told the new version ($new)" || bad "its page is told the new version $new: $told"
replaced() { package_processes | grep ' (deleted)$'; }
hosts() { package_processes | grep '/TandemryHost.app/Contents/MacOS/TandemryHost$'; }
none_replaced() { [ -z "$(replaced)" ]; }
wait_for 30 none_replaced
left="$(replaced)"
[ -z "$left" ] && [ -n "$(hosts)" ] &&
  ok "the connection is served by the new host and nothing of the old version runs" ||
  bad "the connection is served by the new host and nothing of the old version runs: still running $left; hosts: $(hosts)"
grep -qx 'OnboardingWelcomeCompleted=true' "$XDG_CONFIG_HOME/Velmiro/defaults.ini" &&
  ok "the person's settings stay across the upgrade" || bad "the person's settings stay across the upgrade: $(cat "$XDG_CONFIG_HOME/Velmiro/defaults.ini")"
exit "$status"
