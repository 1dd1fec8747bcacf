#!/bin/sh
# Builds the fuzz targets into build-fuzz/ and runs each for SECONDS (default 60): the frame codec
# (bytes from the handset), the data file loader and the file readers of the format table (bytes from
# disk).
# Crash inputs land in build-fuzz/artifacts/; the corpora grow in build-fuzz/corpus-*/.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out/corpus-codec" "$out/corpus-datafile" "$out/corpus-gpx" "$out/corpus-fit" "$out/corpus-tcx" \
    "$out/corpus-csv" "$out/corpus-kml" "$out/corpus-geojson" "$out/artifacts" "$out/seeds-fit" "$out/seeds-tcx"
flags="-std=c++20 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -fsanitize-ignorelist=$root/fuzz/ubsan_ignore.txt -I$root"
clang++-14 $flags "$root/fuzz/fuzz_codec.cpp" \
    "$root/link/serial_link.cpp" "$root/link/frame_codec.cpp" "$root/link/exchange.cpp" \
    "$root/link/device_commands.cpp" \
    "$root/link/link_errors.cpp" "$root/link/port_trace.cpp" "$root/link/trace_file.cpp" -o "$out/fuzz_codec"
clang++-14 $flags "$root/fuzz/fuzz_datafile.cpp" \
    "$root/app/datafile.cpp" "$root/app/exports.cpp" "$root/app/safe_file.cpp" "$root/app/text_format.cpp" \
    "$root/app/input_file.cpp" \
    "$root/store/records.cpp" "$root/store/stores.cpp" -o "$out/fuzz_datafile"
# Everything the format table's readers and the GPX round trip need.
import_sources="$root/app/file_formats.cpp $root/app/import_content.cpp $root/app/xml_push_reader.cpp
    $root/app/gpx_reader.cpp $root/app/gpx_writer.cpp $root/app/gpx_fields.cpp $root/app/prefault.cpp
    $root/app/input_file.cpp
    $root/app/fit_format.cpp $root/app/tcx_format.cpp $root/app/csv_format.cpp $root/app/kml_format.cpp
    $root/app/geojson_format.cpp $root/app/map_text.cpp $root/app/xml_text.cpp
    $root/app/exports.cpp $root/app/safe_file.cpp $root/app/text_format.cpp $root/app/track_simplify.cpp
    $root/app/track_stats.cpp $root/app/track_walk.cpp $root/store/cp1251.cpp $root/store/records.cpp $root/store/stores.cpp"
# Compiled once for every target. The FIT reader does not stop at CRCs here, or mutations would rarely
# get past them.
mkdir -p "$out/obj"
objects=""
for src in $import_sources; do
    obj="$out/obj/$(basename "$src" .cpp).o"
    # shellcheck disable=SC2086
    clang++-14 $flags -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION $(xml2-config --cflags) -c "$src" -o "$obj"
    objects="$objects $obj"
done
libs="$(xml2-config --libs) -lzip -lGeographicLib"
for target in gpx csv kml geojson; do
    # shellcheck disable=SC2086
    clang++-14 $flags "$root/fuzz/fuzz_$target.cpp" $objects $libs -o "$out/fuzz_$target"
done
# FIT: the reader alone (a round trip through GPX took most of its time); TCX as the other readers.
# shellcheck disable=SC2086
clang++-14 $flags -DFUZZ_FORMAT='"fit"' -DFUZZ_READER_ONLY "$root/fuzz/fuzz_import.cpp" $objects $libs \
    -o "$out/fuzz_fit"
# shellcheck disable=SC2086
clang++-14 $flags -DFUZZ_FORMAT='"tcx"' "$root/fuzz/fuzz_import.cpp" $objects $libs -o "$out/fuzz_tcx"
# Seeds from the test fixtures: the data files and GPX files under tests/data as they are, and each
# written back in every format molvar writes (seeds/<format id>/).
seedflags=$(echo "$flags" | sed 's/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,/')
# shellcheck disable=SC2086
clang++-14 $seedflags "$root/fuzz/make_seeds.cpp" "$root/app/datafile.cpp" $objects $libs -o "$out/make_seeds"
rm -rf "$out/seeds"
mkdir -p "$out/seeds/gpx" "$out/seeds/datafile"
cp "$root"/tests/data/*.mrtf "$out/seeds/datafile/"
cp "$root"/tests/data/gpx/*.gpx "$out/seeds/gpx/"
"$out/make_seeds" "$out/seeds" "$root"/tests/data/*.mrtf "$root"/tests/data/gpx/*.gpx
mkdir -p "$out/seeds/kml" "$out/seeds/kmz" "$out/seeds/geojson" "$out/seeds/csv"
cp "$out"/seeds/kmz/* "$out/seeds/kml/" 2>/dev/null || true
# Seeds: the GPX test files as GPSBabel writes them in these formats.
if command -v gpsbabel >/dev/null; then
    for gpx in "$root"/tests/data/gpx/*.gpx; do
        name=$(basename "$gpx" .gpx)
        gpsbabel -i gpx -f "$gpx" -o garmin_fit -F "$out/seeds-fit/$name.fit" 2>/dev/null || true
        gpsbabel -i gpx -f "$gpx" -o gtrnctr -F "$out/seeds-tcx/$name.tcx" 2>/dev/null || true
    done
fi
"$out/fuzz_codec" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -dict="$root/fuzz/codec.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-codec"
"$out/fuzz_datafile" -max_total_time="$seconds" -max_len=140000 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus-datafile" "$out/seeds/datafile"
"$out/fuzz_gpx" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/gpx.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-gpx" "$out/seeds/gpx"
"$out/fuzz_fit" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus-fit" "$out/seeds-fit"
"$out/fuzz_tcx" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/gpx.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-tcx" "$out/seeds-tcx"
"$out/fuzz_csv" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/csv.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-csv" "$out/seeds/csv"
"$out/fuzz_kml" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/kml.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-kml" "$out/seeds/kml"
"$out/fuzz_geojson" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -dict="$root/fuzz/geojson.dict" -artifact_prefix="$out/artifacts/" "$out/corpus-geojson" "$out/seeds/geojson"
