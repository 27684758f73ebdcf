# shellcheck shell=bash
# Sourced by the desktop runners (with-desktop.sh, with-wayland-desktop.sh,
# with-gnome-desktop.sh), whose session bus can start only the services their
# desktop needs, named one by one: the machine's service folders
# (/usr/share/dbus-1/services, /etc/dbus-1/session.d and those of
# XDG_DATA_DIRS and XDG_DATA_HOME), where any installed desktop puts its
# notification server, file manager and the like, are not read. A test that
# needs such a service starts its own.
#
#   write_session_bus DIR NAME...
#
# writes DIR/session.conf, for dbus-run-session --config-file, and DIR/services
# with a copy of each NAME.service that is installed (a name that is not is
# left out: the desktop then runs without it). The bus's socket is made in DIR
# too, where the session's user reaches it and which goes with the session.

# The services every test desktop has: the accessibility bus, the desktop
# portal with its permission and document stores, and the apps the tests drive
# that start over the bus (their desktop entries say DBusActivatable: a
# launcher asks the bus to start them, as on a person's desktop).
session_bus_common_services=(
  org.a11y.Bus
  org.freedesktop.portal.Desktop
  org.freedesktop.portal.Documents
  org.freedesktop.impl.portal.PermissionStore
  org.gnome.TextEditor
)

write_session_bus() {
  local dir=$1 name file
  shift
  mkdir -p "$dir/services"
  for name in "$@"; do
    for file in /usr/share/dbus-1/services/"$name".service /usr/local/share/dbus-1/services/"$name".service; do
      if [ -f "$file" ]; then
        cp "$file" "$dir/services/"
        break
      fi
    done
  done
  cat >"$dir/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_incoming_unix_fds">250000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_outgoing_unix_fds">250000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="pending_fd_timeout">150000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
EOF
}

# private_portals DIR NAME...: the desktop portal of the session uses only the
# backends NAME (gtk, gnome, ...; /usr/share/xdg-desktop-portal/portals/NAME.portal),
# copied into DIR/portals: another desktop's backend that the machine has
# (KDE's, say) is never chosen in their place. Exports XDG_DESKTOP_PORTAL_DIR,
# which the session bus hands to the portal it starts.
private_portals() {
  local dir=$1 name
  shift
  mkdir -p "$dir/portals"
  for name in "$@"; do
    [ -f "/usr/share/xdg-desktop-portal/portals/$name.portal" ] &&
      cp "/usr/share/xdg-desktop-portal/portals/$name.portal" "$dir/portals/"
  done
  export XDG_DESKTOP_PORTAL_DIR="$dir/portals"
}
