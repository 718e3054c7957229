# Rows for what one request costs on honest discs that the friendly
# fixtures above do not show; sourced by run.sh with its functions and
# fixtures at hand.

# A host directory named as a scanner or a camera names files: groups of
# ten prefixes that share five characters, a hundred names each, so that
# the aliases of many bases meet once cut.
scan_groups=$((alias_names / 1000))
scanner=$cache/scanner
if [ "$(cat "$cache/scanner.names" 2>/dev/null)" != "$alias_names" ]; then
    echo "Making a directory of $alias_names scanner names ..."
    rm -rf "$scanner" && mkdir -p "$scanner"
    awk -v g="$scan_groups" -v d="$scanner" 'BEGIN {
        for (i = 0; i < g; i++) for (k = 0; k < 10; k++) for (j = 0; j < 100; j++)
            printf "%s/%05d%d photo %02d.jpg%c", d, i, k, j, 0 }' | xargs -0 touch
    echo "$alias_names" >"$cache/scanner.names"
fi
s_scanner=$(site scanner "$scanner" "")
(cd "$s_scanner" && "$bin/shelfscan" >/dev/null)
scan_alias=$(sed -n 2p "$s_scanner/CDROM.MAP" | tr -d '\r')
printf '*D:\\\r\n%s\r\n' "$scan_alias" >"$cache/scanalias.map"
printf '%s\n\n' "$scan_alias" >"$cache/scanalias.in"
s_scanhit=$(site scanhit "$scanner" "$cache/scanalias.map")
median "cd $s_scanner && $bin/shelfscan" "find $scanner -maxdepth 3 -printf '%y %m\n'"
row "shelfscan, $alias_names scanner names" "${t[0]}" "${t[1]}" "find -maxdepth 3" \
    "$(peak "$s_scanner" /dev/null "$bin/shelfscan")" 2.00 "" hostdir
median "cd $s_scanhit && $bin/shelfpull <$cache/scanalias.in" "find $scanner -maxdepth 1 -printf '%y %m\n'"
row "one alias hit, $alias_names scanner names" "${t[0]}" "${t[1]}" "find -maxdepth 1" \
    "$(peak "$s_scanhit" "$cache/scanalias.in" "$bin/shelfpull")" 3.00 "" hostdir

# Hash-named files (six characters of a hash and more: as many bases as
# names, none meeting) on a directory disc of a shelf, which holds its
# listings to a disc's bounds: mapped whole, and one alias fetched.
hashed=$cache/hashed
if [ "$(cat "$cache/hashed.names" 2>/dev/null)" != "$alias_names" ]; then
    echo "Making a directory of $alias_names hash-named files ..."
    rm -rf "$hashed" && mkdir -p "$hashed/tree"
    awk -v n="$alias_names" -v d="$hashed/tree" 'BEGIN {
        for (i = 0; i < n; i++) printf "%s/%06x-d41d8cd98f00b204e9800998ecf8427e.bin%c", d, (i * 40503) % 16777216, 0 }' |
        xargs -0 touch
    echo "hash tree" >"$hashed/hashed.shelf"
    echo "$alias_names" >"$cache/hashed.names"
fi
s_hashed=$(site hashed "$hashed/hashed.shelf" "")
(cd "$s_hashed" && "$bin/shelfscan" >/dev/null)
hashed_lines=$(($(wc -l <"$s_hashed/CDROM.MAP") - 2))
[ "$hashed_lines" = "$alias_names" ] || { echo "hash-named files: $hashed_lines of $alias_names mapped"; exit 1; }
printf '%s\n\n' "$(sed -n 3p "$s_hashed/CDROM.MAP" | tr -d '\r')" >"$cache/hashalias.in"
median "cd $s_hashed && $bin/shelfscan" "find $hashed -maxdepth 3 -printf '%y %m\n'"
row "shelfscan, $alias_names hash-named files" "${t[0]}" "${t[1]}" "find -maxdepth 3" \
    "$(peak "$s_hashed" /dev/null "$bin/shelfscan")" 2.00 ""
median "cd $s_hashed && $bin/shelfpull <$cache/hashalias.in" "find $hashed -maxdepth 2 -printf '%y %m\n'"
row "one alias hit among them" "${t[0]}" "${t[1]}" "find -maxdepth 2" \
    "$(peak "$s_hashed" "$cache/hashalias.in" "$bin/shelfpull")" 3.00 ""

