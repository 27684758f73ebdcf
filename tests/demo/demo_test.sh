#!/usr/bin/env bash
# Runs the demo as a person would without a display, with a fresh empty HOME,
# and checks what it promises: it prints the connection status the stand-in
# page got, its screenshot shows that status, nothing lands in the HOME, what
# the app writes at a start (desktop entry, URL-scheme defaults, launch agent)
# lands in the private profile, and no process of the run is left behind.
#   demo_test.sh SOURCE_ROOT BUNDLE_ROOT APP_IDENTIFIER
set -uo pipefail
source_root="$1"
bundle="$2"
identifier="$3"
work="$(mktemp -d /tmp/velmiro-demo-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/build"
ln -s "$bundle" "$work/build/bundle"
profile="$work/build/profile"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Outside any desktop the test suite may have started: the demo makes its own.
env -u DISPLAY -u WAYLAND_DISPLAY -u VELMIRO_IN_DESKTOP -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/home" BUILD_DIR="$work/build" VELMIRO_RUN_SECONDS=60 \
  bash "$source_root/scripts/run-built.sh" >"$work/out" 2>&1
status=$?
cat "$work/out"
[ "$status" = 0 ] || fail "the demo ended with status $status"

grep -q '^Connection status on the page: {.*"state": "[a-z_]*"' "$work/out" ||
  fail "the demo printed no connection status"

shot="$work/build/velmiro-window.png"
if [ "$(identify -format %m "$shot" 2>/dev/null)" != PNG ]; then
  fail "no PNG screenshot at $shot"
elif ! convert "$shot" -depth 8 rgb:- |
  python3 -c 'import sys; sys.exit(0 if bytes.fromhex("d4ecd4") * 200 in sys.stdin.buffer.read() else 1)'; then
  fail "the screenshot does not show the page's status box"
fi

left="$(find "$work/home" -mindepth 1)"
[ -z "$left" ] || fail "the demo wrote into HOME: $left"
left="$(find "$profile/home" -mindepth 1 2>/dev/null)"
[ -z "$left" ] || fail "something wrote into the profile's HOME rather than its XDG folders: $left"

[ -f "$profile/data/applications/$identifier.desktop" ] || fail "no desktop entry in the profile"
grep -q "^x-scheme-handler/[^=]*=$identifier.desktop" "$profile/config/mimeapps.list" 2>/dev/null ||
  fail "no URL-scheme defaults in the profile"
ls "$profile"/config/velmiro/launch-agents/*.agent >/dev/null 2>&1 || fail "no launch agent in the profile"

# Every process of the run has the profile's data folder in its environment.
for environ in /proc/[0-9]*/environ; do
  if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "XDG_DATA_HOME=$profile/data"; then
    pid="${environ#/proc/}"
    fail "process ${pid%/environ} of the run is still running: $(tr '\0' ' ' 2>/dev/null <"/proc/${pid%/environ}/cmdline")"
  fi
done

[ "$failures" = 0 ]
