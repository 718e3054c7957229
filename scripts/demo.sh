#!/usr/bin/env bash
# The demo: builds the programs, lays out a small sample disc under demo/,
# sets it up as drive D, maps it, writes its catalogue, and opens the door
# on it (with --find): for you to use
# when this runs on a terminal, or as a short scripted visit otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages "${build_packages[@]}"
build_tree build
bin="$top/build/bin"
demo="$top/demo"
download="$demo/download"

say() { printf '\n==> %s\n' "$*"; }

# The sample disc and drive D's entry for it. What the disc is made of, and
# how drive D reaches it, is decided here alone: the files under demo/disc
# become the ISO 9660 image demo/disc.iso, which drive D reads as a CD-ROM.
make_disc() {
    fill() { head -c "$1" < <(yes "$2"); }  # $1 bytes of a repeated line
    local disc="$demo/disc"
    mkdir -p "$disc/GAMES/ARCADE" "$disc/UTILS/DISK"
    printf 'Sample CD-ROM for the download door.\r\nAsk for any file listed in CDROM.MAP.\r\n' >"$disc/README.TXT"
    printf 'GAMES    Board and arcade games\r\nUTILS    Disk utilities\r\n' >"$disc/INDEX.TXT"
    printf 'Welcome, caller.\r\n' >"$disc/welcome.txt"   # a lower-case name: the image records WELCOME.TXT
    # A real zip carrying its own description, made with Python's zipfile.
    python3 - "$disc/GAMES/CHESS.ZIP" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("FILE_ID.DIZ", "Chess 3.1 - play the PC at chess\r\nOpening book of 25,000 lines\r\n")
    z.writestr("CHESS.EXE", "CHESS OPENING BOOK\n" * 1300)
PY
    # The directory's descriptions, as a BBS keeps them: continuation lines begin with blanks or |.
    printf 'TETRIS.ZIP  Falling blocks, the classic
            | for any PC with a colour screen
' >"$disc/GAMES/FILES.BBS"
    printf 'ZIPPER.EXE Packs files to save disk space
' >"$disc/UTILS/DESCRIPT.ION"
    fill 4000 'TETRIS' >"$disc/GAMES/TETRIS.ZIP"
    fill 12000 'PAC' >"$disc/GAMES/ARCADE/PACMAN.ZIP"
    fill 3000 'ZIP' >"$disc/UTILS/ZIPPER.EXE"
    fill 7000 'DEFRAG' >"$disc/UTILS/DISK/DEFRAG.EXE"
    xorriso -as mkisofs -quiet -V SHELF_DEMO -o "$demo/disc.iso" "$disc" 2>"$demo/xorriso.log" \
        || { cat "$demo/xorriso.log"; exit 1; }
    rm -f "$demo/xorriso.log"
    ln -s ../disc.iso "$demo/dosdevices/d:"
}

# Shows console output as a screen would: a carriage return goes back to the
# start of the line, so later text covers what was there. Given answers
# (separated by |), puts each under its prompt, as a caller's terminal echoes it.
render() {
    awk -v answers="${1-}" 'BEGIN { split(answers, ans, "|"); k = 1 }
         { sub(/\r$/, ""); n = split($0, seg, "\r"); out = "";
           for (i = 1; i <= n; i++) out = seg[i] substr(out, length(seg[i]) + 1);
           print out
           if (answers != "" && out ~ /^------------ Enter/) print ans[k++] }'
}

rm -rf "$demo"
mkdir -p "$demo/dosdevices" "$download"
make_disc
cd "$demo"

# cdrom.cfg holds at most 99 characters of path.
if [ ${#download} -gt 99 ]; then
    echo "The download directory $download is longer than 99 characters; move the checkout to a shorter path."
    exit 1
fi

say "Setup: shelfconf, answered with drive d and the download directory $download"
printf 'd\n%s\n' "$download" | "$bin/shelfconf" | render
echo "cdrom.cfg now holds: $(cat cdrom.cfg)"

say "Mapping the disc: shelfscan"
"$bin/shelfscan" | render
echo "CDROM.MAP:"
render <CDROM.MAP | sed 's/^/    /'

say "The catalogue: shelflist writes DESCRIPT.ZIP into the download directory"
"$bin/shelflist" | render
echo "DESCRIPT.TXT inside it, as a caller reads it after downloading DESCRIPT.ZIP:"
unzip -p "$download/DESCRIPT.ZIP" DESCRIPT.TXT | render | sed 's/^/    /'

if [ -t 0 ]; then
    say "The door: shelfpull --find. Ask for a file such as chess.zip or defrag.exe, a pattern such as *.zip,"
    echo "    or a name with its directory such as utils\\disk\\defrag.exe; an empty line leaves."
    "$bin/shelfpull" --find || true
else
    say "The door: shelfpull --find, with a caller asking for *.zip, chess.zip, utils\\disk\\defrag.exe, then nothere.zip, then leaving"
    printf '*.zip\r\nchess.zip\r\nutils\\disk\\defrag.exe\r\nnothere.zip\r\n\r\n' | "$bin/shelfpull" --find |
        render '*.zip|chess.zip|utils\\disk\\defrag.exe|nothere.zip|'
fi

say "Afterwards"
echo "Download directory: $download"
ls -l "$download" | sed 's/^/    /'
echo "Listings: $download/FILES.BBS (plain) and $download/FILES.CBS (ANSI colours)"
echo "FILES.BBS:"
render <"$download/FILES.BBS" | sed 's/^/    /'
