#!/usr/bin/env bash
# Builds the Debian package: a release tree in build-package/, then cpack.
# The .deb lands in build-package/ and its path is printed, then what
# lintian finds in it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}"
build_tree build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
(cd "$top/build-package" && cpack -G DEB >/dev/null 2>&1) || { echo "cpack failed: run it in build-package/ to see why"; exit 1; }
deb=$(ls "$top"/build-package/shelf_*.deb)
echo "$deb"
# What Debian's own checker says of it: nothing, when all is well.
if command -v lintian >/dev/null; then
    lintian --info --pedantic "$deb" 2>/dev/null || true
fi
