#!/usr/bin/env bash
# Installs what the build, the tests and the fixture scripts need (Debian 12, as root), then
# configures and builds Korvalin in ./build. Safe to run again: it installs only what is
# missing and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libfmt-dev libblkid-dev
  libarchive-dev zlib1g-dev libbz2-dev libjpeg62-turbo-dev libgtest-dev libbenchmark-dev
  # the desktop program, and the virtual screen its screenshot script draws on
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb xauth
  # the preview's helpers: a PDF's first page, the text of old office files
  poppler-utils catdoc
  # fixture makers and the independent oracle of the tests
  dosfstools mtools ntfs-3g fuse3 attr sleuthkit fdisk e2fsprogs util-linux
  zip unzip p7zip-full gzip bzip2 xz-utils sqlite3 imagemagick ffmpeg fonts-dejavu-core
  gcab libgsf-bin libimage-exiftool-perl python3-fonttools python3-fusepy
  zstd ghostscript fonts-urw-base35 libheif-examples libjpeg-turbo-progs
  # the check that sources are only ever read
  strace
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # benchmark scripts
  bc testdisk
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
