#!/usr/bin/env bash
# The Windows packages of a deploy folder, end to end under Wine: scripts/package-windows packs it,
# the installer installs it into two launcher roots, the second one updates itself, and each
# uninstaller removes its own launcher and nothing else.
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
command -v unzip >/dev/null || {
    echo "unzip is missing" >&2
    exit 1
}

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

# --- install into the root A, as a player would with a chosen folder
cp "$setup" "$base/setup.exe"
a="$base/VELK/velk_launcher"
a_win="$base_win\\VELK\\velk_launcher"
"$wine" "$base_win\\setup.exe" /S "/D=$a_win" || fail "the installer failed for $a_win"

diff -r "$deploy/velk_launcher/$version" "$a/$version" || fail "the installed version folder differs from the deploy folder"
expect_file "$a/uninstall.exe"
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

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages of $version: zip, installer and uninstaller as expected"
