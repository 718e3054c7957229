#!/usr/bin/env bash
# Builds the Debian package: a release tree in build-package/, then cpack.
# The .deb lands in build-package/ and its path is printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}"
build_tree build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
(cd "$top/build-package" && cpack -G DEB >/dev/null 2>&1) || { echo "cpack failed: run it in build-package/ to see why"; exit 1; }
ls "$top"/build-package/shelf_*.deb
