# Finishing a 256 MB download whose temporary file lies on tmpfs (/dev/shm) into
# a folder on disk: the download store's copy, fsync and rename, against `cp`
# then `sync` of the same file between the same folders. Medians of 7 runs.
set -euo pipefail
command -v hyperfine >/dev/null || apt-get install -y -q --no-install-recommends hyperfine >/dev/null
source "$VELMIRO_ROOT/bench/lib/road.sh"
tool="$BUILD_DIR/bench/bench_download_finish"
shm="$(mktemp -d /dev/shm/velmiro-bench-download-XXXXXX)"
disk="$BENCH_TMP/downloads"
mkdir -p "$disk"
trap 'rm -rf "$shm"' EXIT
head -c $((256 * 1024 * 1024)) /dev/urandom >"$shm/master"
[ "$(stat -f -c %T "$shm")" != "$(stat -f -c %T "$disk")" ] || echo "download-finish: warning: same file system type"
cp "$shm/master" "$shm/orvanes-download-1"
"$tool" "$shm/orvanes-download-1" "$disk/file.bin"
cmp -s "$shm/master" "$disk/file.bin" || { echo "download-finish: the placed file differs"; exit 1; }
[ ! -e "$shm/orvanes-download-1" ] || { echo "download-finish: the temporary file was left"; exit 1; }
hyperfine --runs 7 --warmup 1 -N --export-json "$BENCH_TMP/finish.json" \
  --prepare "sh -c 'cp $shm/master $shm/orvanes-download-1 && rm -f $disk/file.bin && sync'" \
  "$tool $shm/orvanes-download-1 $disk/file.bin" \
  "sh -c 'cp $shm/orvanes-download-1 $disk/file.bin && sync'" \
  >"$BENCH_TMP/hyperfine.out"
read -r ours theirs < <(python3 -c "
import json
r=json.load(open('$BENCH_TMP/finish.json'))['results']
print(r[0]['median']*1e3, r[1]['median']*1e3)")
r="$(ratio "$ours" "$theirs")"
echo "download-finish: 256 MB tmpfs to disk, median: ours $(ratio "$ours" 1) ms, cp+sync $(ratio "$theirs" 1) ms, ratio $r (at most 1.5) $(verdict "$r" 1.5)"