# A map the mapper writes, of a shelf whose lines name one small image
# many times (199 files a disc), and a thousand names it lacks.
index_discs=$((map_dirs))
ishelf=$cache/ishelf
if [ "$(cat "$ishelf/made" 2>/dev/null)" != "$index_discs" ]; then
    echo "Making a shelf of $index_discs discs of one image ..."
    rm -rf "$ishelf" && mkdir -p "$ishelf/one"
    for ((f = 0; f < names_per_group; f++)); do : >"$ishelf/one/$(printf 'F%04d.ZIP' "$f")"; done
    xorriso -as mkisofs -quiet -o "$ishelf/one.iso" "$ishelf/one" 2>/dev/null
    for ((d = 0; d < index_discs; d++)); do printf 'DISC%04d one.iso\n' "$d"; done >"$ishelf/all.shelf"
    echo "$index_discs" >"$ishelf/made"
fi
s_index=$(site index "$ishelf/all.shelf" "")
(cd "$s_index" && "$bin/shelfscan" >/dev/null)
index_lines=$(wc -l <"$s_index/CDROM.MAP")
awk 'BEGIN { for (i = 0; i < 1000; i++) printf "N%06d.ZIP\n", i }' >"$cache/misses.names"
{ cat "$cache/misses.names"; echo; } >"$cache/misses.in"
median "cd $s_index && $bin/shelfpull <$cache/misses.in" "grep -Fx -f $cache/misses.names $s_index/CDROM.MAP || true"
row "1,000 misses, map of $index_lines lines" "${t[0]}" "${t[1]}" "grep -Fx -f" \
    "$(peak "$s_index" "$cache/misses.in" "$bin/shelfpull")" 10.0 ""

# Six names of one 2,000,000-byte file on a genisoimage disc: every name
# comes in one visit, and the download directory holds the bytes once.
links=$cache/links
if [ ! -s "$links.iso" ]; then
    rm -rf "$links" && mkdir -p "$links"
    head -c 2000000 /dev/urandom >"$links/A.BIN"
    for n in B C D E F; do ln "$links/A.BIN" "$links/$n.BIN"; done
    genisoimage -quiet -o "$links.iso.tmp" "$links" 2>/dev/null && mv "$links.iso.tmp" "$links.iso"
fi
printf '*D:\\\r\nA.BIN\r\nB.BIN\r\nC.BIN\r\nD.BIN\r\nE.BIN\r\nF.BIN\r\n' >"$cache/links.map"
printf 'a.bin\nb.bin\nc.bin\nd.bin\ne.bin\nf.bin\n\n' >"$cache/links.in"
s_links=$(site links "$links.iso" "$cache/links.map")
rm -rf "$s_links/dl" && mkdir "$s_links/dl"
(cd "$s_links" && "$bin/shelfpull" <"$cache/links.in" >/dev/null)
for n in A B C D E F; do cmp -s "$links/A.BIN" "$s_links/dl/$n.BIN" || { echo "the door did not deliver $n.BIN"; exit 1; }; done
placed=$(du -B1 --apparent-size -l "$s_links"/dl/?.BIN | awk '{s += $1} END {print s / 6}')
held=$(du -B1 -s "$s_links/dl" | awk '{print $1}')
row "six names of one file, bytes held" "$held" "2000000" "the file" "$(peak "$s_links" "$cache/links.in" "$bin/shelfpull")" 1.10 "" bytes
[ "$placed" = 2000000 ] || { echo "six names of one file: $placed bytes a name"; exit 1; }

# The visit of many small files against one bsdtar -x of them.
[ -s "$cache/many.tar" ] || (cd "$many/files" && bsdtar -c -f "$cache/many.tar" .)
median --prepare "rm -rf $s_many/dl && mkdir $s_many/dl" "cd $s_many && $bin/shelfpull <$cache/many.in" \
       --prepare "rm -rf $work/bt && mkdir $work/bt" "bsdtar -x -f $cache/many.tar -C $work/bt"
