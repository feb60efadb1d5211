#!/usr/bin/env python3
"""A stand-in Livox Avia for the driver's integration tests, written from the wire protocol
alone. It answers on the loopback network only: it binds a 127.x.y.z address as the device
and sends broadcasts, replies and its point and IMU streams to 127.0.0.1.

Every control frame it receives is written as one JSON line to --log, with the time in
seconds since the fake started, so a test can check what the driver sent and when.
It prints "ready" on standard output once its sockets are bound.

Its point datagrams are of the kind the host's return mode asks for: single returns (96 points,
data type 2) for first or strongest, dual (48 points of two returns, data type 4) or triple (30
points of three returns, data type 7, also before the host has set a mode).

By default each datagram's timestamp is its running number and its points a fixed byte pattern,
so the driver's tests can find a gap or a reordering; the device clock then stands still and the
points lie tens of kilometres away, so nothing can be mapped from them. A clock that stands still
tells the host's loss counter nothing, so tests of that counter run the device clock with --clock:
nanoseconds at the datagrams' pace, the points still the pattern. With --scene the stand-in
streams as a device does: its clock runs in nanoseconds at the datagrams' pace and its points
sample a room around the sensor (or, with --scene corridor, a corridor whose geometry is weak),
which the mapping can place and the viewport can draw.

Two signals stand for what happens in the field: SIGUSR1 pulls the cable out and, sent again,
puts it back (while out the device hears nothing and sends nothing, so the host's heartbeats stop
reaching it and it drops the host as a device does; back in, it broadcasts again and, once the
host has found it, streams on with its clock and numbering run on by the time it was away), and SIGUSR2 stops the IMU stream and, sent again,
starts it, while the points flow on and the IMU's clock runs on.

With --clock-ahead FIRST,COUNT,SECONDS the device's clock is set SECONDS ahead while it sends the
COUNT point datagrams from number FIRST on (and the IMU readings of that time), and back after
them, as a time sync that sets a wrong second for a while does; given again, the clock is set
again so. With --stream-delay the device
starts streaming that many seconds after the host asks it to, its numbering starting then.

With --clock-mode TYPE,FIRST the datagrams from point datagram FIRST on (and the IMU readings of
that time) are stamped in timestamp type TYPE, as a device synchronised by PPS and GPRMC stamps
once its receiver has a fix (type 3, the packed UTC form: year less 2000, month, day, hour, then
the microseconds within the hour). With --no-data the device takes the connection and answers
every command, but none of its point or IMU datagrams reach the host, as behind a firewall that
drops the data ports."""

import argparse
import json
import math
import queue
import signal
import socket
import struct
import sys
import threading
import time
import zlib

try:
    import crcmod
except ImportError:
    print("missing crcmod", flush=True)
    sys.exit(3)

CRC16 = crcmod.mkCrcFun(0x11021, initCrc=0x4C49, rev=True, xorOut=0)
CRC32_SEED = 0x564F580A
CMD, ACK, MSG = 0, 1, 2
FOREIGN_MARK = 0xFFFFFFFFFFFFFFFF


def loopback_only(address):
    if not address.startswith("127."):
        raise SystemExit("fake_avia: refusing non-loopback address " + address)
    return address


def build_frame(kind, seq, cmd_set, cmd_id, payload=b""):
    length = len(payload) + 15
    head = struct.pack("<BBHBH", 0xAA, 1, length, kind, seq)
    head += struct.pack("<H", CRC16(head))
    body = head + bytes([cmd_set, cmd_id]) + payload
    return body + struct.pack("<I", zlib.crc32(body, CRC32_SEED))


def parse_frame(data):
    if len(data) < 15 or data[0] != 0xAA:
        return None
    length, = struct.unpack_from("<H", data, 2)
    if length != len(data):
        return None
    if struct.unpack_from("<H", data, 7)[0] != CRC16(data[:7]):
        return None
    if struct.unpack_from("<I", data, len(data) - 4)[0] != zlib.crc32(data[:-4], CRC32_SEED):
        return None
    return {"type": data[4], "seq": struct.unpack_from("<H", data, 5)[0],
            "set": data[9], "id": data[10], "payload": data[11:-4]}


