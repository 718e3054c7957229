#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}"
build_tree build
(cd "$top/build" && ctest --output-on-failure -j "$(nproc)")

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. A
# report goes to standard error, which every test requires to stay empty,
# and its exit status fails the run.
build_tree build-asan -DSHELF_SANITIZE=ON
(cd "$top/build-asan" && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$(nproc)")

# Each fuzz target for a minute.
"$top/scripts/fuzz.sh"
