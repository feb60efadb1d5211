#!/usr/bin/env python3
"""Writes to standard output what the stand-in Avia (fake_avia.py) streams with --scene over a
number of seconds, without a network: its point datagrams (single returns) at the given rate and
its 200 Hz IMU datagrams at rest, in time order. Each record is the host time in nanoseconds
(u64), the datagram's length (u32) and the datagram, little-endian, so that a test can map the
stand-in's scenes exactly as the device would have sent them."""

import argparse
import importlib.util
import os
import struct
import sys

spec = importlib.util.spec_from_file_location(
    "fake_avia", os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_avia.py"))
fake_avia = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fake_avia)

HOST_START_NS = 1_700_000_000 * 10**9


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scene", choices=sorted(fake_avia.SCENES), default="room")
    parser.add_argument("--rate", type=float, default=2500.0, help="point datagrams per second")
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()
    fake_avia.ROOM, fake_avia.PILLARS = fake_avia.SCENES[args.scene]
    data_type, beams, returns = fake_avia.DATAGRAM_KINDS[0]
    data_period_ns = int(1e9 / args.rate)
    imu_period_ns = int(1e9 / 200)
    imu_body = struct.pack("<6f", 0, 0, 0, 0, 0, 1)
    out = sys.stdout.buffer
    data_count = int(args.seconds * args.rate)
    imu_count = int(args.seconds * 200)
    data = imu = 0
    while data < data_count or imu < imu_count:
        if imu >= imu_count or (data < data_count and data * data_period_ns <= imu * imu_period_ns):
            time_ns = data * data_period_ns
            datagram = fake_avia.packet_header(data_type, 0, time_ns) + fake_avia.scene_points(data, beams, returns)
            data += 1
        else:
            time_ns = imu * imu_period_ns
            datagram = fake_avia.packet_header(6, 0, time_ns) + imu_body
            imu += 1
        out.write(struct.pack("<QI", HOST_START_NS + time_ns, len(datagram)) + datagram)
    out.flush()


if __name__ == "__main__":
    main()