def packet_header(data_type, status, timestamp):
    return struct.pack("<BBBBIBBQ", 5, 1, 1, 0, status, 0, data_type, timestamp)


# The scenes of --scene, in metres around the sensor (x forward, y left, z up): an enclosure and
# the boxes in it. In the room the front wall holds the map along x, floor and ceiling along z
# and the pillars' sides along y. The corridor's walls, floor and ceiling all run along x and its
# end lies beyond most beams, so nothing holds the map along x: a scene whose geometry the
# mapping reports as weak.
SCENES = {
    "room": (((-3.0, 6.0), (-6.0, 6.0), (-2.0, 3.5)),
             (((3.0, 3.6), (-2.6, -1.6), (-2.0, 3.5)),
              ((3.6, 4.2), (1.0, 2.0), (-2.0, 3.5)),
              ((4.6, 5.2), (-0.6, 0.4), (-2.0, 0.0)))),
    "corridor": (((-3.0, 60.0), (-1.6, 1.6), (-1.4, 1.8)), ()),
}
ROOM, PILLARS = SCENES["room"]
GOLDEN_ANGLE = math.pi * (3.0 - math.sqrt(5.0))
SCENE_SWEEP = 6000  # beams before the pattern repeats


def box_entry(box, direction):
    """Distance along the beam from the sensor to where it enters the box, or None."""
    near, far = 0.0, math.inf
    for (low, high), d in zip(box, direction):
        if d == 0:
            if not low <= 0 <= high:
                return None
            continue
        a, b = sorted((low / d, high / d))
        near, far = max(near, a), min(far, b)
    return near if near < far else None


def room_range(direction):
    """Distance along the beam to the first surface: a pillar when the beam meets one, else the
    wall, floor or ceiling it leaves the room through."""
    distance = min((high if d > 0 else low) / d for (low, high), d in zip(ROOM, direction) if d != 0)
    for pillar in PILLARS:
        entry = box_entry(pillar, direction)
        if entry is not None:
            distance = min(distance, entry)
    return distance


# Point datagrams by the return mode the host sets (0 first, 1 strongest, 2 dual, 3 triple): the
# data type, the beams per datagram and the returns per beam. Every kind carries 96 returns or
# fewer, as the device's do.
DATAGRAM_KINDS = {0: (2, 96, 1), 1: (2, 96, 1), 2: (4, 48, 2), 3: (7, 30, 3)}


def scene_beam(k):
    """Beam `k` of the sweep, three returns: the surface it hits, then two echoes a few
    centimetres behind it (a datagram of fewer returns takes the first ones)."""
    radius = math.sqrt((k + 0.5) / SCENE_SWEEP)
    azimuth = math.radians(35.2) * radius * math.cos(k * GOLDEN_ANGLE)
    elevation = math.radians(38.6) * radius * math.sin(k * GOLDEN_ANGLE)
    direction = (math.cos(elevation) * math.cos(azimuth), math.cos(elevation) * math.sin(azimuth),
                 math.sin(elevation))
    distance = room_range(direction)
    reflectivity = 40 + int(120 * abs(direction[2])) + (k % 7)
    body = bytearray()
    for echo in range(3):
        reach = distance + 0.03 * echo
        x, y, z = (int(round(reach * c * 1000)) for c in direction)
        body += struct.pack("<iiiBB", x, y, z, max(0, reflectivity - 15 * echo), echo << 4)
    return bytes(body)


SCENE_BEAMS = []


def scene_points(number, beams, returns):
    """The beams of datagram `number` in the Avia's 70.4 by 77.2 degree field of view, sweeping a
    rosette-like pattern that fills the field in one second at the default rate."""
    if not SCENE_BEAMS:
        SCENE_BEAMS.extend(scene_beam(k) for k in range(SCENE_SWEEP))
    size = returns * 14
    return b"".join(SCENE_BEAMS[(number * beams + i) % SCENE_SWEEP][:size] for i in range(beams))


# The first instant of the packed UTC clock of --clock-mode 3: a device time of 0 reads as this.
PACKED_UTC_START = (2024, 5, 17, 9, 0)  # year, month, day, hour, minute


