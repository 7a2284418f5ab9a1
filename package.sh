#!/usr/bin/env bash
# Builds the release preset (reusing build/release) and makes the two Debian packages with
# CPack: build/release/packages/tavelo_<version>_amd64.deb (the station) and
# tavelo-backoffice_<version>_amd64.deb (the reference back office).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target Tavelo tavelo_backoffice tavelo-keygen
OUT=build/release/packages
rm -f "$OUT"/*.deb
cpack --config build/release/CPackConfig.cmake
ls -1 "$OUT"/*.deb
