# shellcheck shell=bash
# Sourced by the desktop runners (with-desktop.sh, with-wayland-desktop.sh,
# with-gnome-desktop.sh), whose apps draw their text with the DejaVu fonts
# (fonts-dejavu-core) and no other: which font "Sans" or "Monospace" is, and so
# how big a label, a page or a window comes out, does not change with the fonts
# the machine has installed besides (another desktop's Noto or Hack, say).
#
#   private_fonts CONFIG_HOME
#
# writes CONFIG_HOME/fontconfig/fonts.conf, the session's own fontconfig
# settings (its XDG_CONFIG_HOME is a fresh folder), which the system's
# configuration reads last: every font and font folder outside the DejaVu
# folder (and the folders above it) is rejected.
# The web engine's sandbox sees that file (it brings the user's fontconfig
# folder along), where it would not see one named by FONTCONFIG_FILE.
private_fonts() {
  local dir=$1/fontconfig
  mkdir -p "$dir"
  cat >"$dir/fonts.conf" <<'EOC'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont>
    <acceptfont>
      <glob>/usr/share/fonts</glob>
      <glob>/usr/share/fonts/truetype</glob>
      <glob>/usr/share/fonts/truetype/dejavu</glob>
      <glob>/usr/share/fonts/truetype/dejavu/*</glob>
    </acceptfont>
    <rejectfont><glob>*</glob></rejectfont>
  </selectfont>
</fontconfig>
EOC
}