def packed_utc(device_ns):
    """The packed UTC form of the device time: year less 2000, month, day and hour bytes, then the
    microseconds within the hour (u32)."""
    year, month, day, hour, minute = PACKED_UTC_START
    micros = minute * 60_000_000 + device_ns // 1000
    hour += micros // 3_600_000_000
    micros %= 3_600_000_000
    return struct.unpack("<Q", struct.pack("<BBBBI", year - 2000, month, day, hour % 24, micros))[0]


def point_datagram(return_mode):
    """A point datagram of the mode's kind, its body a fixed byte pattern, its timestamp 0."""
    data_type, beams, returns = DATAGRAM_KINDS.get(return_mode, DATAGRAM_KINDS[3])
    size = beams * returns * 14
    return bytearray(packet_header(data_type, 0, 0) + (bytes(range(256)) * (size // 256 + 1))[:size])


class FakeAvia:
    def __init__(self, args):
        self.args = args
        self.started = time.monotonic()
        self.log_file = open(args.log, "w", buffering=1)
        self.log_lock = threading.Lock()  # the main thread and the stream thread both log
        # The signals received, handled by the main thread between its reads: a handler runs
        # inside whatever the main thread is doing, a write to the log among it.
        self.signals = queue.SimpleQueue()
        self.device = loopback_only(args.bind)
        self.command = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.command.bind((self.device, args.command_port))
        # The streams go out from a port of their own above the kernel's ephemeral range: a port
        # the kernel picked could be one the host binds next, 55000, 57000 or 57001, and the host's
        # driver would fail to open it as if another Livox program held it.
        self.stream_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.stream_socket.bind((self.device, args.stream_port))
        self.stream_socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 * 1024 * 1024)
        self.foreign = None
        if args.foreign:
            self.foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.foreign.bind((loopback_only(args.foreign), args.stream_port))
        self.pattern = args.pattern
        self.host = None            # (ip, data port, imu port) from the handshake
        self.connected = False
        self.last_command = time.monotonic()
        self.sampling = threading.Event()
        self.muted = False          # set after a pattern change with --silent-after-pattern-change
        self.quit = threading.Event()
        self.unplugged = threading.Event()  # SIGUSR1: the cable is out
        self.unplugged_since = None  # when it last came out, until streaming resumes
        self.imu_stopped = threading.Event()  # SIGUSR2: the IMU stream stopped
        self.seq = 0
        self.return_mode = 3        # until the host sets one
        self.skip = set(args.skip)
        self.delayed = False
        self.sent_data = 0
        self.sent_imu = 0

    def take_signals(self):
        while True:
            try:
                number = self.signals.get_nowait()
            except queue.Empty:
                return
            if number == signal.SIGTERM:
                self.quit.set()
            elif number == signal.SIGUSR1:
                self.toggle(self.unplugged, "unplugged", "plugged_in")
            elif number == signal.SIGUSR2:
                self.toggle(self.imu_stopped, "imu_stopped", "imu_started")

    def toggle(self, flag, on_event, off_event):
        if flag is self.unplugged and not flag.is_set():
            self.unplugged_since = time.monotonic()
        if flag.is_set():
            flag.clear()
            self.log({"event": off_event})
        else:
            flag.set()
            self.log({"event": on_event})

    def log(self, record):
        record["t"] = round(time.monotonic() - self.started, 4)
        with self.log_lock:
            self.log_file.write(json.dumps(record) + "\n")

    def reply(self, to, cmd_set, cmd_id, seq, payload):
        self.command.sendto(build_frame(ACK, seq, cmd_set, cmd_id, payload), to)

    def broadcast(self):
        code = self.args.code.encode()[:16].ljust(16, b"\0")
        payload = code + bytes([1, 0, 0])
        frame = build_frame(MSG, self.next_seq(), 0, 0, payload)
        self.command.sendto(frame, (self.args.host, self.args.host_command_port))

    def next_seq(self):
        self.seq = (self.seq + 1) & 0xFFFF
        return self.seq

    def handle(self, frame, source):
        key = (frame["set"], frame["id"])
        payload = frame["payload"]
        self.log({"src": "%s:%d" % source, "type": frame["type"], "set": frame["set"], "id": frame["id"],
                  "seq": frame["seq"], "payload": payload.hex()})
        if frame["type"] != CMD:
            return
        self.last_command = time.monotonic()
        if key == (0, 1):
            if self.args.ignore_handshake or len(payload) < 10:
                return
            ip = socket.inet_ntoa(payload[0:4])
            data_port, command_port, imu_port = struct.unpack_from("<HHH", payload, 4)
            self.host = (loopback_only(ip), data_port, imu_port)
            self.connected = self.args.handshake_ret == 0
            self.reply(source, 0, 1, frame["seq"], bytes([self.args.handshake_ret]))
        elif key == (0, 2):
            if not self.args.no_device_info:
                self.reply(source, 0, 2, frame["seq"], bytes([0] + self.args.firmware))
        elif key == (0, 3):
            self.reply(source, 0, 3, frame["seq"], bytes([0, 1, 0, 0, 0, 0, 0]))
        elif key == (0, 4):
            self.reply(source, 0, 4, frame["seq"], bytes([0]))
            if payload[:1] == b"\x01" and self.connected and not self.muted:
                self.sampling.set()
            else:
                self.sampling.clear()
        elif key == (0, 6):
            self.reply(source, 0, 6, frame["seq"], bytes([0]))
            self.sampling.clear()
            self.connected = False
        elif key == (0, 0x0B):
            if self.args.no_write_ack:
                return
            if self.args.write_ret == 0 and len(payload) >= 5:
                new_pattern = payload[4]
                if new_pattern != self.pattern and self.args.silent_after_pattern_change:
                    self.muted = True
                self.pattern = new_pattern
                self.sampling.clear()
            self.reply(source, 0, 0x0B, frame["seq"], bytes([self.args.write_ret, 2, 0, 5 if self.args.write_ret else 0]))
        elif key == (0, 0x0C):
            if not self.args.no_read_reply:
                self.reply(source, 0, 0x0C, frame["seq"], bytes([0, 0, 0, 0, 2, 0, 1, 0, self.pattern]))
        elif key == (1, 6):
            if payload[:1]:
                self.return_mode = payload[0]
            self.reply(source, 1, 6, frame["seq"], bytes([0]))
        elif key == (1, 8):
            self.reply(source, 1, frame["id"], frame["seq"], bytes([0]))

    def stream(self):
        """Point datagrams of the return mode's kind and 200 Hz IMU datagrams; the timestamp
        field carries a running number so gaps can be found, or with --scene or --clock the
        device clock. The datagrams of --skip are numbered but never sent, as if lost on the way."""
        imu = bytearray(packet_header(6, self.args.status_word, 0) + struct.pack("<6f", 0, 0, 0, 0, 0, 1))
        # The device clock of --scene and --clock: nanoseconds at the pace of the datagrams.
        data_period_ns = int(1e9 / self.args.rate) if self.args.rate > 0 else 0
        imu_period_ns = int(1e9 / self.args.imu_rate) if self.args.imu_rate > 0 else 0
        settings = [(first * data_period_ns, (first + count) * data_period_ns, int(round(seconds * 1e9)))
                    for first, count, seconds in self.args.clock_ahead]

        def clock_at(device_ns):
            """The device clock's reading at that time on its own pace, set ahead meanwhile."""
            for since_ns, until_ns, ahead_ns in settings:
                if since_ns <= device_ns < until_ns:
                    return device_ns + ahead_ns
            return device_ns
        mode_type, mode_first = self.args.clock_mode or (None, 0)

        def stamp(datagram, device_ns, number):
            """Writes the datagram's timestamp type and timestamp for that device time."""
            if mode_type is not None and device_ns >= mode_first * data_period_ns:
                datagram[8] = mode_type
                struct.pack_into("<Q", datagram, 10, packed_utc(device_ns) if mode_type == 3 else device_ns)
                return
            datagram[8] = 0
            struct.pack_into("<Q", datagram, 10, clock_at(device_ns) if self.args.scene or self.args.clock
                             else number)
        data_number = 0
        imu_number = 0
        while not self.quit.is_set():
            if not self.sampling.wait(0.05) or self.host is None:
                continue
            ip, data_port, imu_port = self.host
            if self.args.stream_delay and not self.delayed:
                self.delayed = True
                if self.quit.wait(self.args.stream_delay):
                    continue
            if self.unplugged_since is not None and not self.unplugged.is_set():
                # The device's clock ran on while the cable was out and the host found it again:
                # what it numbered meanwhile never reached anyone.
                away = time.monotonic() - self.unplugged_since
                self.unplugged_since = None
                data_number += int(away * self.args.rate)
                imu_number += int(away * self.args.imu_rate)
            return_mode = self.return_mode
            points = point_datagram(return_mode)
            _, beams, returns = DATAGRAM_KINDS.get(return_mode, DATAGRAM_KINDS[3])
            begun = time.monotonic()
            sent_at_start = data_number
            imu_at_start = imu_number
            next_foreign = begun
            while self.sampling.is_set() and not self.quit.is_set():
                if self.unplugged.is_set():
                    # Nothing reaches the host; the device's clock and numbering run on meanwhile,
                    # as when the host keeps the connection and the stream flows again.
                    elapsed = time.monotonic() - begun
                    due = sent_at_start + int(elapsed * self.args.rate)
                    data_number = max(data_number, min(due, self.args.count) if self.args.count else due)
                    imu_number = max(imu_number, imu_at_start + int(elapsed * self.args.imu_rate))
                    # What the outer loop adds on a new connection is only the time from here on.
                    self.unplugged_since = time.monotonic()
                    time.sleep(0.005)
                    continue
                self.unplugged_since = None
                elapsed = time.monotonic() - begun
                due = sent_at_start + int(elapsed * self.args.rate)
                if self.args.count:
                    due = min(due, self.args.count)
                while data_number < due:
                    if self.args.scene:
                        points[18:] = scene_points(data_number, beams, returns)
                    stamp(points, data_number * data_period_ns, data_number)
                    if data_number not in self.skip and not self.args.no_data:
                        self.stream_socket.sendto(points, (ip, data_port))
                    data_number += 1
                    self.sent_data = data_number
                while imu_number < imu_at_start + int(elapsed * self.args.imu_rate):
                    if self.imu_stopped.is_set():
                        imu_number += 1  # the device's clock runs on; its readings go nowhere
                        continue
                    stamp(imu, imu_number * imu_period_ns, imu_number)
                    if not self.args.no_data:
                        self.stream_socket.sendto(imu, (ip, imu_port))
                    imu_number += 1
                    self.sent_imu = imu_number
                if self.foreign is not None and time.monotonic() >= next_foreign:
                    foreign_points = bytearray(points)
                    struct.pack_into("<Q", foreign_points, 10, FOREIGN_MARK)
                    foreign_imu = bytearray(imu)
                    struct.pack_into("<I", foreign_imu, 4, 0xFFFF)
                    struct.pack_into("<Q", foreign_imu, 10, FOREIGN_MARK)
                    self.foreign.sendto(foreign_points, (ip, data_port))
                    self.foreign.sendto(foreign_imu, (ip, imu_port))
                    next_foreign += 0.02
                if self.args.count and data_number >= self.args.count:
                    self.log({"event": "stream_complete", "data": data_number, "imu": imu_number})
                    self.sampling.clear()
                    self.args.count = 0
                    self.args.rate = 0
                    break
                time.sleep(0.0005)

    def run(self):
        threading.Thread(target=self.stream, daemon=True).start()
        print("ready", flush=True)
        next_broadcast = time.monotonic()
        deadline = self.started + self.args.duration
        self.command.settimeout(0.01)
        while not self.quit.is_set() and time.monotonic() < deadline:
            self.take_signals()
            if self.quit.is_set():
                break
            now = time.monotonic()
            if self.connected and self.unplugged.is_set() and now - self.last_command > self.args.heartbeat_timeout:
                self.connected = False
                self.sampling.clear()
                self.log({"event": "connection_expired"})
            if (not self.args.no_broadcast and not self.connected and not self.unplugged.is_set()
                    and now >= next_broadcast):
                self.broadcast()
                next_broadcast = now + self.args.broadcast_interval
            try:
                data, source = self.command.recvfrom(65536)
            except socket.timeout:
                # Only with nothing waiting to be read: on a busy machine this process may wake
                # late with the host's heartbeats still queued.
                if self.connected and time.monotonic() - self.last_command > self.args.heartbeat_timeout:
                    # Like the device: a host that stopped talking is dropped and broadcasts resume.
                    self.connected = False
                    self.sampling.clear()
                    self.log({"event": "connection_expired"})
                continue
            if self.unplugged.is_set():
                continue  # lost on the way
            frame = parse_frame(data)
            if frame is None:
                self.log({"src": "%s:%d" % source, "invalid": data.hex()})
                continue
            self.handle(frame, source)
        self.quit.set()
        self.log({"event": "exit", "data": self.sent_data, "imu": self.sent_imu})
        self.log_file.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="127.0.0.2")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--command-port", type=int, default=65000)
    parser.add_argument("--host-command-port", type=int, default=55000)
    parser.add_argument("--stream-port", type=int, default=65001)
    parser.add_argument("--code", default="3WEDH7600101621")
    parser.add_argument("--broadcast-interval", type=float, default=0.1)
    parser.add_argument("--no-broadcast", action="store_true")
    parser.add_argument("--ignore-handshake", action="store_true")
    parser.add_argument("--handshake-ret", type=int, default=0)
    parser.add_argument("--firmware", type=lambda t: [int(x) for x in t.split(".")], default=[11, 6, 0, 0])
    parser.add_argument("--no-device-info", action="store_true")
    parser.add_argument("--pattern", type=int, default=0)
    parser.add_argument("--write-ret", type=int, default=0)
    parser.add_argument("--no-write-ack", action="store_true")
    parser.add_argument("--no-read-reply", action="store_true")
    parser.add_argument("--silent-after-pattern-change", action="store_true")
    parser.add_argument("--rate", type=float, default=200.0, help="point datagrams per second")
    parser.add_argument("--imu-rate", type=float, default=200.0)
    parser.add_argument("--count", type=int, default=0, help="point datagrams to send in all (0: no limit)")
    parser.add_argument("--skip", type=lambda t: [int(x) for x in t.split(",") if x], default=[],
                        help="point datagram numbers to leave out, comma-separated")
    parser.add_argument("--status-word", type=int, default=0)
    parser.add_argument("--foreign", default=None, help="also stream from this loopback address")
    parser.add_argument("--heartbeat-timeout", type=float, default=0.25,
                        help="seconds without a command after which the host is dropped")
    parser.add_argument("--duration", type=float, default=30.0)
    parser.add_argument("--scene", nargs="?", const="room", choices=sorted(SCENES),
                        help="a running device clock and the points of a room (or a corridor), instead of "
                             "numbers and a pattern")
    parser.add_argument("--clock", action="store_true",
                        help="a running device clock, as with --scene, but the points a fixed pattern")
    parser.add_argument("--clock-ahead", type=lambda t: (int(t.split(",")[0]), int(t.split(",")[1]), float(t.split(",")[2])),
                        action="append", default=[],
                        help="FIRST,COUNT,SECONDS: the device clock set ahead while it sends those "
                             "point datagrams (with --scene or --clock); given again, set again")
    parser.add_argument("--stream-delay", type=float, default=0.0,
                        help="seconds between the host's start of sampling and the first datagram")
    parser.add_argument("--clock-mode", type=lambda t: (int(t.split(",")[0]), int(t.split(",")[1])),
                        default=None, help="TYPE,FIRST: from point datagram FIRST on, stamp in timestamp type TYPE "
                                           "(3: PPS+GPS, packed UTC)")
    parser.add_argument("--no-data", action="store_true",
                        help="take the connection but let no point or IMU datagram reach the host")
    args = parser.parse_args()
    loopback_only(args.host)
    if args.scene:
        global ROOM, PILLARS
        ROOM, PILLARS = SCENES[args.scene]
    fake = FakeAvia(args)
    # SimpleQueue.put is safe inside a handler that interrupts the queue's own reader.
    for number in (signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2):
        signal.signal(number, lambda received, _: fake.signals.put(received))
    fake.run()


if __name__ == "__main__":
    main()
