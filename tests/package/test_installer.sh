#!/usr/bin/env bash
# The Windows packages of a deploy folder, end to end under Wine: scripts/package-windows packs it,
# the installer installs it into two launcher roots, the second one updates itself, and each
# uninstaller removes its own launcher and nothing else. Then the same with signing: with a
# throwaway code-signing certificate the programs, the installer and the uninstaller verify against
# it, the DLLs of others stay as they are, and a signing that fails leaves no package.
#
# Usage: test_installer.sh DEPLOY_FOLDER
# The CTest entry passes the win32 build's deploy folder and the Wine environment (WINEPREFIX,
# HOME, VELK_WINE); the wine server is already running (scripts/lib.sh's velk_test_win32).
#
# Windows behaviour relied on where Wine differs:
# - A running program cannot be opened for writing on Windows; the uninstaller stops on that when a
#   launcher still runs. Wine does not lock running programs, so that stop is not played here.
# - uninstall.exe started on its own copies itself to %TEMP%, starts the copy with _?=<root> and
#   returns at once, on Windows as under Wine. The test makes that copy itself and waits for it.
set -euo pipefail

deploy="${1:?usage: test_installer.sh DEPLOY_FOLDER}"
if [ ! -d "$deploy" ]; then
    echo "no deploy folder at $deploy: skipped"
    exit 77
fi
deploy="$(cd "$deploy" && pwd)"
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
wine="${VELK_WINE:-wine}"
: "${WINEPREFIX:?the Wine prefix of the tests}"
for tool in unzip osslsigncode openssl; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing" >&2
        exit 1
    }
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# expect WHAT ACTUAL EXPECTED
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1: got [$2], expected [$3]"
    fi
}
expect_file() {
    [ -f "$1" ] || fail "missing: $1"
}
expect_gone() {
    [ ! -e "$1" ] || fail "still there: $1"
}
# expect_signed FILE CERT: FILE carries an Authenticode signature that verifies with CERT as the
# only trust anchor.
expect_signed() {
    local report
    if ! report="$(osslsigncode verify -CAfile "$2" -in "$1" 2>&1)"; then
        fail "not signed by $(basename "$2"): $1"
        printf '%s\n' "$report" | tail -n 5 >&2
    fi
}
expect_unsigned() {
    local report
    report="$(osslsigncode verify -in "$1" 2>&1 || true)"
    printf '%s\n' "$report" | grep -q -F "No signature found" || fail "signed, expected unsigned: $1"
}

# A value of a registry key ("" names the default value); status 1 when the key or value is missing.
# A Wine program now and then fails to start on a loaded machine (one CI run lost a single query of
# ten in a row), so a failed query is asked twice more before the value counts as missing; what
# reg.exe said the last time goes to stderr.
reg_value() {
    local out args attempt errors
    errors="$(mktemp)"
    if [ -z "$2" ]; then args=(/ve); else args=(/v "$2"); fi
    for attempt in 1 2 3; do
        if out="$("$wine" reg query "$1" "${args[@]}" 2>"$errors")"; then
            rm -f "$errors"
            printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    //p'
            return 0
        fi
        sleep "$attempt"
    done
    tr -d '\r' <"$errors" | tail -n 3 >&2
    rm -f "$errors"
    return 1
}
expect_reg() {
    local value
    if ! value="$(reg_value "$1" "$2")"; then
        fail "no registry value [$2] in $1"
        return
    fi
    expect "$1 [$2]" "$value" "$3"
}
expect_no_key() {
    if "$wine" reg query "$1" >/dev/null 2>&1; then
        fail "registry key still there: $1"
    fi
}

cache="$(dirname "$deploy")/CMakeCache.txt"
cache_value() {
    local value=""
    if [ -f "$cache" ]; then
        value="$(sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n 1)"
    fi
    printf '%s' "${value:-$2}"
}
product="$(cache_value VELK_PRODUCT_NAME "VELK World Launcher")"
company="$(cache_value VELK_COMPANY_NAME VELK)"

scheme_key='HKCU\Software\Classes\velklauncher'
command_key="$scheme_key\\shell\\open\\command"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\velk_launcher'

out="$(mktemp -d)"
base="$(mktemp -d "$WINEPREFIX/drive_c/velk-installer-test.XXXXXX")"
base_win="C:\\$(basename "$base")"
trap 'rm -rf "$out" "$base"' EXIT

