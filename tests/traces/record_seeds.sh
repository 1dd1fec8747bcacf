#!/bin/sh
# Records the seed traces of this folder from the simulator's fault options, with what each must give:
# NAME.trace, and beside it NAME.json (the dump of the synchronised data file), NAME.out (stdout) and
# NAME.err (the last line on stderr when molvar-cli fails). An upload sends NAME.mrtf. In the expected
# texts the port reads PORT and the data file FILE.
#   tests/traces/record_seeds.sh [BUILD_DIR]      (default: build)
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
cli="$build/molvar-cli"
sim="$build/molvar-handset-sim"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
port="$work/gps"

# record NAME SIM_OPTIONS VERB [ARGS...]: one session with a fresh simulator holding the sample handset
# (an empty one for uploads).
record() {
    name="$1"; options="$2"; verb="$3"; shift 3
    state="$here/../../sim/sample_handset.json"
    [ "$verb" = upload ] && state=""
    # shellcheck disable=SC2086
    "$sim" --link "$port" $options $state >/dev/null &
    pid=$!
    while [ ! -e "$port" ]; do sleep 0.05; done
    status=0
    "$cli" --trace "$here/$name.trace" "$verb" --port "$port" "$@" >"$work/out" 2>"$work/err" || status=$?
    kill "$pid"; wait "$pid" || true
    rm -f "$here/$name.json" "$here/$name.out" "$here/$name.err"
    if [ "$verb" = sync ] && [ "$status" = 0 ]; then
        "$cli" dump "$work/$name.mrtf" >"$here/$name.json"
    else
        sed "s|$port|PORT|g; s|$here/$name.mrtf|FILE|g" "$work/out" >"$here/$name.out"
    fi
    if [ "$status" != 0 ]; then
        tail -n 1 "$work/err" | sed "s|$port|PORT|g; s|$here/$name.mrtf|FILE|g" >"$here/$name.err"
    fi
    echo "$name: exit status $status"
}

record clean_sync "" sync --out "$work/clean_sync.mrtf"
record dropped_bulk_frame "--drop-waypoint 2" sync --out "$work/dropped_bulk_frame.mrtf"
# Later than the PC waits: it asks again, and the late reply comes before the answer to the second request.
record late_reply "--late-reply 3:1 --late-delay 4500" sync --out "$work/late_reply.mrtf"
record corrupted_checksum "--corrupt 5:1" sync --out "$work/corrupted_checksum.mrtf"
record refused_sync "--refuse 3:1" sync --out "$work/refused_sync.mrtf"
cp "$work/clean_sync.mrtf" "$here/upload.mrtf"
record upload "" upload "$here/upload.mrtf"
cp "$work/clean_sync.mrtf" "$here/refused_upload.mrtf"
record refused_upload "--refuse <:3" upload "$here/refused_upload.mrtf"
