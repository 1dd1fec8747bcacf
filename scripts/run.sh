#!/bin/sh
# Sets up the machine, builds molvar and starts it. Until the main window lands this demonstrates the
# core on the handset simulator: it synchronises a demo handset into a data file and shows that file.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DMOLVAR_TESTS=OFF -DMOLVAR_BENCH=OFF
cmake --build build -j"$(nproc)"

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
