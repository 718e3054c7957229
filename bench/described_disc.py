#!/usr/bin/env python3
"""A described disc for the catalogue's bench: DIRS directories of FILES
files of SIZE bytes, each directory with a FILES.BBS describing all but one
(two lines each, in an order unlike the names'), and a zip with a
FILE_ID.DIZ for that one.

    described_disc.py ROOT DIRS FILES SIZE
"""
import os
import sys
import zipfile

WORDS = ("archive disk utility game chess editor viewer sound modem terminal "
         "graphics font printer network backup virus scanner shell menu clock").split()


def words(n):
    x = (n * 2654435761) & 0xFFFFFFFF
    out = []
    for _ in range(5):
        out.append(WORDS[x % len(WORDS)])
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    return " ".join(out)


def main():
    root, dirs, files, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    data = bytes(range(256)) * (size // 256 + 1)
    for d in range(dirs):
        dname = os.path.join(root, "DIR%02d" % d)
        os.makedirs(dname, exist_ok=True)
        lines = []
        for f in range(files - 2):
            name = "F%05d.EXE" % (d * files + f)
            with open(os.path.join(dname, name), "wb") as fh:
                fh.write(data[:size])
            lines.append("%-12s %s\r\n            | version %d.%d\r\n" % (name, words(d * files + f), f % 7, f % 10))
        with open(os.path.join(dname, "FILES.BBS"), "w", newline="") as fh:
            fh.writelines(lines)
        with zipfile.ZipFile(os.path.join(dname, "PACK%02d.ZIP" % d), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("FILE_ID.DIZ", "Packed %s\r\nfor directory %d\r\n" % (words(d), d))
            z.writestr("PACK.DAT", data[:size])


main()
