#!/usr/bin/env bash
# Installs the Debian packages the project builds with, only those missing.
set -euo pipefail
PKGS=(build-essential cmake libgtest-dev qt6-base-dev qt6-multimedia-dev libpcre2-dev
      libsqlite3-dev libbenchmark-dev clang xvfb xauth xdotool locales
      dpkg-dev file lintian x11-utils iproute2 libxcb1-dev openbox x11-xkb-utils
      libsodium-dev
      postgresql libpq-dev)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
