#!/bin/sh
# Peak resident memory of orbisk-cli moving one large picture: import and get,
# plain and encrypted, against the S3 server named by S3_ENDPOINT_HTTP (see
# scripts/local-s3.sh). With a reference binary (an older build) the same
# steps run with it too, in this same run, and each step ends with a
# "RATIO step X" line: our peak / the reference's peak.
#
#   bench/transfer_memory.sh build/bin/orbisk-cli [REFERENCE_CLI]
#
# ORBISK_BENCH_MIB sets the picture size (default 1024). The picture, the
# fetched copies and the buckets are removed at the end. Each binary stores
# the picture twice (plain and encrypted), and the gateway frees deleted
# objects only hours later: the local server's 4 GiB store takes one binary's
# run at 1024 MiB, so compare the two at 1024 on fresh servers one after the
# other (the reference as the only argument the second time), or at 512 in
# one run.
set -eu

cli=${1:?usage: transfer_memory.sh CLI [REFERENCE_CLI]}
ref=${2:-}
mib=${ORBISK_BENCH_MIB:-1024}
: "${S3_ENDPOINT_HTTP:?start the local S3 server first (scripts/local-s3.sh)}"
: "${S3_ACCESS_KEY:?}" "${S3_SECRET_KEY:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/orbisk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
picture=$work/picture.jpg
# A JPEG start, so that nothing refuses it as not being a picture.
{ printf '\377\330\377\340'; head -c $((mib * 1024 * 1024 - 4)) /dev/urandom; } >"$picture"
printf 'bench passphrase\n' >"$work/pass.txt"

# run LABEL BIN ARGS...: runs one step and prints "LABEL KiB seconds".
run() {
  label=$1
  shift
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "$label failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  fi
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  echo "$label $kib $secs"
}

# steps NAME BIN: every step with one binary, in a bucket and settings of its own.
steps() {
  name=$1
  bin=$2
  home=$work/home-$name
  mkdir -p "$home"
  bucket=orbisk-bench-$name-$$
  export XDG_CONFIG_HOME=$home ORBISK_SECRETS=file  # throwaway settings stay out of your keyring
  for kv in "accessId $S3_ACCESS_KEY" "secretKey $S3_SECRET_KEY" "bucketName $bucket" \
            "combinebucketname 0" "endpoint $S3_ENDPOINT_HTTP"; do
    # shellcheck disable=SC2086
    "$bin" config set $kv >/dev/null
  done
  "$bin" mkdir Root >/dev/null
  cp "$picture" "$work/plain.jpg"
  run import-plain "$bin" import Root "$work/plain.jpg"
  mv "$work/plain.jpg" "$work/secret.jpg"
  run import-encrypted "$bin" import Root "$work/secret.jpg" --passphrase-file "$work/pass.txt"
  rm -f "$work/secret.jpg"
  for kind in plain secret; do
    label=get-$kind
    [ "$kind" = secret ] && label=get-encrypted
    run "$label" "$bin" get "Root/$kind.jpg" "$work/fetched.jpg" --passphrase-file "$work/pass.txt"
    cmp -s "$picture" "$work/fetched.jpg" || { echo "$label: fetched bytes differ" >&2; exit 1; }
    rm -f "$work/fetched.jpg"
  done
  "$bin" destroy --yes >/dev/null
}

echo "picture: $mib MiB; columns: step, peak resident KiB, wall clock"
steps ours "$cli" >"$work/ours.txt"
sed 's/^/ours      /' "$work/ours.txt"
if [ -n "$ref" ]; then
  steps reference "$ref" >"$work/ref.txt"
  sed 's/^/reference /' "$work/ref.txt"
  # One RATIO line a step: ours / reference.
  paste -d' ' "$work/ours.txt" "$work/ref.txt" |
    awk '{ printf "RATIO %s %.4f\n", $1, $2 / $5 }'
fi
