#!/usr/bin/env bash
# Installs the Debian package, uses it, and removes it again:
#   deb.sh DEB VERSION
# dpkg -i; kordex-cli --version names VERSION; man -w finds both pages; kordex-cli read --demo
# reads the embedded simulated instrument; dpkg -r leaves none of the package's files behind.
set -euo pipefail
deb=$1
version=$2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
fail() {
  echo "deb: FAIL: $*" >&2
  exit 1
}
started=$SECONDS
if dpkg-query -W -f='${Status}' kordex 2>/dev/null | grep -q "install ok installed"; then
  fail "kordex is installed on this machine already: remove it first (dpkg -r kordex)"
fi

echo "== deb: dpkg -i $(basename "$deb")"
$SUDO dpkg -i "$deb"
trap '$SUDO dpkg -r kordex >/dev/null 2>&1 || true' EXIT
dpkg-query -W -f='${Version} ${Depends}\n' kordex
[ "$(dpkg-query -W -f='${Version}' kordex)" = "$version" ] || fail "the installed version is not $version"
[[ "$(dpkg-query -W -f='${Depends}' kordex)" == *libc6* ]] || fail "no computed library dependencies"
mapfile -t files < <(dpkg -L kordex)

[ "$(command -v kordex-cli)" = /usr/bin/kordex-cli ] || fail "kordex-cli is not /usr/bin/kordex-cli"
[ "$(kordex-cli --version)" = "kordex-cli $version" ] || fail "kordex-cli --version says '$(kordex-cli --version)'"
[ "$(kordex-sim --version)" = "kordex-sim $version" ] || fail "kordex-sim --version says '$(kordex-sim --version)'"
for page in kordex-cli kordex-sim; do
  where=$(man -w "$page") || fail "man -w $page finds no page"
  echo "   man -w $page: $where"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man "$page" 2>/dev/null)
  grep -q -- '--port\|--instrument' <<<"$text" || fail "the page $page says nothing of the options"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man kordex-cli 2>/dev/null | grep -q /usr/share/doc/kordex/kordex-guide.html ||
  fail "man kordex-cli does not name the user's guide"
grep -q 'id="messages"' /usr/share/doc/kordex/kordex-guide.html || fail "no user's guide under /usr/share/doc/kordex"
[ -s /usr/share/doc/kordex/README.md ] || fail "no README under /usr/share/doc/kordex"
[ -s /usr/share/doc/kordex/instruments/three-modules.json ] || fail "no ready instruments under /usr/share/doc/kordex"

echo "== deb: kordex-cli read --demo"
(cd "$(mktemp -d)" && kordex-cli read --demo) | tee /tmp/kordex-deb-read.$$ || fail "kordex-cli read --demo failed"
[ "$(grep -c . /tmp/kordex-deb-read.$$)" -ge 3 ] || fail "kordex-cli read --demo showed no table"
rm -f /tmp/kordex-deb-read.$$

echo "== deb: kordex-sim from the package with a ready instrument"
out=$(timeout 2 kordex-sim --instrument /usr/share/doc/kordex/instruments/three-modules.json | head -1 || true)
case $out in /dev/pts/*) echo "   kordex-sim on $out" ;; *) fail "kordex-sim did not open a pseudo-terminal ('$out')" ;; esac

echo "== deb: dpkg -r kordex"
$SUDO dpkg -r kordex
trap - EXIT
left=()
for f in "${files[@]}"; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then left+=("$f"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
[ ! -e /usr/share/doc/kordex ] || fail "/usr/share/doc/kordex is left behind"
status=$(dpkg-query -W -f='${Status}' kordex 2>/dev/null || true)
case $status in "" | *not-installed*) ;; *) fail "dpkg still lists kordex: $status" ;; esac
echo "== deb: passed in $((SECONDS - started)) s"
