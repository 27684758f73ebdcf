# Sourced by the desktop runners (with-wayland-desktop.sh, with-gnome-desktop.sh)
# that start their desktop in a session of its own (setsid).
#
# wait_own_session PID: waits for the session led by PID, ends whatever it
# left running, and waits (bounded) until its processes are gone, so that their
# folder can be removed; returns the session leader's exit status. A process
# that outlives SIGTERM (xdg-document-portal can hang in its own shutdown, and
# would keep the caller's output open) gets SIGKILL.
wait_own_session() {
  local session=$1 status=0
  wait "$session" || status=$?
  kill -- -"$session" 2>/dev/null || true
  own_session_gone "$session" || {
    local pid
    for pid in $(own_session_pids "$session"); do kill -KILL "$pid" 2>/dev/null || true; done
    own_session_gone "$session" || echo "own-session: processes of session $session are still running" >&2
  }
  return "$status"
}

# The processes of session SID: a process's session is the sixth field of
# /proc/PID/stat (the fourth after its name).
own_session_pids() {
  local session=$1 stat line rest sid
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    rest=${line##*) }
    read -r _ _ _ sid _ <<<"$rest"
    if [ "$sid" = "$session" ]; then
      stat=${stat#/proc/}
      echo "${stat%/stat}"
    fi
  done
}

# Waits up to 5 s until session SID has no process left.
own_session_gone() {
  local session=$1 deadline=$((${EPOCHREALTIME/./} + 5000000))
  while :; do
    [ -z "$(own_session_pids "$session")" ] && return 0
    [ "${EPOCHREALTIME/./}" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
