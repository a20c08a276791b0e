#!/usr/bin/env bash
# Installs what building and testing velk needs on Debian (root or sudo).
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config binutils dpkg-dev
  # libraries the library links
  libspng-dev
  # tests, benchmarks and fuzzing
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  # independent readers and writers of the formats, for cross-checks and
  # speed comparisons
  imagemagick libmagickcore-6.q16-6-extra graphicsmagick netpbm libtiff-tools
  libjpeg-turbo-progs giflib-tools python3-pil python3-numpy python3-dask python3-distributed ghostscript
  libwmf-bin epstool jpeginfo pngcheck libturbojpeg0-dev libtiff-dev libgif-dev
  # the processing benchmark's peer (the vips tool and its C library)
  libvips-tools libvips-dev
  # printed pages: pdfinfo reads the PDF documents the printer writes
  poppler-utils
  # TIFF: Deflate-coded strips are inflated by libdeflate
  libdeflate-dev
  # windows are shown on an X display through Xlib
  libx11-dev
  # scanners: the SANE data source links libsane; the tests compare its
  # images with what scanimage writes from the virtual test device
  libsane-dev sane-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
