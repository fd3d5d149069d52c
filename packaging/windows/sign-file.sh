#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (osslsigncode). scripts/package-windows runs
# it for the launcher's programs and the installer, and makensis runs it for the uninstaller before
# packing it into the installer. The signing key comes from the environment package-windows sets:
#   VELK_SIGN_CERT + VELK_SIGN_KEY  a PEM certificate (chain) and its private key, or
#   VELK_SIGN_PFX                   a PKCS#12 file with both;
#   VELK_SIGN_PASSWORD              the password of the PFX or of an encrypted key, when not empty;
#   VELK_SIGN_TIMESTAMP             an RFC 3161 timestamp server, when set;
#   VELK_SIGN_DESCRIPTION           the program name Windows shows in its prompts.
set -euo pipefail

file="${1:?usage: sign-file.sh FILE}"
args=(sign -h sha256 -n "${VELK_SIGN_DESCRIPTION:-}")
if [ -n "${VELK_SIGN_PFX:-}" ]; then
    args+=(-pkcs12 "$VELK_SIGN_PFX")
else
    args+=(-certs "${VELK_SIGN_CERT:?no signing certificate}" -key "${VELK_SIGN_KEY:?no signing key}")
fi
if [ -n "${VELK_SIGN_TIMESTAMP:-}" ]; then
    args+=(-ts "$VELK_SIGN_TIMESTAMP")
fi
signed="$file.signing"
rm -f "$signed"
# A password given with -pass would show in every process list of the machine; through a pipe
# (printf is a shell builtin) it never becomes an argument of a process.
if [ -n "${VELK_SIGN_PASSWORD:-}" ]; then
    args+=(-readpass /dev/stdin)
fi
if ! printf '%s' "${VELK_SIGN_PASSWORD:-}" |
    osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    echo "signing $file failed" >&2
    exit 1
fi
mv -f "$signed" "$file"
