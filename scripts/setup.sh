#!/bin/sh
# Installs everything molvar needs to build, test and run on Debian 12 (run as root).
set -eu
export DEBIAN_FRONTEND=noninteractive
need=""
for p in cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev \
         qt6-base-dev qt6-translations-l10n nlohmann-json3-dev libxml2-dev xvfb xdotool imagemagick poppler-utils \
         fonts-dejavu xauth gpsbabel python3-gpxpy libxml2-utils \
         libsqlite3-dev libpng-dev libgeographiclib-dev libzip-dev rapidjson-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
done
if [ -n "$need" ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
