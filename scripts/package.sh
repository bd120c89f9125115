#!/usr/bin/env bash
# Builds the releases of Kordex from clean, in Release, into build/dist/:
#   kordex-<version>-x64.msi    Windows Installer package (wixl, packaging/windows/kordex.wxs):
#                               kordex.exe and kordex-cli.exe per machine in %ProgramFiles%\Kordex
#   kordex-<version>-x64.zip    the same program files in a folder, to run from anywhere
#   kordex_<version>_amd64.deb  kordex-cli and kordex-sim for Debian, with manual pages
#   SHA256SUMS                  the checksums of the three
# The version is project(VERSION) in CMakeLists.txt, the one place it is written.
#
#   scripts/package.sh                      everything, from clean
#   scripts/package.sh --native-only        only the native Release build (build/package/native)
#   KORDEX_PACKAGE_NATIVE_READY=1 scripts/package.sh
#                                           everything, with the native Release build that
#                                           --native-only made (CI builds it while other tests run)
#   KORDEX_PACKAGE_NATIVE_TREE=DIR scripts/package.sh
#                                           the same, with the native programs of DIR, a build tree
#                                           configured with Debian's hardening flags (CI: the one its
#                                           native tests ran on, scripts/test.sh)
#   KORDEX_PACKAGE_WINDOWS_TREE=DIR scripts/package.sh
#                                           the same, with the Windows programs of DIR, a Release
#                                           build tree (CI: the one its Windows tests ran on)
#   scripts/package.sh --msi VERSION DIR    only the Windows Installer package, with VERSION as its
#                                           version, from the program files of the last full run
#                                           (no compile): the install tests' newer and older builds;
#                                           with a certificate its programs are signed too
#
# Signing: with KORDEX_SIGN_PFX naming a PKCS#12 file (certificate and key) and its password in
# KORDEX_SIGN_PASSWORD, both programs and the MSI are Authenticode-signed with osslsigncode and the
# signatures verified (against KORDEX_SIGN_CAFILE, or else the certificates in the PFX itself).
# The password goes to osslsigncode and openssl through a file only this user can read, never on a
# command line. Without the two variables the files stay unsigned, and the script says so.
set -euo pipefail
caller=$(pwd)
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$caller" "$1" ;; esac; }
cd "$(dirname "$0")/.."
root=$(pwd)

work=$root/build/package   # the Release build trees and the staged files
dist=$root/build/dist
jobs=$(nproc 2>/dev/null || echo 2)

msi_only=""
native_only=0
if [ "${1:-}" = "--native-only" ]; then
  native_only=1
