#!/usr/bin/env bash
# Runs a command next to a GNOME keyring of its own, in a private D-Bus
# session, so the tests of the keyring never touch the user's:
#
#   scripts/with-keyring.sh [--locked | --no-service] COMMAND [ARG...]
#
#   (no option)   the secret service runs with an unlocked login keyring
#   --locked      the secret service runs, but has no unlocked keyring and
#                 cannot show a password prompt: every store is refused
#   --no-service  the session bus runs, with no secret service on it
#
# The private bus starts nothing by itself (it has no service directories),
# so neither the desktop's keyring nor its password prompt can appear in
# there. The keyring files live in a temporary directory that goes
# afterwards. The exit status is the command's.
set -euo pipefail

say() { echo "with-keyring: $*" >&2; }

if [ "${1:-}" = "--in-session" ]; then
  mode=$2
  shift 2
  daemon=""
  if [ "$mode" != none ]; then
    if [ "$mode" = unlocked ]; then
      # --unlock reads the login keyring's password from standard input and
      # creates that keyring on the first start.
      printf 'orbisk-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    else
      gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 </dev/null &
    fi
    daemon=$!
    # Tests of a keyring that stops answering stop this process.
    export KEYRING_DAEMON_PID=$daemon
    trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
    # The command must find the service in place, not race its start.
    for _ in $(seq 100); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
           org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
           grep -q 'boolean true'; then
        break
      fi
      kill -0 "$daemon" 2>/dev/null || { say "the keyring daemon did not start"; exit 1; }
      sleep 0.05
    done
  fi
  status=0
  "$@" || status=$?
  exit "$status"
fi

mode=unlocked
case "${1:-}" in
  --locked) mode=locked; shift ;;
  --no-service) mode=none; shift ;;
esac
[ $# -gt 0 ] || { say "usage: $0 [--locked | --no-service] COMMAND [ARG...]"; exit 2; }
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/deps.sh installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/orbisk-keyring.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/run" "$work/data"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# The desktop's variables would lead the keyring library to the desktop's
# own wallet or prompt; the keyring's files go to the temporary directory.
status=0
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    -u DISPLAY -u WAYLAND_DISPLAY \
    XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" \
    dbus-run-session --config-file="$work/bus.conf" -- "$0" --in-session "$mode" "$@" || status=$?
exit "$status"
