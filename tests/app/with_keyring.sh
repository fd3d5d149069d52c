#!/bin/sh
# Runs a test program on a session bus of its own with an unlocked Secret Service, whose keyring
# lives in a temporary home that goes with it.
set -eu
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
dbus-run-session -- sh -c 'printf velk | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
    VELK_TEST_SECRET_SERVICE=1 "$@"' sh "$@"
