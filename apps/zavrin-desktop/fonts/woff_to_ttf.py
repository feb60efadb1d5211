#!/usr/bin/python3
"""Writes a WOFF font as a plain TrueType file, which every Qt font back end loads."""
import sys

from fontTools.ttLib import TTFont


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: woff_to_ttf.py INPUT.woff OUTPUT.ttf")
    font = TTFont(sys.argv[1])
    font.flavor = None
    font.save(sys.argv[2])


if __name__ == "__main__":
    main()
