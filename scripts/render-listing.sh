#!/usr/bin/env bash
# Renders the FILES.CBS that a real door visit leaves (two files fetched) as
# docs/files-cbs.png, the picture of what callers see in the listing.
# SHELF_BIN names the directory with the three programs (default: build/bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages ansilove
bin=${SHELF_BIN:-$top/build/bin}
if [ ! -x "$bin/shelfpull" ]; then
    need_packages "${build_packages[@]}"
    build_tree build
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A small disc as drive D, and the download directory dl/ beside it.
mkdir -p "$work/disc/GAMES" "$work/disc/PICTURES" "$work/dl" "$work/dosdevices"
ln -s ../disc "$work/dosdevices/d:"
head -c 48213 /dev/zero >"$work/disc/GAMES/CHESS.ZIP"
head -c 1207552 /dev/zero >"$work/disc/PICTURES/STARMAP.GIF"
cd "$work"
printf 'd\ndl\n' | "$bin/shelfconf" >/dev/null
"$bin/shelfscan" >/dev/null
printf 'chess.zip\rstarmap.gif\r\r' | "$bin/shelfpull" >door.txt
if [ "$(grep -c 'Transferred CDROM file' dl/FILES.CBS)" != 2 ]; then
    echo "The door did not list both files; it said:"
    tr -d '\r' <door.txt
    exit 1
fi

# ansilove picks the format by the name's ending.
cp dl/FILES.CBS files.ans
mkdir -p "$top/docs"
ansilove -q -c 80 -o "$top/docs/files-cbs.png" files.ans
echo "Wrote docs/files-cbs.png"
