#!/usr/bin/env python3
"""Reference CRCs of the Livox control frame from independent implementations: crcmod for the
header CRC-16 and zlib for the frame CRC-32. Reads one hex string per line from the file named
by the first argument and prints "<crc16> <crc32>" in decimal per line. Exits 3 when crcmod is
missing."""

import sys
import zlib

try:
    import crcmod
except ImportError:
    print("missing crcmod")
    sys.exit(3)

crc16 = crcmod.mkCrcFun(0x11021, initCrc=0x4C49, rev=True, xorOut=0)

with open(sys.argv[1]) as source:
    for line in source:
        data = bytes.fromhex(line.strip())
        print(crc16(data), zlib.crc32(data, 0x564F580A))
