#!/bin/sh
# Sets up the machine, builds molvar and starts it connected to a simulated handset (molvar --demo).
# Without a display it runs the command-line demo instead: the simulator is synchronised into a data
# file with molvar-cli, and that file and its text report are shown.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLVAR_TESTS=OFF -DMOLVAR_BENCH=OFF
cmake --build build -j"$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec ./build/molvar --demo "$@"
fi

echo "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running the command-line demo instead of the window."
work="$(mktemp -d)"
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
./build/molvar-handset-sim --link "$work/gps" sim/sample_handset.json > "$work/sim.out" &
sim=$!
for _ in $(seq 50); do [ -e "$work/gps" ] && break; sleep 0.1; done
./build/molvar-cli probe --port "$work/gps"
./build/molvar-cli sync --port "$work/gps" --out "$work/demo.mrtf"
./build/molvar-cli info "$work/demo.mrtf"
./build/molvar-cli export-text "$work/demo.mrtf" "$work/demo.txt"
echo "--- text report ---"
iconv -f CP1251 -t UTF-8 "$work/demo.txt"
