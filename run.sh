#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orbisk. Without an account in
# the settings it starts a local S3 server and runs the program against it,
# with a settings file of its own so your real settings are never touched.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
orbisk_install_deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x scripts/run-program.sh ]; then
  exec scripts/run-program.sh "$@"
fi
exec build/bin/orbisk-cli --help
