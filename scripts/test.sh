#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}"
build_tree build
cd "$top/build" && ctest --output-on-failure -j "$(nproc)"
