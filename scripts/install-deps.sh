#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail

packages=(
  # toolchain and tests
  build-essential g++ cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # foundation
  libglib2.0-dev libglib2.0-bin libsoup-3.0-dev nlohmann-json3-dev libicu-dev
  # windows and the web view
  libgtk-4-dev libwebkitgtk-6.0-dev
  # the cookie database's check at start
  libsqlite3-dev
  # computer control
  libx11-dev libx11-xcb-dev libxrandr-dev libxcomposite-dev libxtst-dev libxext-dev libxfixes-dev
  libatspi2.0-dev libjpeg62-turbo-dev libxdamage-dev libturbojpeg0-dev libpixman-1-dev
  libxss-dev libcairo2-dev libpango1.0-dev libxkbcommon-dev
  # the stand-in JavaScript runtime
  nodejs
  # desktop tests: a real X server, a window manager and the accessibility bus
  xvfb xauth openbox dbus dbus-x11 at-spi2-core x11-utils wmctrl
  # the test desktops' only fonts and their pointer's theme
  fonts-dejavu-core adwaita-icon-theme
  # real apps that the computer-control tests drive, a compositor and image tools
  mousepad gtk-3-examples gtk-4-examples featherpad gnome-text-editor gnome-calculator xterm xcompmgr
  imagemagick xdotool python3 python3-pyatspi
  # the apps of the agent tasks (tests/app_tasks, bench/tasks): editors, office,
  # a file manager, a terminal, dialogs, a calculator and two browsers; about
  # 130 packages, 320 MB to fetch and 1.1 GB installed on top of the rest
  gedit kwrite libreoffice-writer libreoffice-gtk3 gnumeric thunar xfce4-terminal zenity kcalc
  firefox-esr chromium
  # the app's icon: PNG sizes made from its SVG at build time
  librsvg2-bin
  # the wlroots (sway) backend: Wayland client libraries and wayland-scanner;
  # the tests' headless sway desktop, Qt's Wayland platform (FeatherPad as a
  # native client), grim (the screen as the compositor copies it) and util-linux's
  # setpriv (sway refuses to run as root)
  libwayland-dev libwayland-bin wayland-protocols
  sway qtwayland5 grim util-linux
  # keys typed as the person would in the app's tests on sway (a virtual keyboard)
  wtype
  # the GNOME (Wayland) backend: PipeWire's client library for the frames of
  # GNOME's screen casts; the tests' headless GNOME Shell with mutter, the
  # desktop portal and its GNOME side (the "Screen Share" dialog), PipeWire
  # and WirePlumber, and gsettings to enable the extensions before it starts
  libpipewire-0.3-dev gnome-shell mutter xdg-desktop-portal xdg-desktop-portal-gnome pipewire wireplumber
  libglib2.0-bin
  # gjs: the companion extension's module build (GNOME 45 and later) run
  # against stand-ins for the shell's modules
  gjs
  # the KDE Plasma (KWin, Wayland) backend's tests: a headless KWin with the
  # desktop portal's KDE side and the QML module its dialogs need, and
  # kbuildsycoca5 (KWin reads the grants of desktop files through its cache)
  kwin-wayland xdg-desktop-portal-kde qml-module-org-kde-pipewire libkf5service-bin
  # the Debian package (scripts/package.sh, scripts/package-test.sh): its
  # dependencies computed, the build folder's library paths taken out, its
  # desktop files and AppStream description checked, lintian
  dpkg-dev patchelf desktop-file-utils appstream lintian
  # the fuzz harnesses (scripts/fuzz.sh): clang with libFuzzer and AddressSanitizer
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