profile="$("$wine" cmd /c echo %USERPROFILE% | tr -d '\r')"
desktop="$("$wine" winepath.exe -u "$profile\\Desktop" | tr -d '\r')"
shortcut="$desktop/velk_launcher.lnk"
# What a run that ended half-way left behind in the prefix.
rm -f "$shortcut"
"$wine" reg delete "$scheme_key" /f >/dev/null 2>&1 || true
"$wine" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true

# --- the packages
"$source_root/scripts/package-windows" --deploy "$deploy" --out "$out"
zips=("$out"/velk_launcher-*-windows.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || {
    echo "FAIL: no single zip in $out" >&2
    exit 1
}
version="$(basename "${zips[0]}")"
version="${version#velk_launcher-}"
version="${version%-windows.zip}"
setup="$out/velk_launcher-$version-setup.exe"
[ -f "$deploy/velk_launcher/$version/velk_launcher.exe" ] || {
    echo "FAIL: the zip's version $version is not the deploy folder's" >&2
    exit 1
}
[ -f "$setup" ] || {
    echo "FAIL: no installer $setup" >&2
    exit 1
}
expect "the zip's files" \
    "$(unzip -Z1 "${zips[0]}" | grep -v '/$' | sort)" \
    "$(cd "$deploy" && find "velk_launcher/$version" -type f | sort)"
shipped="$out/zip"
mkdir -p "$shipped"
unzip -q "${zips[0]}" -d "$shipped"
shipped="$shipped/velk_launcher/$version"

# --- what ships has no debug information; the symbols zip keeps the launcher's, linked by name
has_debug() { x86_64-w64-mingw32-objdump -h "$1" | grep -q ' \.debug_info '; }
has_debug "$deploy/velk_launcher/$version/velk_launcher.exe" ||
    fail "the build's launcher has no debug information to keep"
while IFS= read -r -d '' binary; do
    ! has_debug "$binary" || fail "$(basename "$binary") ships with its debug information"
done < <(find "$shipped" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
symbols_zip="$out/velk_launcher-$version-windows-symbols.zip"
expect_file "$symbols_zip"
expect "the symbols zip's files" "$(unzip -Z1 "$symbols_zip" | sort)" "velk_launcher.exe.debug"
unzip -q "$symbols_zip" -d "$out/symbols"
has_debug "$out/symbols/velk_launcher.exe.debug" || fail "the symbols hold no debug information"
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$out/debuglink" "$shipped/velk_launcher.exe" \
    "$out/debuglink.exe" || fail "the shipped launcher has no debug link"
link="$(tr '\0' '\n' <"$out/debuglink" | head -n 1)"
expect "the launcher's debug link" "$link" "velk_launcher.exe.debug"

# --- install into the root A, as a player would with a chosen folder
cp "$setup" "$base/setup.exe"
a="$base/VELK/velk_launcher"
a_win="$base_win\\VELK\\velk_launcher"
"$wine" "$base_win\\setup.exe" /S "/D=$a_win" || fail "the installer failed for $a_win"

diff -r "$shipped" "$a/$version" || fail "the installed version folder differs from the zip's"
expect_file "$a/uninstall.exe"
expect_unsigned "$setup"
expect_unsigned "$a/uninstall.exe"
expect_unsigned "$a/$version/velk_launcher.exe"
expect_file "$shortcut"
grep -a -q -F "$a_win\\$version\\velk_launcher.exe" "$shortcut" ||
    fail "the shortcut does not start $a_win\\$version\\velk_launcher.exe"
expect_reg "$scheme_key" "" "URL:$product"
expect_reg "$scheme_key" "URL Protocol" ""
expect_reg "$command_key" "" "\"$a_win\\$version\\velk_launcher.exe\" \"%1\""
expect_reg "$uninstall_key" DisplayName "$product"
expect_reg "$uninstall_key" DisplayVersion "$version"
expect_reg "$uninstall_key" Publisher "$company"
expect_reg "$uninstall_key" UninstallString "\"$a_win\\uninstall.exe\""
expect_reg "$uninstall_key" InstallLocation "$a_win"
expect_reg "$uninstall_key" DisplayIcon "$a_win\\uninstall.exe,0"
expect_reg "$uninstall_key" NoModify 0x1
expect_reg "$uninstall_key" NoRepair 0x1

# --- install the same launcher into a second root B, whose name starts with A's: the shortcut,
# the scheme and the uninstall entry are B's from now on
b="$base/VELK/velk_launcher2"
b_win="$base_win\\VELK\\velk_launcher2"
"$wine" "$base_win\\setup.exe" /S "/D=$b_win" || fail "the installer failed for $b_win"
expect_file "$b/$version/velk_launcher.exe"
expect_file "$b/uninstall.exe"
grep -a -q -F "$b_win\\$version\\velk_launcher.exe" "$shortcut" || fail "the shortcut does not start B's launcher"
expect_reg "$uninstall_key" InstallLocation "$b_win"

# --- B updates itself to 1.0.1 and the player keeps things of their own in its root
mkdir -p "$b/1.0.1"
cp "$b/$version/velk_launcher.exe" "$b/1.0.1/"
echo "patch list" >"$b/launcher_patch.txt"
echo "my notes" >"$b/notes.txt"
# Not version folders of a launcher: a version without the launcher, and the launcher in folders
# whose names are no launcher version.
mkdir -p "$b/2.0.0"
echo "mine" >"$b/2.0.0/readme.txt"
not_versions=(backup 1.0 1.0.1.5 v1.0.2 1..0 .1.0)
for name in "${not_versions[@]}"; do
    mkdir -p "$b/$name"
    cp "$b/$version/velk_launcher.exe" "$b/$name/"
done
# The game client's default folder beside the launcher roots.
mkdir -p "$base/VELK/velk_world"
echo "game" >"$base/VELK/velk_world/ZodaZudaz.exe"
# The updated launcher registers its own path at its start, with the slashes Qt gives it.
b_command="\"${b_win//\\//}/1.0.1/velk_launcher.exe\" \"%1\""
"$wine" reg add "$command_key" /ve /d "$b_command" /f >/dev/null

# Runs a root's uninstaller silently and waits for its end.
uninstall() {
    mkdir -p "$base/uninstaller"
    cp "$1/uninstall.exe" "$base/uninstaller/uninstall.exe"
    "$wine" "$base_win\\uninstaller\\uninstall.exe" /S "_?=$2" || fail "the uninstaller failed for $2"
    rm -rf "$base/uninstaller"
}

# --- uninstall A: its emptied root goes, and the launcher in B keeps working
uninstall "$a" "$a_win"
expect_gone "$a"
expect_file "$b/$version/velk_launcher.exe"
expect_file "$b/1.0.1/velk_launcher.exe"
expect_file "$b/uninstall.exe"
expect_file "$shortcut"
grep -a -q -F "$b_win\\$version\\velk_launcher.exe" "$shortcut" || fail "the shortcut to B did not stay"
expect_reg "$command_key" "" "$b_command"
expect_reg "$uninstall_key" InstallLocation "$b_win"

# --- uninstall B: nothing of the launcher is left, and everything of the player's stays
uninstall "$b" "$b_win"
for gone in "$version" 1.0.1 launcher_patch.txt uninstall.exe; do
    expect_gone "$b/$gone"
done
expect_file "$b/notes.txt"
expect_file "$b/2.0.0/readme.txt"
for name in "${not_versions[@]}"; do
    expect_file "$b/$name/velk_launcher.exe"
done
expect_file "$base/VELK/velk_world/ZodaZudaz.exe"
expect_gone "$shortcut"
expect_no_key "$scheme_key"
expect_no_key "$uninstall_key"

# --- signed packages. A root of their own whose program is the launcher without its debug
# information, beside a DLL of others: the same signing, packed in seconds instead of a minute.
keys="$out/keys"
mkdir -p "$keys"
# make_certificate NAME: a self-signed code-signing certificate NAME.pem with its key NAME.key.
make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VELK $1 test signing" \
        -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
        -addext "basicConstraints=critical,CA:FALSE" \
        -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}
make_certificate studio
make_certificate other
# With what a shell or NSIS would read as their own syntax.
# shellcheck disable=SC2016
password='pass word$1"'
VELK_SIGN_PASSWORD="$password" openssl pkcs12 -export -inkey "$keys/studio.key" -in "$keys/studio.pem" \
    -out "$keys/studio.pfx" -passout env:VELK_SIGN_PASSWORD

fixture="$out/fixture"
fixture_folder="$fixture/velk_launcher/$version"
mkdir -p "$fixture_folder"
x86_64-w64-mingw32-strip -o "$fixture_folder/velk_launcher.exe" "$deploy/velk_launcher/$version/velk_launcher.exe"
cp "$deploy/velk_launcher/$version/libwinpthread-1.dll" "$fixture_folder/"
fixture_sum="$(cd "$fixture" && find . -type f -exec sha256sum {} + | sort)"

# package_signed OUT SIGNING...: packs the fixture signed into OUT and unpacks its zip into OUT/zip.
package_signed() {
    local into="$1"
    shift
    "$source_root/scripts/package-windows" --deploy "$fixture" --out "$into" "$@" >/dev/null ||
        fail "package-windows $* failed"
    mkdir -p "$into/zip"
    unzip -q "$into/velk_launcher-$version-windows.zip" -d "$into/zip" || fail "no zip in $into"
}

package_signed "$out/pem" --sign "$keys/studio.key" "$keys/studio.pem"
expect_signed "$out/pem/zip/velk_launcher/$version/velk_launcher.exe" "$keys/studio.pem"
expect_unsigned "$out/pem/zip/velk_launcher/$version/libwinpthread-1.dll"
expect_signed "$out/pem/velk_launcher-$version-setup.exe" "$keys/studio.pem"
# The trust anchor is what decides: an unrelated certificate does not vouch for the package.
if osslsigncode verify -CAfile "$keys/other.pem" -in "$out/pem/velk_launcher-$version-setup.exe" >/dev/null 2>&1; then
    fail "the installer verifies against a certificate that did not sign it"
fi
expect "the fixture after signing" "$(cd "$fixture" && find . -type f -exec sha256sum {} + | sort)" "$fixture_sum"

# What the signed installer installs, the uninstaller it writes included, is signed; the uninstaller
# still removes it all.
c="$base/VELK/velk_launcher_signed"
c_win="$base_win\\VELK\\velk_launcher_signed"
cp "$out/pem/velk_launcher-$version-setup.exe" "$base/setup.exe"
"$wine" "$base_win\\setup.exe" /S "/D=$c_win" || fail "the signed installer failed for $c_win"
diff -r "$out/pem/zip/velk_launcher/$version" "$c/$version" || fail "the signed installer installed other files than the signed zip holds"
expect_signed "$c/$version/velk_launcher.exe" "$keys/studio.pem"
expect_signed "$c/uninstall.exe" "$keys/studio.pem"
uninstall "$c" "$c_win"
expect_gone "$c"
expect_gone "$shortcut"
expect_no_key "$uninstall_key"

# A PKCS#12 file, its password from the environment.
VELK_SIGN_PASSWORD="$password" package_signed "$out/pfx" --sign-pfx "$keys/studio.pfx"
expect_signed "$out/pfx/zip/velk_launcher/$version/velk_launcher.exe" "$keys/studio.pem"
expect_signed "$out/pfx/velk_launcher-$version-setup.exe" "$keys/studio.pem"

# A signing that fails, or was asked for by halves, ends the run before anything is packed: no
# unsigned package under the name of a signed one.
# Each differs from a run above that succeeded in one thing only: NAME|PASSWORD|OPTIONS.
failing_runs=(
    "wrong password|wrong|--sign-pfx $keys/studio.pfx"
    "timestamp server down||--sign $keys/studio.key $keys/studio.pem --timestamp http://127.0.0.1:9/"
    "key of another certificate||--sign $keys/other.key $keys/studio.pem"
    "key without its certificate||--sign $keys/studio.key"
    "two signing keys||--sign $keys/studio.key $keys/studio.pem --sign-pfx $keys/studio.pfx"
    "timestamp without a key||--timestamp http://127.0.0.1:9/"
)
for run in "${failing_runs[@]}"; do
    IFS='|' read -r name run_password option_text <<<"$run"
    read -r -a options <<<"$option_text"
    mkdir -p "$out/failing"
    if VELK_SIGN_PASSWORD="$run_password" "$source_root/scripts/package-windows" --deploy "$fixture" \
        --out "$out/failing" "${options[@]}" >/dev/null 2>&1; then
        fail "$name: package-windows succeeded"
    fi
    expect "$name: files written" "$(ls -A "$out/failing")" ""
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages of $version: zip, installer and uninstaller as expected"
