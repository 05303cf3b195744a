#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
# One package a line, so that packages added side by side merge cleanly.
PACKAGES=(
  g++
  lld
  cmake
  ninja-build
  pkgconf
  ccache
  libicu-dev
  zlib1g-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsqlite3-dev
  qt6-base-dev
  qt6-charts-dev
  qt6-speech-dev
  qt6-declarative-dev
  qt6-speech-flite-plugin
  fonts-crosextra-carlito
  fonts-crosextra-caladea
  fonts-liberation2
  fonts-dejavu-core
  adwaita-icon-theme
  cups-client
  poppler-utils
  libgumbo-dev
  libhunspell-dev
  hunspell-en-gb
  hunspell-en-us
  libxlsxwriter-dev
  libminizip-dev
  libcurl4-openssl-dev
  libical-dev
  libsodium-dev
  postgresql
  libpq-dev
  xdg-utils
  libssl-dev
  libgmime-3.0-dev
  nlohmann-json3-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
