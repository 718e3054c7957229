#!/usr/bin/env bash
# Times the programs against the tools a sysop would otherwise use, on the
# same bytes in the same run, and prints one table of medians and ratios.
#
#   bench/run.sh [--small] [--bin DIR] [--cache DIR] [--runs N]
#
# --small (or SHELF_BENCH_SMALL=1) uses tiny fixtures: it only shows that
# everything runs. --bin skips the Release build and uses the programs in DIR.
# Fixtures are made once under the cache directory and reused.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

small=${SHELF_BENCH_SMALL:-0}
bin=""
cache=""
runs=""
while [ $# -gt 0 ]; do
    case $1 in
        --small) small=1 ;;
        --bin) bin=$2; shift ;;
        --cache) cache=$2; shift ;;
        --runs) runs=$2; shift ;;
        *) echo "unknown option: $1"; exit 2 ;;
    esac
    shift
done

if [ "$small" = 1 ]; then
    file_mib=1 map_dirs=50 files_l1=5 subdirs=4 tree_dirs=5 wide_dirs=10 wide_files=100 flat_files=500
    root_records=50000 ten_files=2000 alias_names=2000 long_names=2000 lower_records=20000
    shelf_discs=20 scan_discs=10 big_discs=1000
    many_files=200 full_dl=2000 hole_bytes=3000000
    cat_discs=4
    : "${runs:=2}" "${cache:=/tmp/shelf-bench-small}"
else
    # 5,000 groups of 199 names: a million lines. 100 first-level
    # directories of 50 files and 9 subdirectories of 50: 50,000 files.
    # An image of 200 directories of 1,000 files: 200,000 files. A flat
    # directory of 50,000.
    # A root of 5,000,000 records (244 MB), ten directories of 44,000
    # (2 MB each), a host directory of 200,000 long names. A visit of 2,000
    # requests for files of 4 KiB; a download directory that holds 20,000 files.
    file_mib=256 map_dirs=5000 files_l1=50 subdirs=9 tree_dirs=100 wide_dirs=200 wide_files=1000 flat_files=50000
    root_records=5000000 ten_files=44000 alias_names=200000 many_files=2000 full_dl=20000
    # Five files of 300 MB that lie in a hole of a sparse image, for a
    # download disk of 256 MiB.
    hole_bytes=300000000
    # A crafted level-3 root of 200,000 long names (12 MB) and a relaxed
    # root of 2,000,000 lower-case 8.3 names (97 MB).
    long_names=200000 lower_records=2000000
    # A shelf of 1,000 discs for the door, and 200 discs of 110 files each
    # for the mapper, beside one image that holds the same 200 trees.
    shelf_discs=1000 scan_discs=200 big_discs=100000
    # A shelf of 500 described discs of 2,000 files (10 directories of 200,
    # each with its FILES.BBS and a zip with FILE_ID.DIZ): 1,000,000 files
    # for the catalogue.
    cat_discs=500
    : "${runs:=11}" "${cache:=/tmp/shelf-bench}"
fi
names_per_group=199

. "$top/scripts/deps.sh"
need_packages hyperfine time xorriso genisoimage libarchive-tools strace g++ python3 unzip

if [ -z "$bin" ]; then
    need_packages "${build_packages[@]}"
    echo "Building Release in build-release ..."
    build_tree build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    bin=$top/build-release/bin
fi
bin=$(cd "$bin" && pwd)

# ---- fixtures, made once ----
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
big=$cache/disc/BIG.BIN
size=$((file_mib * 1024 * 1024))

if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != "$size" ]; then
    echo "Making a ${file_mib} MiB file ..."
    mkdir -p "$cache/disc"
    head -c "$size" /dev/urandom >"$big.tmp" && mv "$big.tmp" "$big"
    rm -f "$cache/disc.iso"
fi
if [ ! -s "$cache/disc.iso" ]; then
    echo "Making the disc image ..."
    xorriso -as mkisofs -quiet -o "$cache/disc.iso.tmp" "$cache/disc" 2>/dev/null
    mv "$cache/disc.iso.tmp" "$cache/disc.iso"
fi
# Where BIG.BIN's bytes lie in the image, for dd.
lba=$(xorriso -indev "$cache/disc.iso" -find /BIG.BIN -exec report_lba -- 2>/dev/null |
      awk -F, '/File data lba/ {gsub(/ /, "", $2); print $2; exit}')
[ -n "$lba" ] || { echo "cannot find BIG.BIN in the image"; exit 1; }

map=$cache/CDROM.MAP
if [ ! -s "$map" ] || [ "$(cat "$cache/map.lines" 2>/dev/null)" != "$map_dirs" ]; then
    echo "Making a map of $((map_dirs * (names_per_group + 1))) lines ..."
    awk -v dirs="$map_dirs" -v names="$names_per_group" 'BEGIN {
        for (d = 0; d < dirs; d++) {
            printf "*D:\\CD%03d\\SUB%04d\\\r\n", d % 200, d
            for (n = 0; n < names; n++) printf "F%03d%04d.ZIP\r\n", n, d
        }
    }' >"$map.tmp"
    mv "$map.tmp" "$map"
    echo "$map_dirs" >"$cache/map.lines"
fi

