#!/usr/bin/env bash
# Runs a staged test program from the staged bundle tree's program folder, as
# the session's user of scripts/with-wayland-desktop.sh: a program there takes
# the bundle's web process extension (a program outside takes the one of the
# build folder, which that user may not reach).
#
#   with-wayland-desktop.sh tests/sway_app/in-bundle.sh PROGRAM [ARGS...]
#   (VELMIRO_WAYLAND_STAGE names the bundle tree and PROGRAM)
set -euo pipefail
stage="${VELMIRO_WAYLAND_STAGE_DIR:?run by scripts/with-wayland-desktop.sh}"
program="$1"
shift
folder="$stage/bundle/Velmiro.app/Contents/MacOS"
if [ ! -d "$folder" ] || [ ! -f "$stage/$program" ]; then
  echo "in-bundle.sh: $program or the bundle tree was not staged" >&2
  exit 2
fi
cp "$stage/$program" "$folder/"
exec "$folder/$program" "$@"