elif [ "${1:-}" = "--msi" ]; then
  if [ $# -ne 3 ]; then
    echo "usage: package.sh [--msi VERSION DIR | --native-only]" >&2
    exit 2
  fi
  msi_only=$2
  msi_dir=$(absolute "$3")
fi

# ---- signing -------------------------------------------------------------------------------------
secrets=$(mktemp -d)
chmod 700 "$secrets"
trap 'rm -rf "$secrets"' EXIT
signing=0
if [ -n "${KORDEX_SIGN_PFX:-}" ]; then
  if [ ! -f "$(absolute "$KORDEX_SIGN_PFX")" ] || [ -z "${KORDEX_SIGN_PASSWORD+set}" ]; then
    echo "package: KORDEX_SIGN_PFX must name a PKCS#12 file and KORDEX_SIGN_PASSWORD give its password" >&2
    exit 2
  fi
  (umask 077 && printf '%s' "$KORDEX_SIGN_PASSWORD" >"$secrets/pass")
  KORDEX_SIGN_PFX=$(absolute "$KORDEX_SIGN_PFX")
  signing=1
fi
# No program started from here on needs the password in its environment.
unset KORDEX_SIGN_PASSWORD

if [ $signing -eq 1 ]; then
  if [ -n "${KORDEX_SIGN_CAFILE:-}" ]; then
    cp "$(absolute "$KORDEX_SIGN_CAFILE")" "$secrets/ca.pem"
  else
    openssl pkcs12 -in "$KORDEX_SIGN_PFX" -passin "file:$secrets/pass" -nokeys -out "$secrets/ca.pem"
  fi
  echo "package: signing with $KORDEX_SIGN_PFX"
else
  echo "package: no code-signing certificate (KORDEX_SIGN_PFX, KORDEX_SIGN_PASSWORD): the files stay UNSIGNED"
fi

sign() { # file: signs it in place and verifies the signature
  local file=$1
  [ $signing -eq 1 ] || return 0
  osslsigncode sign -pkcs12 "$KORDEX_SIGN_PFX" -readpass "$secrets/pass" -h sha256 \
    -n "Kordex" -i "https://www.kordex.example/" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
  if ! osslsigncode verify -CAfile "$secrets/ca.pem" -in "$file" >"$secrets/verify.log" 2>&1; then
    cat "$secrets/verify.log" >&2
    echo "package: the signature of $file does not verify" >&2
    exit 1
  fi
  echo "package: signed and verified $(basename "$file")"
}

# ---- the Windows Installer package ---------------------------------------------------------------
readme_txt() { # version, out: README.md as a text file for Windows (CRLF), headed by the version
  { printf 'Kordex %s\n\n' "$1"; cat "$root/README.md"; } | sed 's/$/\r/' >"$2"
}

make_msi() { # version, files dir (kordex.exe, kordex-cli.exe, LICENSE.txt, kordex-guide.html, kordex.ico), out file
  local version=$1 files=$2 out=$3
  readme_txt "$version" "$files/README.txt"
  # wixl takes the files' paths relative to the working folder only.
  (cd "$files" && wixl -a x64 -D "Version=$version" -D "SourceDir=." -o "$out" "$root/packaging/windows/kordex.wxs")
  # wixl leaves the database without a code page and drops Cyrillic text; the guide's Start-menu
  # shortcut gets its Russian name here, in the Cyrillic code page (short name|long name).
  printf '\r\n\r\n1251\t_ForceCodepage\r\n' >"$files/_ForceCodepage.idt"
  msibuild "$out" -i "$files/_ForceCodepage.idt"
  rm -f "$files/_ForceCodepage.idt"
  msibuild "$out" -q "UPDATE \`Shortcut\` SET \`Name\` = 'GUIDE~1.LNK|Руководство Kordex' WHERE \`Shortcut\` = 'StartMenuGuide'"
  sign "$out"
}

if [ -n "$msi_only" ]; then
  if [ ! -f "$work/files/windows/kordex.exe" ]; then
    echo "package: no program files in $work/files/windows: run scripts/package.sh first" >&2
    exit 1
  fi
  mkdir -p "$msi_dir"
  msi_dir=$(cd "$msi_dir" && pwd)
  files=$(mktemp -d)
  cp "$work/files/windows/"{kordex.exe,kordex-cli.exe,LICENSE.txt,kordex-guide.html,kordex.ico} "$files/"
  sign "$files/kordex.exe"
  sign "$files/kordex-cli.exe"
  make_msi "$msi_only" "$files" "$msi_dir/kordex-$msi_only-x64.msi"
  rm -rf "$files"
  echo "package: $msi_dir/kordex-$msi_only-x64.msi"
  exit 0
fi

# ---- the build, from clean -----------------------------------------------------------------------
started=$SECONDS
bash scripts/setup.sh
native_ready=0
if [ "$native_only" -eq 0 ] && [ "${KORDEX_PACKAGE_NATIVE_READY:-0}" = 1 ] && [ -f "$work/native/CMakeCache.txt" ]; then
  native_ready=1 # made by --native-only a moment ago: everything else from clean
  find "$work" -mindepth 1 -maxdepth 1 ! -name native -exec rm -rf {} +
  rm -rf "$dist"
elif [ "$native_only" -eq 1 ]; then
  rm -rf "$work/native"
else
  rm -rf "$work" "$dist"
fi
mkdir -p "$work" "$dist"

native=$work/native
if [ -n "${KORDEX_PACKAGE_NATIVE_TREE:-}" ] && [ "$native_only" -eq 0 ]; then
  # CI: the native programs the tests just ran, brought up to date, rather than the same sources
  # compiled a second time. Only a tree built as the package would be will do.
  native=$(absolute "$KORDEX_PACKAGE_NATIVE_TREE")
  if ! grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fstack-protector-strong' "$native/CMakeCache.txt" 2>/dev/null ||
    ! grep -q '^CMAKE_EXE_LINKER_FLAGS:STRING=.*-z,now' "$native/CMakeCache.txt"; then
    echo "package: $native is no build tree with Debian's hardening flags" >&2
    exit 1
  fi
  native_ready=1
  echo "== build: native kordex-cli, kordex-sim of $native"
else
  echo "== configure and build (Release): native kordex-cli, kordex-sim"
fi
if [ $native_ready -eq 0 ]; then
  # With Debian's hardening flags (stack protector, fortified functions, full RELRO), as a package of
  # the distribution would be built.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$root" -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDEX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$native" -j "$jobs" --target kordex-cli kordex-sim kordex_guide
if [ "$native_only" -eq 1 ]; then
  echo "== package: the native Release programs in $((SECONDS - started)) s"
  exit 0
fi
wintree=$work/windows
if [ -n "${KORDEX_PACKAGE_WINDOWS_TREE:-}" ]; then
  # CI: the Windows programs of the Release tree the tests under Wine just ran (scripts/test.sh),
  # brought up to date, rather than the same sources compiled a second time.
  wintree=$(absolute "$KORDEX_PACKAGE_WINDOWS_TREE")
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$wintree/CMakeCache.txt" 2>/dev/null; then
    echo "package: $wintree is no Release build tree" >&2
    exit 1
  fi
  echo "== build (Release): Windows kordex.exe, kordex-cli.exe of $wintree"
else
  echo "== configure and build (Release): Windows kordex.exe, kordex-cli.exe"
  cmake -S "$root" -B "$wintree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORDEX_BUILD_TESTS=OFF \
    --toolchain "$root/cmake/mingw-w64.cmake" >/dev/null
fi
cmake --build "$wintree" -j "$jobs" --target kordex kordex-cli kordex_guide

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "package: no project version in $native/CMakeCache.txt" >&2
  exit 1
fi
said=$("$native/cli/kordex-cli" --version)
if [ "$said" != "kordex-cli $version" ]; then
  echo "package: kordex-cli --version says '$said', the project is $version" >&2
  exit 1
fi
echo "== version $version"

# ---- the Windows program files: the MSI and the zip ----------------------------------------------
win=$work/files/windows
mkdir -p "$win"
for exe in ui/kordex.exe cli/kordex-cli.exe; do
  x86_64-w64-mingw32-strip -o "$win/$(basename "$exe")" "$wintree/$exe"
  sign "$win/$(basename "$exe")"
done
sed 's/$/\r/' "$root/LICENSE" >"$win/LICENSE.txt"
cp "$root/res/kordex.ico" "$win/kordex.ico"
cp "$wintree/docs/kordex-guide.html" "$win/kordex-guide.html"

echo "== kordex-$version-x64.msi"
make_msi "$version" "$win" "$dist/kordex-$version-x64.msi"

echo "== kordex-$version-x64.zip"
zipdir=$work/zip/kordex-$version
mkdir -p "$zipdir"
cp "$win/"{kordex.exe,kordex-cli.exe,README.txt,LICENSE.txt,kordex-guide.html} "$zipdir/"
(cd "$work/zip" && zip -q -X -r "$dist/kordex-$version-x64.zip" "kordex-$version")

# ---- the Debian package --------------------------------------------------------------------------
echo "== kordex_${version}_amd64.deb"
deb=$work/deb/root
doc=$deb/usr/share/doc/kordex
mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$doc/instruments"
for exe in cli/kordex-cli sim/kordex-sim; do
  install -m 755 "$native/$exe" "$deb/usr/bin/"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$deb/usr/bin/$(basename "$exe")"
done
# The manual pages from the programs' own --help, in the language each speaks: kordex-cli Russian,
# kordex-sim English.
bash "$root/packaging/debian/manpages.sh" "$deb/usr/bin" "$version" "$deb/usr/share/man/man1"
gzip -9n "$deb/usr/share/man/man1/"*.1
install -m 644 "$root/README.md" "$doc/README.md"
install -m 644 "$native/docs/kordex-guide.html" "$doc/kordex-guide.html"
install -m 644 "$root/sim/instruments/"*.json "$doc/instruments/"
install -m 644 "$root/sim/README.md" "$doc/instruments/README.md"
# The licence's text, indented as the copyright format wants it.
{ cat "$root/packaging/debian/copyright"; sed -e 's/^$/./' -e 's/^/ /' "$root/LICENSE"; } >"$doc/copyright"
chmod 644 "$doc/copyright"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)")/" \
  "$root/packaging/debian/changelog" | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

# The library dependencies, computed from the programs (dpkg-shlibdeps reads a debian/control).
shl=$work/deb/shlibs
mkdir -p "$shl/debian"
printf 'Source: kordex\n\nPackage: kordex\nArchitecture: amd64\n' >"$shl/debian/control"
depends=$(cd "$shl" && dpkg-shlibdeps -O "$deb/usr/bin/kordex-cli" "$deb/usr/bin/kordex-sim" |
  sed -n 's/^shlibs:Depends=//p')
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" \
  -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$deb" | cut -f1)/" "$root/packaging/debian/control" >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
find "$deb" -type d -exec chmod 755 {} +
dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/kordex_${version}_amd64.deb" >/dev/null

echo "== lintian"
# Errors fail the package; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$dist/kordex_${version}_amd64.deb"

echo "== SHA256SUMS"
(cd "$dist" && sha256sum "kordex-$version-x64.msi" "kordex-$version-x64.zip" "kordex_${version}_amd64.deb" >SHA256SUMS)
cat "$dist/SHA256SUMS"
[ $signing -eq 1 ] || echo "package: UNSIGNED (no KORDEX_SIGN_PFX)"
echo "== package: build/dist/ in $((SECONDS - started)) s"
