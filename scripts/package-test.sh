#!/usr/bin/env bash
# The Debian package as a person gets it, on a machine of its own (as root;
# meant for a fresh Debian 12 root:
#   ../shared/tools/fresh-debian bash scripts/package-test.sh
# it changes the machine's packages). Builds the package, checks it with
# lintian, appstreamcli and desktop-file-validate, installs it with apt (which
# must find every dependency in Debian), takes everything else away but the
# private desktop's own tools (so what Velmiro runs on is what its Depends
# brought), runs the installed Velmiro on a private X server against the
# stand-in web app and upgrades the package to a second one of a higher
# version while it runs (scripts/lib/package-desktop.sh), then removes and
# purges the package and checks that nothing of it is left in /usr and /etc
# while the person's data stays. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "package-test: run as root (it installs and removes packages)" >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive
passed=0
failed=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit $?
}

bash scripts/install-deps.sh || { echo "package-test: install-deps failed"; exit 1; }
deb="$(bash scripts/package.sh | tail -n 1)"
[ -f "$deb" ] || { echo "package-test: no package was built"; exit 1; }
echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends
echo "Files:"
dpkg-deb --contents "$deb" | sed -E 's/^([^ ]+ +){5}\.//'
root="$(dirname "$deb")/package/root"

lintian_out="$(lintian "$deb" 2>&1)"
echo "lintian:"
echo "${lintian_out:-(nothing)}"
check "lintian reports no error" bash -c '! grep -q "^E: " <<<"$1"' _ "$lintian_out"
for f in "$root"/usr/share/applications/*.desktop; do
  check "desktop-file-validate $(basename "$f")" desktop-file-validate "$f"
done
check "appstreamcli validate" appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/*.metainfo.xml

# The upgrade: the same tree built again at a higher version, its last number
# one more (the app tells its page a version of three numbers only; the build
# folder is put back to the first version after it).
version="$(dpkg-deb --field "$deb" Version)"
if [[ $version =~ ^(.*[^0-9])?([0-9]+)$ ]]; then
  higher="${BASH_REMATCH[1]}$((BASH_REMATCH[2] + 1))"
else
  higher="$version.1"
fi
newer="$(VELMIRO_VERSION="$higher" bash scripts/package.sh | tail -n 1)"
[ -f "$newer" ] || { echo "package-test: no upgrade package was built"; exit 1; }
cmake -S . -B build -DVELMIRO_VERSION="$version" >/dev/null
echo "Upgrade package: $newer"
check "the upgrade package's version is higher ($(dpkg-deb --field "$newer" Version) > $version)" \
  dpkg --compare-versions "$(dpkg-deb --field "$newer" Version)" gt "$version"

# Everything but the package and the private desktop's tools goes once the
# package is in: what is left is what the package depends on.
apt-mark auto $(apt-mark showmanual) >/dev/null
check "apt installs the package with its dependencies" apt-get install -y -q "$deb"
# (sudo refuses to go where root has no password.)
apt-mark manual xvfb xauth openbox dbus dbus-x11 x11-utils imagemagick python3 xdg-utils procps sudo >/dev/null
apt-get install -y -q --no-install-recommends xdg-utils >/dev/null
# Only Depends keep a package here (a Recommends of the build's tools would keep the compiler).
check "apt takes away what only the build needed" apt-get autoremove --purge -y -q \
  -o APT::AutoRemove::RecommendsImportant=false -o APT::AutoRemove::SuggestsImportant=false
check "the build's compiler went with it" bash -c '! command -v c++ >/dev/null'
# The files of both versions.
mapfile -t files < <(for d in "$deb" "$newer"; do dpkg-deb --contents "$d"; done |
  awk '$1 !~ /^d/' | sed -E 's/^([^ ]+ +){5}\.//; s/ -> .*//' | sort -u)

home="$(mktemp -d /tmp/velmiro-person.XXXXXX)"
chmod 700 "$home"
check "the installed Velmiro runs, is seen by orvanes, opens its URLs and is upgraded while it runs" \
  env PACKAGE_HOME="$home" PACKAGE_UPGRADE="$newer" bash scripts/with-desktop.sh bash scripts/lib/package-desktop.sh

apt-get remove -y -q velmiro >/dev/null
left=()
for f in "${files[@]}"; do [ -e "$f" ] || [ -L "$f" ] && left+=("$f"); done
[ -e /usr/lib/velmiro ] && left+=(/usr/lib/velmiro)
check "apt remove leaves no file of the package (${left[*]:-none left})" test ${#left[@]} = 0
# Without conffiles the removal left nothing for apt to purge.
apt-get purge -y -q velmiro >/dev/null 2>&1
check "apt purge leaves no trace of the package" bash -c '! dpkg-query -W -f="\${Status}" velmiro 2>/dev/null | grep -q .'
leftover="$(find /usr /etc \( -iname '*velmiro*' -o -iname "$(sed -n 's/^VELMIRO_APP_IDENTIFIER:STRING=//p' build/CMakeCache.txt)*" \) 2>/dev/null)"
check "nothing named after the app in /usr and /etc (${leftover:-none})" test -z "$leftover"
check "the person's data stays in their home" test -s "$home/config/Velmiro/defaults.ini"
rm -rf "$home"
finish
