#!/usr/bin/env python3
"""A stand-in u-blox receiver on a pseudo-terminal, for the driver tests.

Prints "ready <slave path>" once the terminal exists, then replays a real UBX log (its leading
"#" comment lines left out) in small timed pieces, over and over. A CFG-VALSET it receives is
answered with ACK-ACK (or ACK-NAK with --nak); every byte it receives is appended to --log.
"""
import argparse
import os
import select
import sys
import time
import tty


def ubx_frame(cls, msg_id, payload):
    body = bytes([cls, msg_id, len(payload) & 0xFF, len(payload) >> 8]) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def log_without_comments(path):
    data = open(path, "rb").read()
    lines = data.split(b"\n")
    skip = 0
    for line in lines:
        if line.startswith(b"#"):
            skip += len(line) + 1
        else:
            break
    return data[skip:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--nak", action="store_true")
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    stream = log_without_comments(args.replay)
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    print("ready " + os.ttyname(slave), flush=True)

    received = b""
    position = 0
    with open(args.log, "ab", buffering=0) as log:
        while True:
            readable, _, _ = select.select([master], [], [], 0.02)
            if readable:
                try:
                    chunk = os.read(master, 4096)
                except (BlockingIOError, OSError):
                    chunk = b""
                if chunk:
                    log.write(chunk)
                    received += chunk
                    at = received.find(b"\xb5\x62\x06\x8a")
                    if at >= 0:
                        answer_id = 0x00 if args.nak else 0x01
                        os.write(master, ubx_frame(0x05, answer_id, b"\x06\x8a"))
                        received = received[at + 4:]
                    received = received[-8:]
            if args.silent:
                continue
            piece = stream[position:position + 600]
            position += len(piece)
            if position >= len(stream):
                position = 0
            try:
                os.write(master, piece)
            except (BlockingIOError, OSError):
                pass
            time.sleep(0.01)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