tree=$cache/tree
tree_files=$((tree_dirs * (files_l1 + subdirs * files_l1)))
if [ "$(cat "$cache/tree.files" 2>/dev/null)" != "$tree_files" ]; then
    echo "Making a tree of $tree_files files ..."
    rm -rf "$tree" && mkdir -p "$tree"
    # Mostly 8.3 names, one in ten long enough to need an alias.
    files() {
        local dir=$1 i
        for ((i = 0; i < files_l1; i++)); do
            if ((i % 10 == 9)); then echo "$dir/Long file name $i.text"; else echo "$dir/file$i.zip"; fi
        done
    }
    for ((d = 0; d < tree_dirs; d++)); do
        l1=$tree/DIR$d
        mkdir "$l1"
        files "$l1"
        for ((s = 0; s < subdirs; s++)); do
            mkdir "$l1/sub$s"
            files "$l1/sub$s"
        done
    done | tr '\n' '\0' | xargs -0 touch
    echo "$tree_files" >"$cache/tree.files"
fi

# Images of many files and of few, with the same file at the same path:
# wide.iso holds wide_dirs directories of wide_files files, few.iso only
# DIR123 with 100 files. HIT.ZIP is the file both hits fetch.
hit_dir=DIR123
if [ "$(cat "$cache/wide.files" 2>/dev/null)" != "$wide_dirs x $wide_files" ] || [ ! -s "$cache/wide.iso" ]; then
    echo "Making an image of $((wide_dirs * wide_files)) files ..."
    rm -rf "$cache/wide" "$cache/few" && mkdir -p "$cache/wide" "$cache/few/$hit_dir"
    for ((d = 0; d < wide_dirs; d++)); do
        dir=$cache/wide/$(printf 'DIR%03d' "$d")
        mkdir -p "$dir"
        for ((f = 1; f < wide_files; f++)); do printf '%s/F%04d.ZIP\0' "$dir" "$f"; done
    done | xargs -0 touch
    mkdir -p "$cache/wide/$hit_dir"
    head -c 100000 /dev/urandom >"$cache/wide/$hit_dir/HIT.ZIP"
    cp "$cache/wide/$hit_dir/HIT.ZIP" "$cache/few/$hit_dir/HIT.ZIP"
    for ((f = 1; f < 100; f++)); do : >"$cache/few/$hit_dir/$(printf 'F%04d.ZIP' "$f")"; done
    for t in wide few; do
        xorriso -as mkisofs -quiet -o "$cache/$t.iso.tmp" "$cache/$t" 2>/dev/null
        mv "$cache/$t.iso.tmp" "$cache/$t.iso"
    done
    echo "$wide_dirs x $wide_files" >"$cache/wide.files"
fi

# A flat directory of flat_files files (one name in ten long), and an image of it.
flat=$cache/flat
if [ "$(cat "$cache/flat.files" 2>/dev/null)" != "$flat_files" ] || [ ! -s "$cache/flat.iso" ]; then
    echo "Making a flat directory of $flat_files files ..."
    rm -rf "$flat" && mkdir -p "$flat"
    for ((i = 0; i < flat_files; i++)); do
        if ((i % 10 == 9)); then printf '%s/Long file name %d.text\0' "$flat" "$i"; else printf '%s/f%07d.zip\0' "$flat" "$i"; fi
    done | xargs -0 touch
    xorriso -as mkisofs -quiet -iso-level 3 -o "$cache/flat.iso.tmp" "$flat" 2>/dev/null
    mv "$cache/flat.iso.tmp" "$cache/flat.iso"
    echo "$flat_files" >"$cache/flat.files"
fi

# Images no mastering tool makes, from the tests' raw writer: a root of
# root_records files, a sparse root declaring 4 GiB, ten directories of
# ten_files files, a tiny disc (its minimum read printed by the writer).
hostile=$cache/hostile_disc
if [ ! -x "$hostile" ] || [ "$top/bench/hostile_disc.cpp" -nt "$hostile" ] || [ "$top/tests/iso_writer.h" -nt "$hostile" ]; then
    c++ -O2 -std=c++20 -I "$top/tests" "$top/bench/hostile_disc.cpp" -o "$hostile"
fi
if [ "$(cat "$cache/hostile.made" 2>/dev/null)" != "$root_records $ten_files" ]; then
    echo "Making images of a $root_records-record root, a sparse root and ten directories ..."
    "$hostile" wide "$root_records" "$cache/root.iso" >/dev/null
    "$hostile" sparse "$cache/sparse.iso"
    "$hostile" ten "$ten_files" "$cache/ten.iso"
    echo "$root_records $ten_files" >"$cache/hostile.made"
fi
tiny_min=$("$hostile" tiny "$cache/tiny.iso")
# Five files in a hole of an image, and the same five as sparse host files for cp.
hole_files=5
if [ "$(cat "$cache/holes.made" 2>/dev/null)" != "$hole_bytes" ]; then
    "$hostile" holes "$hole_files" "$hole_bytes" "$cache/holes.iso"
    rm -rf "$cache/holes" && mkdir -p "$cache/holes"
    for ((i = 0; i < hole_files; i++)); do truncate -s "$hole_bytes" "$cache/holes/H$i.BIN"; done
    echo "$hole_bytes" >"$cache/holes.made"
fi
if [ "$(cat "$cache/roots.made" 2>/dev/null)" != "$long_names $lower_records" ]; then
    echo "Making roots of $long_names long names and $lower_records lower-case names ..."
    "$hostile" long "$long_names" "$cache/long.iso" >"$cache/long.root"
    "$hostile" lower "$lower_records" "$cache/lower.iso" >"$cache/lower.root"
    echo "$long_names $lower_records" >"$cache/roots.made"
fi
# A host directory of alias_names long names, each needing an alias.
alias_dir=$cache/aliases
if [ "$(cat "$cache/alias.names" 2>/dev/null)" != "$alias_names" ]; then
    echo "Making a directory of $alias_names long names ..."
    rm -rf "$alias_dir" && mkdir -p "$alias_dir"
    for ((i = 0; i < alias_names; i++)); do printf '%s/Long file name %06d.text\0' "$alias_dir" "$i"; done | xargs -0 touch
    echo "$alias_names" >"$cache/alias.names"