row "visit of $many_files requests, 4 KiB each" "${t[0]}" "${t[1]}" "bsdtar -x" \
    "$(peak "$s_many" "$cache/many.in" "$bin/shelfpull")" 1.50 ""

# System calls: a request of the visit of many small files (less a visit
# that asks for nothing, over the requests), and a whole one-hit visit on
# an image.
syscalls() {  # syscalls SITE INPUT: the visit's system calls, from an empty download directory
    rm -rf "$1/dl" && mkdir "$1/dl"
    (cd "$1" && strace -f -c -o "$work/sc.txt" "$bin/shelfpull" <"$2" >/dev/null)
    awk '$NF == "total" {print $4}' "$work/sc.txt"
}
each=$(( ($(syscalls "$s_many" "$cache/many.in") - $(syscalls "$s_many" "$cache/none.in")) / many_files ))
row "system calls a request, $many_files files" "$each" 20 "target" 0 1.00 "" bytes
# The same files on an image of them, under the same map.
[ -s "$cache/many.iso" ] || { genisoimage -quiet -o "$cache/many.iso.tmp" "$many" 2>/dev/null && mv "$cache/many.iso.tmp" "$cache/many.iso"; }
s_manyiso=$(site manyiso "$cache/many.iso" "$cache/many.map")
each=$(( ($(syscalls "$s_manyiso" "$cache/many.in") - $(syscalls "$s_manyiso" "$cache/none.in")) / many_files ))
row "system calls a request, $many_files on an image" "$each" 20 "target" 0 1.00 "" bytes
row "system calls, one-hit visit on an image" "$(syscalls "$s_few" "$cache/hit.in")" 100 "target" 0 1.00 "" bytes
rm -rf "$s_many/dl" "$s_manyiso/dl" "$s_few/dl" && mkdir "$s_few/dl"

# A shelf whose lines name one small image many times: 100 hits on one disc
# of 10,000 read the shelf file at most twice over; a door on 100,000 discs
# within 4 MiB, the mapper within 8 MiB.
bshelf=$cache/bshelf
if [ "$(cat "$bshelf/made" 2>/dev/null)" != "$big_discs" ]; then
    echo "Making shelves of $((big_discs / 10)) and $big_discs discs of one image ..."
    rm -rf "$bshelf" && mkdir -p "$bshelf"
    cp "$shelf/one.iso" "$bshelf/one.iso"
    awk -v n="$((big_discs / 10))" 'BEGIN { for (i = 0; i < n; i++) printf "dsc%05d one.iso\n", i }' >"$bshelf/ten.shelf"
    awk -v n="$big_discs" 'BEGIN { for (i = 0; i < n; i++) printf "dsc%05d one.iso\n", i }' >"$bshelf/all.shelf"
    echo "$big_discs" >"$bshelf/made"
fi
printf '*D:\\DSC%05d\\%s\\\r\nHIT.ZIP\r\n' $((big_discs / 20)) "$hit_dir" >"$cache/bshelf.map"
{ for ((i = 0; i < 100; i++)); do echo HIT.ZIP; done; echo; } >"$cache/bshelf100.in"
s_bshelf=$(site bshelf "$bshelf/ten.shelf" "$cache/bshelf.map")
s_bshelfall=$(site bshelfall "$bshelf/all.shelf" "$cache/bshelf.map")
s_bshelfscan=$(site bshelfscan "$bshelf/all.shelf" "")
(cd "$s_bshelf" && strace -y -e trace=pread64,read -o "$work/bs.txt" "$bin/shelfpull" <"$cache/bshelf100.in" >/dev/null)
shelf_read=$(awk '$0 ~ /ten\.shelf>/ { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' "$work/bs.txt")
row "100 hits, shelf of $((big_discs / 10)), shelf bytes" "$shelf_read" "$(stat -c %s "$bshelf/ten.shelf")" "the shelf file" \
    "$(peak "$s_bshelf" "$cache/bshelf100.in" "$bin/shelfpull")" 2.00 "" bytes 4096
row "hit, shelf of $big_discs discs" "" "" "" "$(peak5 "$s_bshelfall" "$cache/hit.in" "$bin/shelfpull")" "" "" time 4096
row "shelfscan, shelf of $big_discs discs" "" "" "" "$(peak "$s_bshelfscan" /dev/null "$bin/shelfscan")" "" ""
