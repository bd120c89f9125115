# Sourced by the install tests that run Windows programs: a scratch folder ($tmp) with a Wine
# prefix of its own ($wd, made on first use by scripts/wine-run.sh), ended and removed on exit, and
# `fail`, which names the test ($test_name) in its message.
tmp=$(mktemp -d)
wd=$tmp/wine
cleanup() {
  WINEPREFIX="$wd/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "$test_name: FAIL: $*" >&2
  exit 1
}
# Wine's menu builder would put shortcuts into this user's desktop menus: not here.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
