#!/usr/bin/env python3
"""A stand-in u-blox receiver on a pseudo-terminal, for the driver tests.

Prints "ready <slave path>" once the terminal exists, then replays a real UBX log (its leading
"#" comment lines left out) in small timed pieces (--piece bytes every 10 ms), over and over. A CFG-VALSET it receives is
answered with ACK-ACK (or ACK-NAK with --nak); every byte it receives is appended to --log.

With --timed the replay file is a receiver stream with its timing instead: records of a 32-bit
little-endian offset in ms, a 32-bit little-endian length and that many bytes, each written once
at its offset after --start (a CLOCK_MONOTONIC time in seconds), or, with
--start-at-configuration, after the first CFG-VALSET arrives (the driver has the port open then).

With --restart-at (timed only) the receiver restarts that many seconds after --start, as one on a
serial adapter does after a brown-out: it prints its start-up text (left out with --no-boot-text)
and has forgotten the configuration it held in RAM, so it sends the stream's NMEA records but not
its UBX ones (records starting with the UBX sync bytes) until a CFG-VALSET configures it again.
"""
import argparse
import os
import select
import signal
import struct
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


# What a ZED-F9P prints as it starts, the first line telling its maker.
BOOT_TEXT = ["u-blox AG - www.u-blox.com", "HW UBX 9 00190000", "ROM BASE 0x118B2060",
             "FWVER=HPG 1.32", "PROTVER=27.31", "MOD=ZED-F9P", "GPS;GLO;GAL;BDS", "SBAS;QZSS",
             "ANTSUPERV=", "ANTSTATUS=DONTKNOW", "PF=3FF"]


def nmea_sentence(body):
    checksum = 0
    for byte in body.encode("ascii"):
        checksum ^= byte
    return ("$%s*%02X\r\n" % (body, checksum)).encode("ascii")


def boot_text():
    return b"".join(nmea_sentence("GNTXT,01,01,02," + line) for line in BOOT_TEXT)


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


def timed_records(path):
    data = open(path, "rb").read()
    records = []
    at = 0
    while at + 8 <= len(data):
        offset_ms, length = struct.unpack_from("<II", data, at)
        records.append((offset_ms / 1000.0, data[at + 8:at + 8 + length]))
        at += 8 + length
    return records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--replay", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--nak", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--piece", type=int, default=600)
    parser.add_argument("--timed", action="store_true")
    parser.add_argument("--start", type=float, default=0.0)
    parser.add_argument("--start-at-configuration", action="store_true")
    parser.add_argument("--restart-at", type=float, default=None)
    parser.add_argument("--no-boot-text", action="store_true")
    args = parser.parse_args()
    if args.restart_at is not None and not args.timed:
        parser.error("--restart-at needs --timed")
    # SIGUSR1 silences the receiver as a loose cable would and, sent again, lets it speak again.
    cable_out = [False]
    signal.signal(signal.SIGUSR1, lambda *_: cable_out.__setitem__(0, not cable_out[0]))

    records = timed_records(args.replay) if args.timed else []
    stream = b"" if args.timed else log_without_comments(args.replay)
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    print("ready " + os.ttyname(slave), flush=True)

    received = b""
    position = 0
    # The configuration the receiver holds keeps its UBX output on; a restart loses it.
    configured = True
    restart_due = args.restart_at
    started = not args.start_at_configuration
    with open(args.log, "ab", buffering=0) as log:
        while True:
            readable, _, _ = select.select([master], [], [], 0.002 if args.timed else 0.02)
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
                        if not started:
                            started = True
                            args.start = time.monotonic()
                        answer_id = 0x00 if args.nak else 0x01
                        os.write(master, ubx_frame(0x05, answer_id, b"\x06\x8a"))
                        configured = configured or not args.nak
                        received = received[at + 4:]
                    received = received[-8:]
            if args.silent or cable_out[0] or not started:
                continue
            if args.timed:
                now = time.monotonic()
                # Bytes nobody reads are lost, as on a serial line.
                while records and now >= args.start + records[0][0]:
                    if restart_due is not None and records[0][0] >= restart_due:
                        break  # the restart comes first
                    bytes_out = records.pop(0)[1]
                    if not configured and bytes_out.startswith(b"\xb5\x62"):
                        continue
                    try:
                        os.write(master, bytes_out)
                    except (BlockingIOError, OSError):
                        pass
                if restart_due is not None and now >= args.start + restart_due:
                    restart_due = None
                    configured = False
                    if not args.no_boot_text:
                        try:
                            os.write(master, boot_text())
                        except (BlockingIOError, OSError):
                            pass
                continue
            piece = stream[position:position + args.piece]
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
