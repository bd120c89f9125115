#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Safe to run again; prints what it does.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # Compiler caching: a second run on the same machine recompiles only what changed.
  ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  # Command lines (header only, also for the Windows build).
  libcli11-dev
  # A serial device server for the end-to-end tests of network ports (tcp://HOST:PORT).
  ser2net
  clang libclang-rt-dev
  # The Windows target: the mingw-w64 cross compiler with the posix thread model, its binutils
  # (windres) and headers, and Wine (64-bit) to run the Windows test programs.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64
  # Screenshots of the program under Xvfb (scripts/screenshots.sh, scripts/demo.sh).
  xvfb xauth x11-apps imagemagick
  # CPU time and peak memory of kordex-cli in bench/fleet.sh (GNU time).
  time
  # Releases (scripts/package.sh and its install tests): the Windows Installer package (wixl),
  # Authenticode signing and its throwaway test certificate, the zip, the Debian package and its
  # checks, the manual pages.
  wixl msitools osslsigncode openssl zip unzip dpkg-dev fakeroot lintian man-db help2man
  # The service report's test: a headless browser prints the report to PDF, whose text and pages
  # are read back.
  chromium poppler-utils
  # The user's guide: Markdown (docs/guide/) rendered into one self-contained HTML page.
  pandoc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
