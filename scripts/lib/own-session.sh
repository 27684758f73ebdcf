# Sourced by the desktop runners (with-wayland-desktop.sh, with-gnome-desktop.sh)
# that start their desktop in a session of its own (setsid).
#
# wait_own_session PID: waits for the session led by PID, ends whatever it
# left running, and waits (bounded) until its processes are gone, so that their
# folder can be removed; returns the session leader's exit status.
wait_own_session() {
  local session=$1 status=0
  wait "$session" || status=$?
  kill -- -"$session" 2>/dev/null || true
  # A process's session is the sixth field of /proc/PID/stat (the fourth
  # after its name).
  local stat line rest sid alive
  for _ in $(seq 1 100); do
    alive=0
    for stat in /proc/[0-9]*/stat; do
      line=$(cat "$stat" 2>/dev/null) || continue
      rest=${line##*) }
      read -r _ _ _ sid _ <<<"$rest"
      if [ "$sid" = "$session" ]; then
        alive=1
        break
      fi
    done
    [ "$alive" = 0 ] && break
    sleep 0.05
  done
  return "$status"
}