fi
# many_files files of 4 KiB in one directory, with lower-case names as a
# mounted disc shows them, and a visit that asks for each once; full_dl
# empty files to fill a download directory with.
many=$cache/many
if [ "$(cat "$cache/many.files" 2>/dev/null)" != "$many_files $full_dl" ]; then
    echo "Making $many_files files of 4 KiB and a directory of $full_dl ..."
    rm -rf "$many" "$cache/full" && mkdir -p "$many/files" "$cache/full"
    for ((i = 0; i < many_files; i++)); do
        head -c 4096 /dev/urandom >"$many/files/$(printf 'm%05d.bin' "$i")"
    done
    for ((i = 0; i < full_dl; i++)); do printf '%s/K%07d.DAT\0' "$cache/full" "$i"; done | xargs -0 touch
    { printf '*D:\\\r\n*D:\\FILES\\\r\n'; for ((i = 0; i < many_files; i++)); do printf 'M%05d.BIN\r\n' "$i"; done; } >"$cache/many.map"
    { for ((i = 0; i < many_files; i++)); do printf 'm%05d.bin\r' "$i"; done; printf '\r'; } >"$cache/many.in"
    echo "$many_files $full_dl" >"$cache/many.files"
fi

# Shelves. The door's: shelf_discs names of one small image (hard links, so
# each disc has a path of its own), its hit on the middle one. The mapper's:
# scan_discs images of trees T000 ... (10 files, 4 subdirectories of 25),
# and one image that holds the same trees in its root.
shelf=$cache/shelf
hit_disc=$(printf 'DISC%04d' $((shelf_discs / 2)))
if [ "$(cat "$shelf/made" 2>/dev/null)" != "$shelf_discs $scan_discs" ]; then
    echo "Making shelves of $shelf_discs and of $scan_discs discs ..."
    rm -rf "$shelf" && mkdir -p "$shelf/one/$hit_dir" "$shelf/discs" "$shelf/trees"
    cp "$cache/few/$hit_dir/HIT.ZIP" "$shelf/one/$hit_dir/HIT.ZIP"
    for ((f = 1; f < 100; f++)); do : >"$shelf/one/$hit_dir/$(printf 'F%04d.ZIP' "$f")"; done
    xorriso -as mkisofs -quiet -o "$shelf/one.iso" "$shelf/one" 2>/dev/null
    for ((d = 0; d < shelf_discs; d++)); do
        n=$(printf 'disc%04d' "$d")
        ln "$shelf/one.iso" "$shelf/discs/$n.iso"
        echo "$n discs/$n.iso"
    done >"$shelf/all.shelf"
    echo "${hit_disc,,} discs/${hit_disc,,}.iso" >"$shelf/single.shelf"
    for ((d = 0; d < scan_discs; d++)); do
        t=$(printf 'T%03d' "$d")
        mkdir -p "$shelf/trees/$t"/SUB{0..3}
        (cd "$shelf/trees/$t" && touch F{000..009}.ZIP SUB{0..3}/G{000..024}.ZIP)
        xorriso -as mkisofs -quiet -o "$shelf/discs/${t,,}.iso" "$shelf/trees/$t" 2>/dev/null
        echo "$t discs/${t,,}.iso"
    done >"$shelf/trees.shelf"
    xorriso -as mkisofs -quiet -o "$shelf/trees.iso" "$shelf/trees" 2>/dev/null
    echo "$shelf_discs $scan_discs" >"$shelf/made"
fi

# The catalogue's shelf: cat_discs names of one described image (hard
# links), made by described_disc.py: 10 directories of 198 files of 4 KiB
# described in FILES.BBS, a zip described by its FILE_ID.DIZ, the FILES.BBS.
catalog=$cache/catalog
if [ "$(cat "$catalog/made" 2>/dev/null)" != "$cat_discs" ]; then
    echo "Making a shelf of $cat_discs described discs ..."
    rm -rf "$catalog" && mkdir -p "$catalog/discs"
    python3 "$top/bench/described_disc.py" "$catalog/tree" 10 200 4096
    xorriso -as mkisofs -quiet -o "$catalog/one.iso" "$catalog/tree" 2>/dev/null
    for ((d = 0; d < cat_discs; d++)); do
        n=$(printf 'cat%04d' "$d")
        ln "$catalog/one.iso" "$catalog/discs/$n.iso"
        echo "$n discs/$n.iso"
    done >"$catalog/all.shelf"
    echo "CAT0000 discs/cat0000.iso" >"$catalog/first.shelf"
    echo "$cat_discs" >"$catalog/made"
fi

