#!/usr/bin/env bash
# Writes one build of the companion extension (metadata.json and extension.js)
# into FOLDER from the one source here: "legacy" for GNOME Shell 43 and 44
# (imports.*), "module" for 45 and later (ES modules).
#
#   assemble.sh legacy|module FOLDER
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
case "${1:-}" in
  legacy) versions='["43", "44"]' ;;
  module) versions='["45", "46", "47", "48"]' ;;
  *) echo "usage: assemble.sh legacy|module FOLDER" >&2; exit 2 ;;
esac
out="${2:?usage: assemble.sh legacy|module FOLDER}"
mkdir -p "$out"
marker='// @COMPANION@'
grep -qxF "$marker" "$here/$1.js" || { echo "assemble.sh: $1.js has no $marker line" >&2; exit 1; }
{
  sed "/^\/\/ @COMPANION@\$/,\$d" "$here/$1.js"
  cat "$here/companion.js"
  sed "1,/^\/\/ @COMPANION@\$/d" "$here/$1.js"
} >"$out/extension.js.new"
sed "s/\"@SHELL_VERSIONS@\"/$versions/" "$here/metadata.json" >"$out/metadata.json.new"
mv "$out/extension.js.new" "$out/extension.js"
mv "$out/metadata.json.new" "$out/metadata.json"
