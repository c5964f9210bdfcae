#!/usr/bin/env python3
"""Gives every member of a Debian package (an ar archive) the mode 0644, in place.

CPack writes the members' modes from the files it packed, which the builder's umask made; dpkg-deb
writes 0644 whatever the umask. Nothing else of the archive changes.

usage: normalize_deb.py FILE.deb
"""
import sys

HEADER = 60  # name 16, mtime 12, uid 6, gid 6, mode 8, size 10, magic 2
MODE = slice(40, 48)


def main(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if not data.startswith(b"!<arch>\n"):
            sys.exit(f"normalize_deb: {path} is not an ar archive")
        at = 8
        while at < len(data):
            header = data[at:at + HEADER]
            if len(header) != HEADER or header[58:60] != b"`\n":
                sys.exit(f"normalize_deb: {path}: a damaged member header at byte {at}")
            header[MODE] = b"100644  "
            data[at:at + HEADER] = header
            size = int(header[48:58])
            at += HEADER + size + (size & 1)  # members are padded to an even size
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
