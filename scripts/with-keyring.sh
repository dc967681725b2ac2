#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has an unlocked
# gnome-keyring (Secret Service), with keyrings in a temporary folder.
set -euo pipefail

if [ "${QUILLMERE_IN_KEYRING_SESSION:-}" != "1" ]; then
  export QUILLMERE_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

keyring_home=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data"
export XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the password of the login keyring from stdin and creates it.
eval "$(printf 'quillmere-tests' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
unset XDG_DATA_HOME

"$@"
