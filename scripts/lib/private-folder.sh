# shellcheck shell=bash
# Sourced by the desktop runners (with-desktop.sh, with-wayland-desktop.sh,
# with-gnome-desktop.sh), which give their session a private folder of its own.
#
# remove_private_folder DIR: removes DIR, first detaching whatever is mounted
# below it. The document portal (xdg-document-portal, started on the session
# bus by an app of the session) mounts its FUSE file system at
# $XDG_RUNTIME_DIR/doc; it leaves with the session's bus, but a portal still on
# its way out (a loaded machine) keeps the mount, and rm fails on its read-only
# folders (doc/by-app) or blocks on a portal that no longer answers. A lazy
# unmount detaches the mount at once, whatever the portal does. Always returns
# 0: a folder that stays is told on stderr, and the runner's exit status stays
# its command's.
remove_private_folder() {
  local dir=$1 point
  [ -d "$dir" ] || return 0
  dir=$(cd "$dir" && pwd -P) || dir=$1
  # The mount points are the fifth field of mountinfo (spaces escaped as \040;
  # the runners' folders have none); deepest first.
  while read -r point; do
    fusermount3 -u -z "$point" 2>/dev/null || fusermount -u -z "$point" 2>/dev/null ||
      umount -l "$point" 2>/dev/null ||
      echo "remove_private_folder: could not unmount $point" >&2
  done < <(awk -v dir="$dir/" 'index($5, dir) == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  if ! rm -rf "$dir"; then
    echo "remove_private_folder: $dir was not removed" >&2
  fi
  return 0
}