# The door's and the mapper's working directories.
site() {  # site NAME DRIVE-TARGET MAP-FILE
    local s=$cache/site-$1
    mkdir -p "$s/dl" "$s/dosdevices"
    ln -sfn "$2" "$s/dosdevices/d:"
    printf 'D%s' "$s/dl" >"$s/cdrom.cfg"
    [ -z "$3" ] || ln -sfn "$3" "$s/CDROM.MAP"
    echo "$s"
}
printf '*D:\\\r\nBIG.BIN\r\n' >"$cache/big.map"
printf 'BIG.BIN\n\n' >"$cache/get.in"
printf 'NOSUCH.ZIP\n\n' >"$cache/miss.in"
s_dir=$(site dir "$cache/disc" "$cache/big.map")
s_iso=$(site iso "$cache/disc.iso" "$cache/big.map")
s_miss=$(site miss "$cache/disc" "$map")
s_scan=$(site scan "$tree" "")
printf '*D:\\%s\\\r\nHIT.ZIP\r\n' "$hit_dir" >"$cache/hit.map"
printf 'HIT.ZIP\n\n' >"$cache/hit.in"
s_wide=$(site wide "$cache/wide.iso" "$cache/hit.map")
s_few=$(site few "$cache/few.iso" "$cache/hit.map")
s_wscan=$(site wscan "$cache/wide.iso" "")
s_flat=$(site flat "$flat" "")
s_flatiso=$(site flatiso "$cache/flat.iso" "")
last=$(printf 'F%07d.ZIP' $((root_records - 1)))
printf '*D:\\\r\n%s\r\n' "$last" >"$cache/root.map"
printf '%s\n\n' "$last" >"$cache/root.in"
s_root=$(site root "$cache/root.iso" "$cache/root.map")
s_rootscan=$(site rootscan "$cache/root.iso" "")
# The long names' map is the mapper's own; the door asks for the alias of
# the 123,456th name (or the last, on small fixtures).
s_longscan=$(site longscan "$cache/long.iso" "")
(cd "$s_longscan" && "$bin/shelfscan" >/dev/null)
long_k=$((long_names < 123456 ? long_names : 123456))
long_alias="L~$long_k.TEX"
[ "${#long_k}" = 6 ] || long_alias="$(printf 'LONG_F' | cut -c1-$((7 - ${#long_k})))~$long_k.TEX"
grep -qx "$long_alias"$'\r' "$s_longscan/CDROM.MAP" || { echo "the long names' map lacks $long_alias"; exit 1; }
s_long=$(site long "$cache/long.iso" "$s_longscan/CDROM.MAP")
printf '%s\n\n' "$long_alias" >"$cache/long.in"
lower_hit=$(printf 'F%07d.TXT' $((lower_records * 5 / 8)))
printf '*D:\\\r\n%s\r\nF9999999.TXT\r\n' "$lower_hit" >"$cache/lower.map"
printf '%s\n\n' "$lower_hit" >"$cache/lower.in"
printf 'F9999999.TXT\n\n' >"$cache/stale.in"
s_lower=$(site lower "$cache/lower.iso" "$cache/lower.map")
s_lowerscan=$(site lowerscan "$cache/lower.iso" "")
printf '*D:\\\r\nB.TXT\r\n' >"$cache/sparse.map"
printf 'B.TXT\n\n' >"$cache/sparse.in"
s_sparse=$(site sparse "$cache/sparse.iso" "$cache/sparse.map")
printf '*D:\\DIR\\\r\nSMALL.TXT\r\n' >"$cache/tiny.map"
printf 'SMALL.TXT\n\n' >"$cache/tiny.in"
s_tiny=$(site tiny "$cache/tiny.iso" "$cache/tiny.map")
# 100 requests among the ten directories in turn, and 100 in DIR3 alone,
# for names spread over each directory.
awk -v n="$ten_files" 'BEGIN { for (r = 0; r < 100; r++) printf "F%06d.ZIP\n", (r * 7919) % n; print "" }' >"$cache/ten.in"
# The map sends each name to the first header that holds it: one map per
# case, the names under DIR3 alone or under the directory of their turn.
awk -v n="$ten_files" 'BEGIN {
    printf "*D:\\DIR3\\\r\n"; for (r = 0; r < 100; r++) printf "F%06d.ZIP\r\n", (r * 7919) % n
}' >"$cache/one.map"
awk -v n="$ten_files" 'BEGIN {
    for (d = 0; d < 10; d++) { printf "*D:\\DIR%d\\\r\n", d; for (r = d; r < 100; r += 10) printf "F%06d.ZIP\r\n", (r * 7919) % n }
}' >"$cache/ten.map"
s_one=$(site one "$cache/ten.iso" "$cache/one.map")
s_ten=$(site ten "$cache/ten.iso" "$cache/ten.map")
# Alias requests: the first name, and the first 200 aliases in turn.
alias_of() {  # alias_of K: the alias of the K-th long name (1 on)
    local k=$1 basis=LONGFI
    basis=${basis:0:$((7 - ${#k}))}
    echo "$basis~$k.TEX"
}
{ printf '*D:\\\r\n'; for ((k = 1; k <= 200; k++)); do printf '%s\r\n' "$(alias_of $k)"; done; } >"$cache/alias.map"
printf '%s\n\n' "$(alias_of 1)" >"$cache/alias1.in"
{ for ((k = 1; k <= 200; k++)); do alias_of $k; done; echo; } >"$cache/alias200.in"
s_alias=$(site alias "$alias_dir" "$cache/alias.map")

s_many=$(site many "$many" "$cache/many.map")
s_full=$(site full "$many" "$cache/many.map")
printf '\r' >"$cache/none.in"
printf '*D:\\%s\\%s\\\r\nHIT.ZIP\r\n' "$hit_disc" "$hit_dir" >"$cache/shelfhit.map"
s_shelf=$(site shelf "$shelf/all.shelf" "$cache/shelfhit.map")
s_shelf1=$(site shelf1 "$shelf/single.shelf" "$cache/shelfhit.map")
s_shelfscan=$(site shelfscan "$shelf/all.shelf" "")
s_trees=$(site trees "$shelf/trees.shelf" "")
s_cat=$(site cat "$catalog/all.shelf" "")
s_cat1=$(site cat1 "$catalog/first.shelf" "")
s_treesiso=$(site treesiso "$shelf/trees.iso" "")
s_many=$(site many "$many" "$cache/many.map")
s_full=$(site full "$many" "$cache/many.map")
printf '\r' >"$cache/none.in"
{ printf '*D:\\\r\n'; for ((i = 0; i < hole_files; i++)); do printf 'H%d.BIN\r\n' $i; done; } >"$cache/holes.map"
{ for ((i = 0; i < hole_files; i++)); do printf 'H%d.BIN\n' $i; done; echo; } >"$cache/holes.in"
s_holes=$(site holes "$cache/holes.iso" "$cache/holes.map")
# A door whose download directory holds the flat directory's files: its
# purge lists them all (and removes some, put back after the run).
s_purge=$(site purge "$cache/disc" "$cache/big.map")

# ---- timing ----
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=()

# median ARGS...: the median time of each command, in seconds, into the array t.
# The commands take turns, one run each per round, so that whatever else
# the machine does weighs on them alike; the first round only warms up.
median() {
    local round
    : >"$work/all.csv"
    for ((round = 0; round <= runs; round++)); do
        hyperfine --style none --output=pipe --runs 1 --export-csv "$work/t.csv" "$@" \
            >"$work/hf.log" 2>&1 || { cat "$work/hf.log"; exit 1; }
        # From the right: a command may hold commas.
        [ "$round" = 0 ] || awk -F, 'NR > 1 {print NR - 1, $(NF - 4)}' "$work/t.csv" >>"$work/all.csv"
    done
    sort -k1,1n -k2,2g "$work/all.csv" >"$work/sorted.csv"
    mapfile -t t < <(awk '
        {t[$1, ++n[$1]] = $2; if ($1 > last) last = $1}
        END {for (c = 1; c <= last; c++) {k = n[c]; print (k % 2 ? t[c, (k + 1) / 2] : (t[c, k / 2] + t[c, k / 2 + 1]) / 2)}}' \
        "$work/sorted.csv")
}

# peak DIR INPUT PROGRAM: the program's peak resident memory in KiB.
peak() {
    (cd "$1" && /usr/bin/time -v "$3" <"$2" 2>&1 >/dev/null) | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# peak5 DIR INPUT PROGRAM: the median of five peaks, for a target that lies
# within the few pages that one run's peak moves by.
peak5() {
    local i
    for i in 1 2 3 4 5; do peak "$@"; done | sort -n | sed -n 3p
}

# refpeak COMMAND: the same for a reference tool's shell command.
refpeak() {
    /usr/bin/time -v bash -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

# KIND: time (ours and ref in seconds, target a ratio), bytes (ours and ref
# in bytes), abs (ours in seconds, target in seconds, no ref), hostdir (a
# time ratio on a host directory, whose memory is not held to a disc's).
row() {  # row WHAT OURS THEIRS REF OURS-KIB TARGET REF-KIB [KIND] [KIB-TARGET]
    rows+=("$1|$2|$3|$4|$5|$6|$7|${8:-time}|${9:-8192}")
}

# image_bytes SITE INPUT [PROGRAM]: the bytes the door (or PROGRAM) reads
# from its image, by pread and by the kernel's copies.
image_bytes() {
    (cd "$1" && strace -y -e trace=pread64,read,copy_file_range -o "$work/st.txt" "${3:-$bin/shelfpull}" <"$2" >/dev/null 2>&1)
    awk '$0 ~ /^(pread64|read|copy_file_range)\([0-9]+<[^>]*\.iso>/ { n = $NF; if (n ~ /^[0-9]+$/) s += n }
         END { print s + 0 }' "$work/st.txt"
}

echo "Timing ($runs runs each) ..."

# transfer SITE WHAT REF-NAME TARGET REF-COMMAND: the door's fetch of BIG.BIN
# from SITE's drive D against a reference tool writing the same file there;
# both copies must equal the source.
transfer() {
    local site=$1 out=$1/dl/BIG.BIN kib
    median --prepare "rm -f $out" "cd $site && $bin/shelfpull <$cache/get.in" \
           --prepare "rm -f $out" "$5"
    cmp -s "$big" "$out" || { echo "$3's copy differs from the source"; exit 1; }
    rm -f "$out"
    kib=$(peak "$site" "$cache/get.in" "$bin/shelfpull")
    cmp -s "$big" "$out" || { echo "the door's copy ($2) differs from the source"; exit 1; }
    rm -f "$out"
    row "transfer ${file_mib} MiB, $2" "${t[0]}" "${t[1]}" "$3" "$kib" "$4" "$(refpeak "$5")"
}

# (a) from a directory drive, against cp into the same directory
transfer "$s_dir" "directory drive" cp 1.10 "cp $big $s_dir/dl/BIG.BIN"
# (b) from an image drive, against dd of the same bytes out of the image
transfer "$s_iso" "image drive" "dd bs=1M" 1.25 \
    "dd if=$cache/disc.iso of=$s_iso/dl/BIG.BIN bs=1M skip=$((lba * 2048)) count=$size iflag=skip_bytes,count_bytes status=none"

# (c) one miss in the big map, against grep -Fx of that name
lines=$((map_dirs * (names_per_group + 1)))
miss="cd $s_miss && $bin/shelfpull <$cache/miss.in"
grep_cmd="grep -Fx NOSUCH.ZIP $map"
median -i "$miss" "$grep_cmd"
row "miss in a map of $lines lines" "${t[0]}" "${t[1]}" "grep -Fx" \
    "$(peak "$s_miss" "$cache/miss.in" "$bin/shelfpull")" 1.50 "$(refpeak "$grep_cmd")"

# (d) the disc walk, against find to depth 3
scan="cd $s_scan && $bin/shelfscan"
find_cmd="find $tree -maxdepth 3 -printf '%y %m\n'"
median "$scan" "$find_cmd"
row "shelfscan, $tree_files files" "${t[0]}" "${t[1]}" "find -maxdepth 3" \
    "$(peak "$s_scan" /dev/null "$bin/shelfscan")" 2.00 "$(refpeak "$find_cmd")"

# (e) the door's hit on an image of many files, against the same hit on an
# image of few: what a request costs must not grow with the disc
median --prepare "rm -f $s_wide/dl/HIT.ZIP" "cd $s_wide && $bin/shelfpull <$cache/hit.in" \
       --prepare "rm -f $s_few/dl/HIT.ZIP" "cd $s_few && $bin/shelfpull <$cache/hit.in"
cmp -s "$cache/wide/$hit_dir/HIT.ZIP" "$s_wide/dl/HIT.ZIP" || { echo "the hit's copy differs from the source"; exit 1; }
row "hit, image of $((wide_dirs * wide_files)) files" "${t[0]}" "${t[1]}" "hit, 100 files" \
    "$(peak "$s_wide" "$cache/hit.in" "$bin/shelfpull")" 1.50 "$(peak "$s_few" "$cache/hit.in" "$bin/shelfpull")"

# (f) a transfer out of an image against cp of the same bytes as a plain file
transfer "$s_iso" "image drive" cp 1.15 "cp $big $s_iso/dl/BIG.BIN"

# (g) peak memory on the big image and on a flat directory of many files
row "shelfscan, image of $((wide_dirs * wide_files)) files" "" "" "" "$(peak "$s_wscan" /dev/null "$bin/shelfscan")" "" ""
flat_find="find $flat -maxdepth 1 -printf '%y %m\n'"
median "cd $s_flat && $bin/shelfscan" "$flat_find"
row "shelfscan, flat dir of $flat_files files" "${t[0]}" "${t[1]}" "find -maxdepth 1" \
    "$(peak "$s_flat" /dev/null "$bin/shelfscan")" 2.00 "$(refpeak "$flat_find")"
row "shelfscan, flat image of $flat_files" "" "" "" "$(peak "$s_flatiso" /dev/null "$bin/shelfscan")" "" ""
cp -a "$flat/." "$s_purge/dl/"
row "shelfpull, purge of $flat_files files" "" "" "" "$(peak "$s_purge" "$cache/miss.in" "$bin/shelfpull")" "" ""
rm -rf "$s_purge/dl" && mkdir -p "$s_purge/dl"

# (i) a visit that fetches many small files from a directory drive, against
# one cp of the same files: a request costs the same however many came before
mkdir -p "$work/cp"
median --prepare "rm -rf $s_many/dl && mkdir $s_many/dl" "cd $s_many && $bin/shelfpull <$cache/many.in" \
       --prepare "rm -rf $work/cp && mkdir $work/cp" "cp $many/files/* $work/cp/"
for f in "$many"/files/*; do
    n=$(basename "$f")
    cmp -s "$f" "$s_many/dl/${n^^}" || { echo "the door's copy of $n differs from the source"; exit 1; }
done
row "visit of $many_files requests, 4 KiB each" "${t[0]}" "${t[1]}" "cp of the files" \
    "$(peak "$s_many" "$cache/many.in" "$bin/shelfpull")" 5.00 "$(refpeak "cp $many/files/* $work/cp/")"

# (j) what a transfer costs with full_dl files in the download directory,
# against one into an empty directory: each visit's time less that of a
# visit that fetches nothing, over the number of requests
fill="rm -rf $s_full/dl && cp -al $cache/full $s_full/dl"
empty="rm -rf $s_many/dl && mkdir $s_many/dl"
median --prepare "$fill" "cd $s_full && $bin/shelfpull <$cache/many.in" \
       --prepare "$fill" "cd $s_full && $bin/shelfpull <$cache/none.in" \
       --prepare "$empty" "cd $s_many && $bin/shelfpull <$cache/many.in" \
       --prepare "$empty" "cd $s_many && $bin/shelfpull <$cache/none.in"
full_each=$(awk -v a="${t[0]}" -v b="${t[1]}" -v n="$many_files" 'BEGIN {printf "%.9f", (a - b) / n}')
empty_each=$(awk -v a="${t[2]}" -v b="${t[3]}" -v n="$many_files" 'BEGIN {printf "%.9f", (a - b) / n}')
eval "$fill"
row "a transfer, $full_dl files in dl" "$full_each" "$empty_each" "dl empty" \
    "$(peak "$s_full" "$cache/many.in" "$bin/shelfpull")" 1.20 ""
rm -rf "$s_full/dl" "$s_many/dl"

# (k) the door's hit on a shelf of many discs, against the same hit on a
# shelf of one; it opens the one image on its path and no other
median --prepare "rm -f $s_shelf/dl/HIT.ZIP" "cd $s_shelf && $bin/shelfpull <$cache/hit.in" \
       --prepare "rm -f $s_shelf1/dl/HIT.ZIP" "cd $s_shelf1 && $bin/shelfpull <$cache/hit.in"
cmp -s "$shelf/one/$hit_dir/HIT.ZIP" "$s_shelf/dl/HIT.ZIP" || { echo "the shelf hit's copy differs from the source"; exit 1; }
rm -f "$s_shelf/dl/HIT.ZIP"
(cd "$s_shelf" && strace -f -qq -e trace=open,openat -o "$work/shelf.trace" "$bin/shelfpull" <"$cache/hit.in" >/dev/null)
images=$(grep -c '\.iso"' "$work/shelf.trace" || true)
grep -q "${hit_disc,,}\.iso\"" "$work/shelf.trace" && [ "$images" = 1 ] ||
    { echo "the door opened $images images on the shelf, not the one on its path"; exit 1; }
row "hit, shelf of $shelf_discs discs" "${t[0]}" "${t[1]}" "hit, shelf of 1" \
    "$(peak5 "$s_shelf" "$cache/hit.in" "$bin/shelfpull")" 1.20 "$(peak5 "$s_shelf1" "$cache/hit.in" "$bin/shelfpull")" time 4096

# (l) the mapper over a shelf of discs, against the mapper over one image
# that holds the same trees in its root: the same map, byte for byte
median "cd $s_trees && $bin/shelfscan" "cd $s_treesiso && $bin/shelfscan"
cmp -s "$s_trees/CDROM.MAP" "$s_treesiso/CDROM.MAP" || { echo "the shelf's map differs from the image's"; exit 1; }
row "shelfscan, shelf of $scan_discs discs" "${t[0]}" "${t[1]}" "one image" \
    "$(peak "$s_trees" /dev/null "$bin/shelfscan")" 1.50 "$(peak "$s_treesiso" /dev/null "$bin/shelfscan")"

# (m) every disc of the big shelf is mapped
kib=$(peak "$s_shelfscan" /dev/null "$bin/shelfscan")
mapped=$(grep -c '^\*D:\\DISC[0-9]*\\.$' "$s_shelfscan/CDROM.MAP" || true)
[ "$mapped" = "$shelf_discs" ] || { echo "the mapper mapped $mapped of $shelf_discs discs"; exit 1; }
row "shelfscan, shelf of $shelf_discs discs" "" "" "" "$kib" "" ""

# (n) the catalogue of the described shelf against the map of it, each
# program on its own run; then what it reads of one disc against the
# disc's size. A few rounds: a round takes seconds at the full size.
(cd "$s_cat" && "$bin/shelfscan" >/dev/null && cd "$s_cat1" && "$bin/shelfscan" >/dev/null)
saved_runs=$runs
runs=$((runs < 3 ? runs : 3))
median "cd $s_cat && $bin/shelflist" "cd $s_cat && $bin/shelfscan"
runs=$saved_runs
listed=$(unzip -p "$s_cat/dl/DESCRIPT.ZIP" DESCRIPT.TXT | sed -n 2p | tr -d '\r')
[ "$listed" = "$((cat_discs * 2000)) files, $((cat_discs * 1990)) described" ] ||
    { echo "the catalogue says \"$listed\""; exit 1; }
row "shelflist, $((cat_discs * 2000)) described files" "${t[0]}" "${t[1]}" "shelfscan on it" \
    "$(peak "$s_cat" /dev/null "$bin/shelflist")" 4.00 "$(peak "$s_cat" /dev/null "$bin/shelfscan")" time 65536
(cd "$s_cat1" && strace -y -e trace=pread64,read -o "$work/cat.txt" "$bin/shelflist" >/dev/null 2>&1)
cat_read=$(awk '$0 ~ /^(pread64|read)\([0-9]+<[^>]*\.iso>/ { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' \
    "$work/cat.txt")
row "shelflist, bytes read of one disc" "$cat_read" "$(stat -c %s "$catalog/one.iso")" "the disc's size" \
    "$(peak "$s_cat1" /dev/null "$bin/shelflist")" 0.25 "" bytes 65536

# (h) the setup's peak memory; it has nothing to time
mkdir -p "$cache/site-conf"
printf 'd\n/srv/bbs/cdrom\n' >"$cache/conf.in"
row "shelfconf, one dialog" "" "" "" "$(peak "$cache/site-conf" "$cache/conf.in" "$bin/shelfconf")" "" ""

# (i) discs that no mastering tool makes: what a request reads and costs
# must not follow the disc's structure
row "hit, bytes read, tiny image" "$(image_bytes "$s_tiny" "$cache/tiny.in")" "$tiny_min" "the minimum" \
    "$(peak "$s_tiny" "$cache/tiny.in" "$bin/shelfpull")" 1.20 "" bytes
median "cd $s_root && $bin/shelfpull <$cache/root.in"
row "hit, root of $root_records records" "${t[0]}" "" "" "$(peak "$s_root" "$cache/root.in" "$bin/shelfpull")" 0.050 "" abs
median "cd $s_sparse && $bin/shelfpull <$cache/sparse.in"
row "hit, sparse root of 4 GiB" "${t[0]}" "" "" "$(peak "$s_sparse" "$cache/sparse.in" "$bin/shelfpull")" 0.050 "" abs
row "shelfscan, root of $root_records records" "" "" "" "$(peak "$s_rootscan" /dev/null "$bin/shelfscan")" "" ""
row "100 hits among ten dirs, bytes" "$(image_bytes "$s_ten" "$cache/ten.in")" "$(image_bytes "$s_one" "$cache/ten.in")" \
    "100 in one dir" "$(peak "$s_ten" "$cache/ten.in" "$bin/shelfpull")" 2.00 "$(peak "$s_one" "$cache/ten.in" "$bin/shelfpull")" bytes
median "cd $s_alias && $bin/shelfpull <$cache/alias200.in" "cd $s_alias && $bin/shelfpull <$cache/alias1.in"
row "200 alias hits, $alias_names names" "${t[0]}" "${t[1]}" "one alias hit" \
    "$(peak "$s_alias" "$cache/alias200.in" "$bin/shelfpull")" 2.00 "$(peak "$s_alias" "$cache/alias1.in" "$bin/shelfpull")" hostdir

# (n) files that lie in a hole of a sparse image, fetched into a download
# disk of 256 MiB (a tmpfs of its own), against cp of sparse files of the
# same size there: the holes stay holes, so every copy lands whole
if unshare -m true 2>/dev/null; then
    small_dl() {  # small_dl DIR COMMAND: COMMAND with DIR on a fresh tmpfs of 256 MiB
        echo "unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs -o size=256m tmpfs $1 && $2'"
    }
    mkdir -p "$work/cp-holes"
    median "$(small_dl "$s_holes/dl" "cd $s_holes && $bin/shelfpull <$cache/holes.in >/dev/null")" \
           "$(small_dl "$work/cp-holes" "cp $cache/holes/* $work/cp-holes/")"
    check="cd $s_holes && $bin/shelfpull <$cache/holes.in >/dev/null && du -k --total dl/H*.BIN | tail -1 | cut -f1"
    check+=" && for f in $cache/holes/*; do cmp -s \$f dl/\${f##*/} || echo differs; done"
    held=$(eval "$(small_dl "$s_holes/dl" "$check")")
    [ "$held" -le 1024 ] 2>/dev/null ||
        { echo "the copies of the files in a hole hold ${held} KiB, or differ from their source"; exit 1; }
    kib=$(peak "$s_holes" "$cache/holes.in" "$bin/shelfpull")
    rm -f "$s_holes"/dl/H*.BIN
    row "$hole_files files in a hole, 256 MiB dl" "${t[0]}" "${t[1]}" "cp of sparse files" "$kib" 2.00 \
        "$(refpeak "cp $cache/holes/* $work/cp-holes/")"
    rm -f "$work"/cp-holes/*
fi

# What one request costs on honest discs of other shapes.
. "$top/bench/requests.sh"

# (n) directories that authoring tools make, too big to hold: mapped whole
# and fetched, reading each record once, within the memory of any disc
row "shelfscan, $long_names long names, bytes" "$(image_bytes "$s_longscan" /dev/null "$bin/shelfscan")" \
    "$(cat "$cache/long.root")" "the root's bytes" "$(peak "$s_longscan" /dev/null "$bin/shelfscan")" 1.10 "" bytes
isoinfo_cmd="isoinfo -f -i $cache/long.iso"
median "cd $s_longscan && $bin/shelfscan" "$isoinfo_cmd"
row "shelfscan, $long_names long names" "${t[0]}" "${t[1]}" "isoinfo -f" \
    "$(peak "$s_longscan" /dev/null "$bin/shelfscan")" 8.00 "$(refpeak "$isoinfo_cmd")"
rm -f "$s_long/dl/$long_alias"
row "alias hit, $long_names long names, bytes" "$(image_bytes "$s_long" "$cache/long.in")" \
    "$(cat "$cache/long.root")" "the root's bytes" "$(peak "$s_long" "$cache/long.in" "$bin/shelfpull")" 1.10 "" bytes
[ -f "$s_long/dl/$long_alias" ] || { echo "the door did not fetch $long_alias"; exit 1; }
# (o) one hit, and a name the map holds that the disc lacks, among
# lower-case records: what a bisection reads, not the directory
rm -f "$s_lower/dl/$lower_hit"
row "hit, $lower_records lower-case, bytes" "$(image_bytes "$s_lower" "$cache/lower.in")" 2097152 "2 MiB" \
    "$(peak "$s_lower" "$cache/lower.in" "$bin/shelfpull")" 1.00 "" bytes
[ -f "$s_lower/dl/$lower_hit" ] || { echo "the door did not fetch $lower_hit"; exit 1; }
row "stale-map miss, $lower_records, bytes" "$(image_bytes "$s_lower" "$cache/stale.in")" 2097152 "2 MiB" \
    "$(peak "$s_lower" "$cache/stale.in" "$bin/shelfpull")" 1.00 "" bytes
row "shelfscan, $lower_records records, bytes" "$(image_bytes "$s_lowerscan" /dev/null "$bin/shelfscan")" \
    "$(cat "$cache/lower.root")" "the root's bytes" "$(peak "$s_lowerscan" /dev/null "$bin/shelfscan")" 1.10 "" bytes
[ "$(grep -c . "$s_lowerscan/CDROM.MAP")" = $((lower_records + 1)) ] || { echo "the lower-case root is not mapped whole"; exit 1; }

# ---- the table ----
fmt='%-36s %9s %9s %-16s %6s %9s %9s %9s%s\n'
echo
printf "$fmt" "what" "ours s" "ref s" "ref" "ratio" "target" "peak KiB" "ref KiB" ""
printf '%.0s-' {1..110}; echo
fail=0
for r in "${rows[@]}"; do
    IFS='|' read -r what ours theirs ref kib target refkib kind kibtarget <<<"$r"
    ratio="" mark=""
    [ "$kind" = hostdir ] || [ "$kib" -le "$kibtarget" ] || mark=" *"
    if [ "$kind" = abs ]; then
        awk -v a="$ours" -v t="$target" 'BEGIN {exit !(a <= t)}' || mark=" *"
        ours=$(printf '%.4f' "$ours") target="<= ${target}s"
    elif [ -n "$ours" ]; then
        ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
        awk -v r="$ratio" -v t="$target" 'BEGIN {exit !(r <= t)}' || mark=" *"
        [ "$kind" = bytes ] || ours=$(printf '%.4f' "$ours") theirs=$(printf '%.4f' "$theirs")
        target="<= $target"
    fi
    [ "$small" = 0 ] || mark=""  # start-up is all that tiny fixtures time
    [ -z "$mark" ] || fail=1
    printf "$fmt" "$what" "$ours" "$theirs" "$ref" "$ratio" "$target" "$kib" "$refkib" "$mark"
done
echo
echo "ratio = ours / ref, medians of $runs runs (bytes rows: bytes read from the image);"
echo "peak memory target: 8192 KiB for every program on any disc (not on the host directory of long names),"
echo "4096 KiB for the door's hit on the shelf, 65536 KiB for the catalogue; the door opened 1 image of the"
echo "shelf of $shelf_discs."
[ "$small" = 0 ] || echo "Tiny fixtures (--small): these times are start-up only; the targets hold for the full size."
[ "$fail" = 0 ] || { echo "* misses its target"; exit 1; }
