#!/bin/sh
# Renders the station's icon into the PNG sizes the package installs (needs rsvg-convert,
# from librsvg2-bin). The PNGs are committed; run this again after editing tavelo.svg.
set -e
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "tavelo-$size.png" tavelo.svg
done
