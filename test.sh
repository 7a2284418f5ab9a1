#!/usr/bin/env bash
# Installs what is missing, configures, builds (-j2) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
PRESET="${PRESET:-release}"
cmake --preset "$PRESET"
cmake --build --preset "$PRESET" -j2
ctest --preset "$PRESET"
