#!/usr/bin/env bash
# Builds the Debian package build/velmiro_<version>_amd64.deb from the build
# folder (BUILD_DIR, default build; what it needs is built here first, the
# tests left out): the installed layout
# (cmake/Install.cmake) under /usr, its Depends computed by dpkg-shlibdeps from
# the programs' libraries plus what the runtime needs, its Recommends the pieces
# each desktop's features use. Prints the package's path.
#
# The package's version is the build's (the setting VELMIRO_VERSION, 0.0.0
# unless set); VELMIRO_VERSION=V in the environment builds the programs at V
# first (and leaves the build folder at V; a V the build refuses leaves it
# as it was).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
settings=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
[ -z "${VELMIRO_VERSION:-}" ] || settings+=(-DVELMIRO_VERSION="$VELMIRO_VERSION")
previous="$(sed -n 's/^VELMIRO_VERSION:STRING=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)"
if ! cmake -S . -B "$BUILD_DIR" -G Ninja "${settings[@]}" >/dev/null; then
  if [ -n "${VELMIRO_VERSION:-}" ] && [ -n "$previous" ]; then
    cmake -S . -B "$BUILD_DIR" -DVELMIRO_VERSION="$previous" >/dev/null
  fi
  exit 1
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target velmiro_installable
build="$(cd "$BUILD_DIR" && pwd)"

version="$(sed -n 's/^VELMIRO_VERSION:STRING=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
deb="$build/velmiro_${version}_${arch}.deb"
work="$build/package"
root="$work/root"
rm -rf "$work"
mkdir -p "$root"
# The release date and the files' times are the last commit's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# The programs as a package ships them: without their debugging sections and
# without the build folder's library paths.
mapfile -t elves < <(find "$root" -type f -exec sh -c 'head -c4 "$1" | grep -q "ELF"' _ {} \; -print | sort)
for f in "${elves[@]}"; do
  chmod u+w "$f"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
  if [ -n "$(patchelf --print-rpath "$f" 2>/dev/null)" ]; then patchelf --remove-rpath "$f"; fi
done
# Shared objects are loaded, not run.
find "$root/usr/lib" -type f -name '*.so' -exec chmod 0644 {} +
# Manual pages are shipped compressed.
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

# The package's documents: copyright and the changelog.
doc="$root/usr/share/doc/velmiro"
mkdir -p "$doc"
cat >"$doc/copyright" <<'TXT'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: velmiro

Files: *
Copyright: 2026 Orvanes Inc.
License: proprietary
 All rights reserved.
TXT
date="$(date -R -d "@$SOURCE_DATE_EPOCH")"
cat >"$work/changelog" <<TXT
velmiro ($version) unstable; urgency=medium

  * Built from the project's tree.

 -- Velmiro builders <velmiro@example.com>  $date
TXT
gzip -9n -c "$work/changelog" >"$doc/changelog.gz"

# Depends: the libraries the programs and modules link, as dpkg-shlibdeps says,
# plus the runtime's needs: its JavaScript runtime and the accessibility bus.
mkdir -p "$work/src/debian"
printf 'Source: velmiro\n\nPackage: velmiro\nArchitecture: any\n' >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }
depends="$shlibs, nodejs, at-spi2-core"
# Recommends: the screen's frames on Wayland (PipeWire) and the desktops' portals.
recommends="pipewire, xdg-desktop-portal, xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr | xdg-desktop-portal-gtk"

size="$(du -sk --apparent-size "$root" | cut -f1)"
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<TXT
Package: velmiro
Version: $version
Architecture: $arch
Maintainer: Velmiro builders <velmiro@example.com>
Installed-Size: $size
Depends: $depends
Recommends: $recommends
Section: net
Priority: optional
Homepage: https://$(sed -n 's/^VELMIRO_MAKER_DOMAIN:STRING=//p' "$build/CMakeCache.txt")/
Description: desktop app of the Velmiro chat service
 Velmiro hosts the Velmiro chat web app in a window of its own, opens its
 links, shows its notifications and, when allowed, lets the assistant control
 the computer through its command-line program orvanes.
TXT
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -type d -exec chmod 0755 {} +

dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
