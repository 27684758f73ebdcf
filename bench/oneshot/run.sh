# 100 one-shot `tandemry-request status` runs back to back (each its own client
# process: connect, version probe, request, detach), against 100 one-shot
# `gdbus call` runs of a trivial method (the relay benchmark's peer: a text in,
# and a reply of 330 bytes, the size of the road's "status" reply, out).
set -euo pipefail
command -v hyperfine >/dev/null || apt-get install -y -q --no-install-recommends hyperfine >/dev/null
source "$VELMIRO_ROOT/bench/lib/road.sh"
road_setup
gdbus_setup
"$REQUEST" status >/dev/null 2>&1
hyperfine --runs 100 --warmup 3 -N --export-json "$BENCH_TMP/oneshot.json" \
  "$REQUEST status" \
  "gdbus call --session --dest org.example.VelmiroBench --object-path /org/example/VelmiroBench --method org.example.VelmiroBench.Ping status 330" \
  >"$BENCH_TMP/hyperfine.out"
read -r ours_mean ours_max theirs_mean theirs_max < <(python3 -c "
import json,sys
r=json.load(open('$BENCH_TMP/oneshot.json'))['results']
print(r[0]['mean']*1e3, r[0]['max']*1e3, r[1]['mean']*1e3, r[1]['max']*1e3)")
echo "oneshot: 100 runs each, none failed (hyperfine stops at a failed run)"
r="$(ratio "$ours_mean" "$theirs_mean")"
echo "oneshot: mean: ours $(ratio "$ours_mean" 1) ms, gdbus call $(ratio "$theirs_mean" 1) ms, ratio $r (at most 2.0) $(verdict "$r" 2.0)"
r="$(ratio "$ours_max" "$theirs_mean")"
echo "oneshot: slowest run: ours $(ratio "$ours_max" 1) ms, gdbus call mean $(ratio "$theirs_mean" 1) ms, ratio $r (at most 2.0) $(verdict "$r" 2.0)"
