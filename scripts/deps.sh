#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# only those that are missing. Sourced by run.sh and test.sh.
set -euo pipefail

ORBISK_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libssl-dev libjpeg-dev libpng-dev qt6-base-dev qt6-svg-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils imagemagick desktop-file-utils dpkg-dev file
  radosgw ceph-mon ceph-osd ceph-common openssl curl
  qtkeychain-qt6-dev gnome-keyring dbus libsecret-tools
)

orbisk_install_deps() {
  local missing=()
  for p in "${ORBISK_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
