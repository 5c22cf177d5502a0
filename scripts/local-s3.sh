#!/usr/bin/env bash
# A throwaway S3 server on loopback: one Ceph monitor, one in-memory OSD and
# a RADOS Gateway serving http and https, for the tests and for trying the
# program without an account.
#
#   scripts/local-s3.sh start   prints S3_ENDPOINT, S3_ENDPOINT_HTTP,
#                               S3_ACCESS_KEY, S3_SECRET_KEY and S3_CA_FILE as
#                               shell assignments on stdout, nothing else
#   scripts/local-s3.sh stop    stops the daemons it started, removes its state
#   scripts/local-s3.sh status  exit status 0 when one is running and answers
#
# The state lives in $ORBISK_S3_STATE (default /tmp/orbisk-s3); give each
# instance its own directory to run several side by side. `start` on a running
# instance prints that instance's assignments again.
set -euo pipefail

STATE="${ORBISK_S3_STATE:-/tmp/orbisk-s3}"
STATE="${STATE%/}"
MARK="orbisk local s3 state"
ACCESS_KEY="ORBISKLOCALACCESS01"
SECRET_KEY="orbisk-local-secret-key-for-tests-only"

say() { echo "local-s3: $*" >&2; }
die() { say "$*"; exit 1; }

# Everything a daemon or tool prints goes to the log, never to our stdout:
# `eval "$(local-s3.sh start)"` would otherwise read daemon chatter, and a
# daemon holding the pipe open would make that command substitution hang.
run_logged() { "$@" >>"$STATE/log/tools.log" 2>&1 </dev/null 9>&-; }

