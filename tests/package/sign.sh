#!/usr/bin/env bash
# Signing with a throwaway code-signing certificate made here (openssl): scripts/package.sh --msi
# with KORDEX_SIGN_PFX and KORDEX_SIGN_PASSWORD signs both programs and the MSI and verifies them;
# the signatures verify on their own too and break when a byte changes; the password shows in no
# output; without the variables the package is unsigned and the script says so.
#   sign.sh VERSION
set -euo pipefail
version=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "sign: FAIL: $*" >&2
  exit 1
}
started=$SECONDS

echo "== sign: a throwaway certificate"
umask 077
password=$(openssl rand -hex 16)
printf '%s' "$password" >"$tmp/pass"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" \
  -subj "/CN=Kordex test signing/O=Kordex" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=digitalSignature" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/test.pfx" -passout "file:$tmp/pass"
rm -f "$tmp/key.pem"

echo "== sign: package.sh --msi $version, signed"
KORDEX_SIGN_PFX=$tmp/test.pfx KORDEX_SIGN_PASSWORD=$password \
  bash "$root/scripts/package.sh" --msi "$version" "$tmp/signed" >"$tmp/signed.log" 2>&1 ||
  { cat "$tmp/signed.log"; fail "package.sh did not sign"; }
cat "$tmp/signed.log"
! grep -q "$password" "$tmp/signed.log" || fail "the password shows in the script's output"
[ "$(grep -c 'signed and verified' "$tmp/signed.log")" -eq 3 ] || fail "not three files signed and verified"
msi=$tmp/signed/kordex-$version-x64.msi

# On their own, against the certificate: the MSI and the programs in it.
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$msi" >"$tmp/v.log" 2>&1 || { cat "$tmp/v.log"; fail "the MSI's signature does not verify"; }
grep -q "Kordex test signing" "$tmp/v.log" || fail "the MSI is not signed by the test certificate"
msiextract -C "$tmp/x" "$msi" >/dev/null
for f in kordex.exe kordex-cli.exe; do
  exe=$(find "$tmp/x" -name "$f" -type f | head -1)
  osslsigncode verify -CAfile "$tmp/cert.pem" -in "$exe" >"$tmp/v.log" 2>&1 || { cat "$tmp/v.log"; fail "$f in the MSI is not signed"; }
  echo "   $f in the MSI: signature verified"
done
# A signature that cannot fail proves nothing: one byte changed in the signed program must break it.
exe=$(find "$tmp/x" -name kordex-cli.exe -type f | head -1)
cp "$exe" "$tmp/tampered.exe"
printf '\x5a' | dd of="$tmp/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
cmp -s "$exe" "$tmp/tampered.exe" && printf '\x00' | dd of="$tmp/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
if osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/tampered.exe" >/dev/null 2>&1; then
  fail "a changed program still verifies"
fi

echo "== sign: package.sh --msi $version, no certificate"
bash "$root/scripts/package.sh" --msi "$version" "$tmp/unsigned" >"$tmp/unsigned.log" 2>&1 ||
  { cat "$tmp/unsigned.log"; fail "package.sh failed without a certificate"; }
grep -q "UNSIGNED" "$tmp/unsigned.log" || fail "package.sh did not say the files are unsigned"
if osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/unsigned/kordex-$version-x64.msi" >/dev/null 2>&1; then
  fail "the unsigned MSI has a signature"
fi
echo "== sign: passed in $((SECONDS - started)) s"
