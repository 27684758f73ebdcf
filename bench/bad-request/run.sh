# orvanes answering a bad request, against `true` reading the same pipe: each
# run gets a pipe holding the same bytes as its standard input; timed from the
# spawn to the exit, 300 runs each, interleaved.
set -euo pipefail
source "$VELMIRO_ROOT/bench/lib/road.sh"
read -r ours theirs < <(python3 - "$BUILD_DIR/bin/orvanes" /usr/bin/true <<'PY'
import os, sys, time
request = b'{"operation":'
def once(program):
    r, w = os.pipe()
    os.write(w, request)
    os.close(w)
    out = os.open(os.devnull, os.O_WRONLY)
    begun = time.perf_counter()
    pid = os.posix_spawn(program, [program], os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, r, 0), (os.POSIX_SPAWN_DUP2, out, 1)])
    os.waitpid(pid, 0)
    took = time.perf_counter() - begun
    os.close(r)
    os.close(out)
    return took
times = {p: [] for p in sys.argv[1:3]}
for _ in range(10):
    for p in times: once(p)
for _ in range(300):
    for p in times: times[p].append(once(p))
print(*(sum(v) / len(v) * 1e3 for v in times.values()))
PY
)
r="$(ratio "$ours" "$theirs")"
echo "bad-request: mean: ours $(ratio "$ours" 1) ms, true $(ratio "$theirs" 1) ms, ratio $r (at most 2.0) $(verdict "$r" 2.0)"
