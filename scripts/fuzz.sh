#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one, all at once, for a
# bounded time from its seeds in fuzz/corpus/. Any crash, leak or hang fails.
# FUZZ_TIME=seconds changes the time per target (default 60), FUZZ_BUILD the
# build directory (default build-fuzz).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}" clang libclang-rt-14-dev
build=${FUZZ_BUILD:-build-fuzz}
CC=clang CXX=clang++ build_tree "$build" -DSHELF_FUZZ=ON -DSHELF_SANITIZE=ON -DBUILD_TESTING=OFF

out="$top/$build/runs"
rm -rf "$out"
mkdir -p "$out"
pids=()
names=()
for exe in "$top/$build"/fuzz/fuzz_*; do
    t=$(basename "$exe")
    seeds="$top/fuzz/corpus/${t#fuzz_}"
    mkdir -p "$out/$t.corpus"
    # New inputs go to the scratch corpus; the seeds in the tree stay as they are.
    (cd "$out" && "$exe" -max_total_time="${FUZZ_TIME:-60}" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/$t." "$out/$t.corpus" "$seeds" >"$out/$t.log" 2>&1) &
    pids+=($!)
    names+=("$t")
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${names[$i]}: ok"
    else
        echo "fuzz ${names[$i]}: FAILED (log: $out/${names[$i]}.log)"
        tail -n 30 "$out/${names[$i]}.log"
        failed=1
    fi
done
exit $failed