install_missing() {
  local pkgs=(radosgw ceph-mon ceph-osd ceph-common openssl curl) missing=() p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Listening TCP ports on any address, from /proc so that no extra tool is
# needed on a minimal machine.
listening_ports() {
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk 'NR > 1 && $4 == "0A" { split($2, a, ":"); print a[2] }' |
    while read -r hex; do echo $((16#$hex)); done | sort -un
}

# Ports below the kernel's ephemeral range, so that an outgoing connection
# cannot take one between our choice and the daemon's bind.
pick_ports() {
  local n=$1 used chosen=() p tries=0
  used=" $(listening_ports | tr '\n' ' ') "
  while [ ${#chosen[@]} -lt "$n" ]; do
    tries=$((tries + 1))
    [ $tries -gt 500 ] && die "no free port found"
    p=$((20000 + RANDOM % 12000))
    case "$used" in *" $p "*) continue ;; esac
    case " ${chosen[*]} " in *" $p "*) continue ;; esac
    chosen+=("$p")
  done
  echo "${chosen[@]}"
}

# A recorded PID still counts as ours only when that process is the daemon we
# started with our own config file; a reused PID belongs to someone else.
pid_is_ours() {
  local pid=$1 daemon=$2 cmd
  [ -r "/proc/$pid/cmdline" ] || return 1
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  case "$cmd" in
    *"$daemon"*" $STATE/ceph.conf "*) return 0 ;;
  esac
  return 1
}

start_daemon() {
  local name=$1; shift
  # setsid: the daemon must not die with the caller's terminal or process group.
  # Fd 9 is our lock: a daemon inheriting it would hold the lock forever.
  setsid "$@" -f -c "$STATE/ceph.conf" >>"$STATE/log/$name.out" 2>&1 </dev/null 9>&- &
  echo $! >"$STATE/pids/$name"
}

ceph_cli() { timeout 30 ceph -c "$STATE/ceph.conf" --connect-timeout 10 "$@"; }

# A client that talks to a monitor that has just formed its quorum sometimes
# sends its command before it has learnt the cluster id and gets EPERM
# ("problem getting command descriptions"); the commands we repeat are
# idempotent, so trying again is safe.
retry() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    "$@" && return 0
    daemons_alive || return 1
    sleep 0.3
  done
  return 1
}

print_env() { cat "$STATE/env"; }

# The state, logs included, goes away with a failed start; keep the last lines
# where a CI log shows them.
show_logs() {
  local f
  for f in "$STATE"/log/*; do
    [ -s "$f" ] || continue
    echo "--- $f" >&2
    tail -n 15 "$f" >&2
  done
}

gateway_answers() {
  local http https
  http=$(sed -n 's/^S3_ENDPOINT_HTTP=//p' "$STATE/env" 2>/dev/null) || return 1
  https=$(sed -n 's/^S3_ENDPOINT=//p' "$STATE/env" 2>/dev/null) || return 1
  [ -n "$http" ] && [ -n "$https" ] || return 1
  curl -s --noproxy "*" -o /dev/null --max-time 5 "$http/" || return 1
  curl -s --noproxy "*" -o /dev/null --max-time 5 --cacert "$STATE/ca.pem" "$https/" || return 1
}

is_running() {
  [ -f "$STATE/.orbisk-s3" ] && [ -f "$STATE/env" ] || return 1
  local d pid
  for d in mon osd rgw; do
    pid=$(cat "$STATE/pids/$d" 2>/dev/null) || return 1
    pid_is_ours "$pid" "$(daemon_binary $d)" || return 1
  done
  gateway_answers
}

daemon_binary() {
  case $1 in mon) echo ceph-mon ;; osd) echo ceph-osd ;; rgw) echo radosgw ;; esac
}

stop_daemon() {
  local d=$1 pid bin i
  pid=$(cat "$STATE/pids/$d" 2>/dev/null) || return 0
  bin=$(daemon_binary "$d")
  pid_is_ours "$pid" "$bin" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    pid_is_ours "$pid" "$bin" || return 0
    sleep 0.1
  done
  say "$d did not stop; killing it"
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 50); do
    pid_is_ours "$pid" "$bin" || return 0
    sleep 0.1
  done
}

stop_instance() {
  [ -e "$STATE" ] || return 0
  if [ ! -f "$STATE/.orbisk-s3" ] || [ "$(cat "$STATE/.orbisk-s3")" != "$MARK" ]; then
    die "$STATE exists but is not a local S3 state directory; not touching it"
  fi
  local d
  # One at a time, gateway first, monitor last: an OSD that loses its monitor
  # first waits seconds for it before exiting.
  for d in rgw osd mon; do
    stop_daemon "$d"
  done
  rm -rf -- "$STATE"
}

make_certificates() {
  local c="$STATE/tls"
  mkdir -p "$c"
  run_logged openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=Orbisk local test CA" -keyout "$c/ca.key" -out "$STATE/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  run_logged openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$c/server.key" -out "$c/server.csr"
  cat >"$c/ext.cnf" <<EOF
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EOF
  run_logged openssl x509 -req -in "$c/server.csr" -CA "$STATE/ca.pem" -CAkey "$c/ca.key" \
    -CAcreateserial -days 30 -extfile "$c/ext.cnf" -out "$c/server.pem"
}

write_conf() {
  local fsid=$1 monport=$2 http=$3 https=$4
  cat >"$STATE/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = v1:127.0.0.1:$monport
public addr = 127.0.0.1
ms bind msgr2 = false
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = true
run dir = $STATE/run
admin socket = $STATE/run/\$name.asok
log file = $STATE/log/\$name.log
pid file = $STATE/run/\$name.pid
keyring = $STATE/keyring
osd objectstore = memstore
osd data = $STATE/osd/\$cluster-\$id
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd crush update on start = false
osd class update on start = false
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon data = $STATE/mon/\$cluster-\$id
paxos propose interval = 0.1
memstore device bytes = 4294967296

[client.rgw.orbisk]
rgw frontends = beast endpoint=127.0.0.1:$http ssl_endpoint=127.0.0.1:$https ssl_certificate=$STATE/tls/server.pem ssl_private_key=$STATE/tls/server.key
rgw data = $STATE/rgw
rgw enable usage log = false
rgw gc processor period = 60
EOF
}

# False, naming the daemon, when one we started has died meanwhile (a port
# taken between our choice and its bind, a bad config): waiting on is futile.
daemons_alive() {
  local f d
  for f in "$STATE"/pids/*; do
    [ -e "$f" ] || continue
    d=$(basename "$f")
    pid_is_ours "$(cat "$f")" "$(daemon_binary "$d")" || { say "$d has exited"; return 1; }
  done
}

wait_for() {
  local what=$1 secs=$2; shift 2
  local deadline=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    daemons_alive || return 1
    [ $SECONDS -ge $deadline ] && { say "timed out waiting for $what"; return 1; }
    sleep 0.2
  done
}

rgw_admin() { timeout 60 radosgw-admin -c "$STATE/ceph.conf" -n client.rgw.orbisk "$@"; }

# An attempt that timed out may still have made the user; that counts.
create_user() {
  run_logged rgw_admin user info --uid orbisk && return 0
  run_logged rgw_admin user create --uid orbisk --display-name "Orbisk tests" \
    --access-key "$ACCESS_KEY" --secret-key "$SECRET_KEY"
}

osd_is_up() { ceph_cli osd dump 2>/dev/null | grep -q '^osd\.0 up'; }

start_instance() {
  install_missing
  mkdir -p "$STATE"
  chmod 700 "$STATE"
  echo "$MARK" >"$STATE/.orbisk-s3"
  mkdir -p "$STATE/run" "$STATE/log" "$STATE/pids" "$STATE/mon/ceph-a" "$STATE/osd/ceph-0" "$STATE/rgw"

  local fsid osd_uuid monport http https
  fsid=$(cat /proc/sys/kernel/random/uuid)
  osd_uuid=$(cat /proc/sys/kernel/random/uuid)
  read -r monport http https <<<"$(pick_ports 3)"

  make_certificates
  write_conf "$fsid" "$monport" "$http" "$https"

  say "monitor on 127.0.0.1:$monport"
  run_logged ceph-authtool --create-keyring "$STATE/keyring" --gen-key -n mon. --cap mon 'allow *'
  run_logged monmaptool --create --fsid "$fsid" --addv a "[v1:127.0.0.1:$monport]" "$STATE/monmap"
  run_logged ceph-mon -c "$STATE/ceph.conf" --mkfs -i a --monmap "$STATE/monmap" --keyring "$STATE/keyring"
  start_daemon mon ceph-mon -i a
  wait_for "the monitor" 60 ceph_cli mon stat

  # A fresh OSD that registers itself races the monitor ("wrong fsid"); with
  # the automatic updates off and the CRUSH entry made here it starts cleanly.
  say "object store"
  retry run_logged ceph_cli osd new "$osd_uuid" 0
  run_logged ceph-osd -c "$STATE/ceph.conf" -i 0 --mkfs --osd-uuid "$osd_uuid"
  retry run_logged ceph_cli osd crush add osd.0 1.0 root=default host=localhost
  start_daemon osd ceph-osd -i 0
  wait_for "the OSD" 60 osd_is_up

  say "S3 user"
  retry create_user || die "could not create the S3 user"

  say "gateway on http 127.0.0.1:$http, https 127.0.0.1:$https"
  start_daemon rgw radosgw -n client.rgw.orbisk
  cat >"$STATE/env" <<EOF
S3_ENDPOINT=https://127.0.0.1:$https
S3_ENDPOINT_HTTP=http://127.0.0.1:$http
S3_ACCESS_KEY=$ACCESS_KEY
S3_SECRET_KEY=$SECRET_KEY
S3_CA_FILE=$STATE/ca.pem
EOF
  wait_for "the gateway" 90 gateway_answers
}

cmd=${1:-}
case "$cmd" in
  start)
    mkdir -p "$(dirname "$STATE")"
    exec 9>"$STATE.lock"
    flock 9
    if is_running; then
      print_env
      exit 0
    fi
    if [ -e "$STATE" ]; then
      say "clearing a stale instance in $STATE"
      stop_instance
    fi
    # A failed start leaves nothing behind: no daemons, no state. It is tried
    # once more with fresh ports, in case another program took one of ours
    # between our choice and the daemon's bind.
    trap 'stop_instance || true' EXIT
    for attempt in 1 2; do
      set +e
      (set -e; start_instance)
      rc=$?
      set -e
      [ $rc -eq 0 ] && break
      say "start failed (attempt $attempt)"
      show_logs
      stop_instance
      [ "$attempt" -eq 2 ] && exit 1
    done
    trap - EXIT
    say "ready"
    print_env
    ;;
  stop)
    mkdir -p "$(dirname "$STATE")"
    exec 9>"$STATE.lock"
    flock 9
    stop_instance
    ;;
  status)
    is_running
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
