#!/usr/bin/env python3
"""A local NTRIP caster for tests: RTKLIB's str2str serving one mountpoint on 127.0.0.1.

Prints "ready <port>" once the caster accepts connections, "missing <why>" when str2str is not
installed, or "failed <why>" when it cannot serve. Then feeds a real RTCM 3 file into str2str's
input, a piece every 20 ms and over and over, so that a client that connects at any time gets
corrections. str2str ends with this script.
"""
import argparse
import ctypes
import shutil
import signal
import socket
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rtcm", required=True)
    parser.add_argument("--mountpoint", required=True)
    # The source-table fields after the mountpoint, ";"-separated.
    parser.add_argument("--entry", required=True)
    args = parser.parse_args()

    program = shutil.which("str2str")
    if program is None:
        print("missing str2str is not on PATH (Debian package rtklib)", flush=True)
        return
    stream = open(args.rtcm, "rb").read()
    port = free_port()
    caster = subprocess.Popen(
        [program, "-out", "ntripc://:%d/%s:%s" % (port, args.mountpoint, args.entry)],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)

    def stop():
        caster.terminate()
        caster.wait()
        sys.exit(0)

    # The handler only notes the signal: the loops below stop, outside whatever write or wait it
    # interrupted.
    terminated = []
    signal.signal(signal.SIGTERM, lambda *_: terminated.append(True))
    deadline = time.monotonic() + 10.0
    while not accepts(port):
        if terminated:
            stop()
        if caster.poll() is not None:
            print("failed str2str ended with status %d" % caster.returncode, flush=True)
            return
        if time.monotonic() > deadline:
            print("failed str2str did not listen on 127.0.0.1:%d" % port, flush=True)
            stop()
        time.sleep(0.05)
    print("ready %d" % port, flush=True)

    position = 0
    while not terminated:
        piece = stream[position:position + 512]
        position = position + len(piece)
        if position >= len(stream):
            position = 0
        try:
            caster.stdin.write(piece)
            caster.stdin.flush()
        except (BrokenPipeError, OSError):
            print("failed str2str stopped reading", flush=True)
            stop()
        time.sleep(0.02)
    stop()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
