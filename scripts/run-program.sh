#!/usr/bin/env bash
# Starts Orbisk (run.sh calls this after building).
#
# With an S3 account in your settings the program simply starts. Without one
# it starts a local S3 server (scripts/local-s3.sh) and runs the program
# against it with a settings file of its own, in a private directory kept for
# this demo; your own settings are never read for it nor written.
#
#   ORBISK_DEMO_HOME   where the demo keeps its settings
#                      (default ~/.cache/orbisk-demo)
#   ORBISK_BUILD_DIR   the build tree holding bin/orbisk (default build)
set -euo pipefail
# Absolute, and relative to where the user started us: the program ignores a
# relative XDG_CONFIG_HOME and would fall back to the user's own settings,
# which the demo must never use or write.
demo_home=$(realpath -m "${ORBISK_DEMO_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/orbisk-demo}")
cd "$(dirname "$0")/.."

bin="${ORBISK_BUILD_DIR:-build}/bin/orbisk"
[ -x "$bin" ] || { echo "run-program: $bin is missing; build first (./run.sh does)" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-program: no display to show the window on." >&2
  echo "  scripts/screenshot.sh OUT.png shows the program on a virtual screen instead." >&2
  exit 1
fi

# True when the settings file holds an access id and a secret key (the
# program asks for a missing bucket name itself).
has_account() {
  [ -f "$1" ] || return 1
  awk '
    /^[[:space:]]*\[/ { inside = ($0 ~ /^[[:space:]]*\[PIXMOOR\]/); next }
    inside && /=/ {
      name = substr($0, 1, index($0, "=") - 1); value = substr($0, index($0, "=") + 1)
      gsub(/^[[:space:]]+|[[:space:]]+$/, "", name); gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
      if (value != "") have[name] = 1
    }
    END { exit !(have["accessId"] && have["secretKey"]) }' "$1"
}

# The program ignores a relative XDG_CONFIG_HOME (it would move with the
# working directory), so the check must too.
config_home="$HOME/.config"
case "${XDG_CONFIG_HOME:-}" in /*) config_home=$XDG_CONFIG_HOME ;; esac
user_settings="$config_home/Quennel/PIXMOOR.conf"
if has_account "$user_settings"; then
  exec "$bin" "$@"
fi

# Settings for the local server. Values the demo does not own (encryption and
# the like, changed in the program's dialogs) survive from the last run; the
# server's address changes with every start, so the account lines are new.
write_demo_settings() {
  local file=$1 endpoint=$2 access=$3 secret=$4 tmp
  mkdir -p "$(dirname "$file")"
  chmod 700 "$(dirname "$file")"
  tmp=$(mktemp "$file.XXXXXX")
  {
    echo "[PIXMOOR]"
    if [ -f "$file" ]; then
      grep -v -E '^[[:space:]]*(\[|accessId|secretKey|bucketName|combinebucketname|endpoint|verifyTls)[[:space:]]*(=|[^=]*$)' "$file" || true
    fi
    echo "accessId=$access"
    echo "secretKey=$secret"
    echo "bucketName=orbisk-demo"
    echo "combinebucketname=0"
    echo "endpoint=$endpoint"
    echo "verifyTls=1"
  } >"$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$file"
}

echo "run-program: no S3 account in $user_settings; starting a local S3 server for a demo" >&2
eval "$(scripts/local-s3.sh start)"
[ "$demo_home/Quennel/PIXMOOR.conf" != "$user_settings" ] ||
  { echo "run-program: ORBISK_DEMO_HOME is your own settings directory" >&2; exit 1; }
write_demo_settings "$demo_home/Quennel/PIXMOOR.conf" "$S3_ENDPOINT" "$S3_ACCESS_KEY" "$S3_SECRET_KEY"
echo "run-program: demo settings in $demo_home; the local server keeps running afterwards" \
     "(stop it with scripts/local-s3.sh stop)" >&2
# The server's certificate is signed by the test authority the script made;
# the program trusts it through OpenSSL's usual variable, only for this run.
# Its secrets stay in the demo's settings file, out of your keyring.
ORBISK_SECRETS=file XDG_CONFIG_HOME="$demo_home" SSL_CERT_FILE="$S3_CA_FILE" exec "$bin" "$@"
