#!/usr/bin/env bash
# Takes a screenshot of Orbisk previewing a picture, without a desktop:
#
#   scripts/screenshot.sh OUT.png
#
# Starts the local S3 server when none is running (and stops it again), fills
# a fresh bucket with a small demo repository through orbisk-cli (one folder,
# two pictures, stored encrypted), starts the program against it on a virtual
# X screen, waits until the window's caption names the previewed picture and
# saves the window as PNG. Settings live in a temporary directory; yours are
# not touched.
#
#   ORBISK_BUILD_DIR   the build tree holding bin/orbisk and bin/orbisk-cli
#                      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ORBISK_BUILD_DIR:-build}"
say() { echo "screenshot: $*" >&2; }
die() { say "$*"; exit 1; }

# ---- On the virtual screen ---------------------------------------------------
if [ "${1:-}" = "--on-screen" ]; then
  out=$2
  "$build/bin/orbisk" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  # The caption turns to "Orbisk: [ENC] name" when the preview has drawn the
  # picture, so that is the moment to take the picture of the window.
  window=""
  for _ in $(seq 1 300); do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/"Orbisk: / { print $1; exit }') || true
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || die "the program exited"
    sleep 0.2
  done
  [ -n "$window" ] || die "no picture was previewed within a minute"
  sleep 1  # the frame reaches the screen after the caption changes
  import -window "$window" "$out"
  exit 0
fi

# ---- Setting up ---------------------------------------------------------------
[ $# -eq 1 ] || { echo "usage: scripts/screenshot.sh OUT.png" >&2; exit 2; }
out=$(realpath -m "$1")
for tool in xvfb-run xwininfo import; do
  command -v "$tool" >/dev/null || die "$tool is missing (source scripts/deps.sh; orbisk_install_deps)"
done
if [ ! -x "$build/bin/orbisk" ] || [ ! -x "$build/bin/orbisk-cli" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target orbisk orbisk-cli
fi
cli="$(realpath "$build/bin/orbisk-cli")"
"$cli" --help 2>&1 | grep -q '^ *import' || die "this orbisk-cli cannot import pictures yet"

work=$(mktemp -d /tmp/orbisk-shot.XXXXXX)
started=""
bucket="orbisk-shot-$$-$RANDOM"
cleanup() {
  if [ -f "$work/config/Quennel/PIXMOOR.conf" ]; then
    XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="${S3_CA_FILE:-}" "$cli" destroy --yes >/dev/null 2>&1 || true
  fi
  [ -n "$started" ] && scripts/local-s3.sh stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/local-s3.sh status >/dev/null 2>&1 || started=1
eval "$(scripts/local-s3.sh start)"

mkdir -m 700 -p "$work/config/Quennel"
cat >"$work/config/Quennel/PIXMOOR.conf" <<EOF
[PIXMOOR]
accessId=$S3_ACCESS_KEY
secretKey=$S3_SECRET_KEY
bucketName=$bucket
combinebucketname=0
endpoint=$S3_ENDPOINT
verifyTls=1
encryptionKey=demo passphrase
rememberKey=1
encryptNames=1
encryptMeta=1
EOF
chmod 600 "$work/config/Quennel/PIXMOOR.conf"
export XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$S3_CA_FILE" ORBISK_SECRETS=file  # not into your keyring

# The program would create the bucket itself on its first listing; orbisk-cli
# expects one, so it is made here.
code=$(curl -sS --cacert "$S3_CA_FILE" --aws-sigv4 "aws:amz:us-east-1:s3" \
            --user "$S3_ACCESS_KEY:$S3_SECRET_KEY" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" \
            -X PUT "$S3_ENDPOINT/$bucket" -o /dev/null -w '%{http_code}')
[ "$code" = 200 ] || die "creating bucket $bucket answered $code"

# Two pictures that look like something: an evening over hills, and a pond.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=convert
"$magick" -size 800x533 gradient:'#1d2b64'-'#f8cdda' \
  -fill '#ffe8a3' -draw 'circle 560,300 560,250' \
  -fill '#2b2d42' -draw 'polygon 0,533 0,400 160,330 300,410 470,320 640,420 800,360 800,533' \
  -quality 92 "$work/Evening hills.jpg"
"$magick" -size 640x480 gradient:'#a8e063'-'#56ab2f' \
  -fill '#3a7bd5' -draw 'ellipse 320,300 220,90 0,360' \
  -fill '#f4f4f4' -draw 'ellipse 300,280 30,12 0,360' \
  -quality 92 "$work/Pond.jpg"

"$cli" mkdir Root/Holiday >/dev/null
"$cli" import Root/Holiday "$work/Evening hills.jpg" "$work/Pond.jpg" >/dev/null

# The program opens on the top folder, Root: one picture goes there so the
# window has something to preview at once.
"$cli" import Root "$work/Evening hills.jpg" >/dev/null

say "starting the program on a virtual screen"
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-screen "$out"
say "saved $out"
