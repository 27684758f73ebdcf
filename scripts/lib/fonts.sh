# shellcheck shell=bash
# Sourced by the desktop runners (with-desktop.sh, with-wayland-desktop.sh,
# with-gnome-desktop.sh), whose apps draw their text with the DejaVu fonts
# (fonts-dejavu-core) and no other: which font "Sans" or "Monospace" is, and so
# how big a label, a page or a window comes out, does not change with the fonts
# the machine (another desktop's Noto or Hack) or its user has installed.
#
#   private_fonts DIR
#
# writes DIR/fonts.conf, the system's rules (/etc/fonts/conf.d) over the DejaVu
# folder alone, with a cache of its own in DIR/cache beside the system's, and
# exports FONTCONFIG_FILE naming it.
private_fonts() {
  local dir=$1
  mkdir -p "$dir/cache"
  cat >"$dir/fonts.conf" <<EOC
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir>$dir/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOC
  export FONTCONFIG_FILE="$dir/fonts.conf"
}
