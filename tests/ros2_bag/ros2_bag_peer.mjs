// Writes ROS 2 test bags with independent tools: @mcap/core for the MCAP container and
// @foxglove/rosmsg2-serialization for the CDR payloads.
//   node ros2_bag_peer.mjs FOLDER    writes the bags below FOLDER and prints their names as JSON
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = process.env.ZAVRIN_PEERS_DIR;
const require = createRequire(path.join(peers, "node_modules", "x.js"));
const core = await import(require.resolve("@mcap/core"));
const { MessageWriter } = require("@foxglove/rosmsg2-serialization");
const zstd = require("@foxglove/wasm-zstd");

// ---- LZ4 frames of literal-only blocks (the peers ship no LZ4 compressor) ----

function xxh32(bytes) {  // seed 0, inputs shorter than 16 bytes
  const P1 = 2654435761, P2 = 2246822519, P3 = 3266489917, P4 = 668265263, P5 = 374761393;
  const rotl = (x, r) => ((x << r) | (x >>> (32 - r))) >>> 0;
  let h = (P5 + bytes.length) >>> 0;
  let i = 0;
  for (; i + 4 <= bytes.length; i += 4) {
    const v = (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) >>> 0;
    h = Math.imul(rotl((h + Math.imul(v, P3)) >>> 0, 17), P4) >>> 0;
  }
  for (; i < bytes.length; i++) h = Math.imul(rotl((h + Math.imul(bytes[i], P5)) >>> 0, 11), P1) >>> 0;
  h = Math.imul(h ^ (h >>> 15), P2) >>> 0;
  h = Math.imul(h ^ (h >>> 13), P3) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

function lz4LiteralFrame(data) {
  const descriptor = [0x60, 0x70];  // version 1, independent blocks, 4 MiB blocks
  const out = [0x04, 0x22, 0x4d, 0x18, ...descriptor, (xxh32(Uint8Array.from(descriptor)) >>> 8) & 0xff];
  const block = [];
  const n = data.length;
  block.push((n >= 15 ? 15 : n) << 4);
  if (n >= 15) { let rest = n - 15; while (rest >= 255) { block.push(255); rest -= 255; } block.push(rest); }
  const size = block.length + n;
  out.push(size & 0xff, (size >> 8) & 0xff, (size >> 16) & 0xff, (size >>> 24) & 0xff, ...block);
  return Buffer.concat([Buffer.from(out), Buffer.from(data), Buffer.from([0, 0, 0, 0])]);
}

// ---- message definitions (ROS 2 .msg layouts) ----

const f = (type, name, extra = {}) => ({ type, name, ...extra });
const arr = (type, name, arrayLength) => ({ type, name, isArray: true, ...(arrayLength ? { arrayLength } : {}) });
const cx = (type, name, extra = {}) => ({ type, name, isComplex: true, ...extra });
const HEADER = { name: "std_msgs/msg/Header", definitions: [f("time", "stamp"), f("string", "frame_id")] };
const VEC3 = { name: "geometry_msgs/msg/Vector3", definitions: [f("float64", "x"), f("float64", "y"), f("float64", "z")] };
const QUAT = { name: "geometry_msgs/msg/Quaternion",
               definitions: [f("float64", "x"), f("float64", "y"), f("float64", "z"), f("float64", "w")] };
const POINT = { name: "geometry_msgs/msg/Point", definitions: [f("float64", "x"), f("float64", "y"), f("float64", "z")] };
const POSE = { name: "geometry_msgs/msg/Pose",
               definitions: [cx("geometry_msgs/msg/Point", "position"), cx("geometry_msgs/msg/Quaternion", "orientation")] };
const TWIST = { name: "geometry_msgs/msg/Twist",
                definitions: [cx("geometry_msgs/msg/Vector3", "linear"), cx("geometry_msgs/msg/Vector3", "angular")] };

const TYPES = {
  "livox_ros_driver2/msg/CustomMsg": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("uint64", "timebase"), f("uint32", "point_num"),
                    f("uint8", "lidar_id"), arr("uint8", "rsvd", 3), cx("livox_ros_driver2/msg/CustomPoint", "points", { isArray: true })] },
    HEADER,
    { name: "livox_ros_driver2/msg/CustomPoint",
      definitions: [f("uint32", "offset_time"), f("float32", "x"), f("float32", "y"), f("float32", "z"),
                    f("uint8", "reflectivity"), f("uint8", "tag"), f("uint8", "line")] },
  ],
  "sensor_msgs/msg/PointCloud2": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("uint32", "height"), f("uint32", "width"),
                    cx("sensor_msgs/msg/PointField", "fields", { isArray: true }), f("bool", "is_bigendian"),
                    f("uint32", "point_step"), f("uint32", "row_step"), arr("uint8", "data"), f("bool", "is_dense")] },
    HEADER,
    { name: "sensor_msgs/msg/PointField",
      definitions: [f("string", "name"), f("uint32", "offset"), f("uint8", "datatype"), f("uint32", "count")] },
  ],
  "sensor_msgs/msg/Imu": [
    { definitions: [cx("std_msgs/msg/Header", "header"), cx("geometry_msgs/msg/Quaternion", "orientation"),
                    arr("float64", "orientation_covariance", 9), cx("geometry_msgs/msg/Vector3", "angular_velocity"),
                    arr("float64", "angular_velocity_covariance", 9), cx("geometry_msgs/msg/Vector3", "linear_acceleration"),
                    arr("float64", "linear_acceleration_covariance", 9)] },
    HEADER, QUAT, VEC3,
  ],
  "sensor_msgs/msg/NavSatFix": [
    { definitions: [cx("std_msgs/msg/Header", "header"), cx("sensor_msgs/msg/NavSatStatus", "status"),
                    f("float64", "latitude"), f("float64", "longitude"), f("float64", "altitude"),
                    arr("float64", "position_covariance", 9), f("uint8", "position_covariance_type")] },
    HEADER,
    { name: "sensor_msgs/msg/NavSatStatus", definitions: [f("int8", "status"), f("uint16", "service")] },
  ],
  "nav_msgs/msg/Odometry": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("string", "child_frame_id"),
                    cx("geometry_msgs/msg/PoseWithCovariance", "pose"), cx("geometry_msgs/msg/TwistWithCovariance", "twist")] },
    HEADER, POSE, TWIST, POINT, QUAT, VEC3,
    { name: "geometry_msgs/msg/PoseWithCovariance",
      definitions: [cx("geometry_msgs/msg/Pose", "pose"), arr("float64", "covariance", 36)] },
    { name: "geometry_msgs/msg/TwistWithCovariance",
      definitions: [cx("geometry_msgs/msg/Twist", "twist"), arr("float64", "covariance", 36)] },
  ],
  "sensor_msgs/msg/Image": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("uint32", "height"), f("uint32", "width"),
                    f("string", "encoding"), f("uint8", "is_bigendian"), f("uint32", "step"), arr("uint8", "data")] },
    HEADER,
  ],
  "sensor_msgs/msg/CompressedImage": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("string", "format"), arr("uint8", "data")] },
    HEADER,
  ],
  "sensor_msgs/msg/CameraInfo": [
    { definitions: [cx("std_msgs/msg/Header", "header"), f("uint32", "height"), f("uint32", "width"),
                    f("string", "distortion_model"), arr("float64", "d"), arr("float64", "k", 9), arr("float64", "r", 9),
                    arr("float64", "p", 12), f("uint32", "binning_x"), f("uint32", "binning_y"),
                    cx("sensor_msgs/msg/RegionOfInterest", "roi")] },
    HEADER,
    { name: "sensor_msgs/msg/RegionOfInterest",
      definitions: [f("uint32", "x_offset"), f("uint32", "y_offset"), f("uint32", "height"), f("uint32", "width"),
                    f("bool", "do_rectify")] },
  ],
};
const writers = Object.fromEntries(Object.entries(TYPES).map(([k, v]) => [k, new MessageWriter(v)]));

// ---- bag writing ----

const stamp = (ns) => ({ sec: Number(ns / 1000000000n), nanosec: Number(ns % 1000000000n) });
const header = (ns, frame = "base") => ({ stamp: stamp(ns), frame_id: frame });

async function writeBag(file, compression, messages) {
  const buffer = new core.TempBuffer();
  let compressChunk;
  if (compression === "lz4") compressChunk = (d) => ({ compression: "lz4", compressedData: lz4LiteralFrame(d) });
  if (compression === "zstd") compressChunk = (d) => ({ compression: "zstd", compressedData: zstd.compress(d, 3) });
  const writer = new core.McapWriter({ writable: buffer, useChunks: true, chunkSize: 64 * 1024, compressChunk });
  await writer.start({ profile: "ros2", library: "ros2-bag-peer" });
  const channels = new Map();
  let sequence = 0;
  for (const { topic, type, logTime, message, noSchema } of messages) {
    if (!channels.has(topic)) {
      // Schema id 0: a channel without a schema record.
      const schemaId = noSchema ? 0
        : await writer.registerSchema({ name: type, encoding: "ros2msg", data: new TextEncoder().encode("") });
      channels.set(topic, await writer.registerChannel({ topic, schemaId, messageEncoding: "cdr", metadata: new Map() }));
    }
    await writer.addMessage({ channelId: channels.get(topic), sequence: sequence++, logTime, publishTime: logTime,
                              data: writers[type].writeMessage(message) });
  }
  await writer.end();
  fs.writeFileSync(file, buffer.get());
}

// ---- message makers ----

const T0 = 1700000000000000000n;  // log and sensor time of the first message
const MS = 1000000n;

function customMsg(ns, count) {
  const points = [];
  for (let i = 0; i < count; i++) {
    points.push({ offset_time: i * 1000, x: 1 + i * 0.01, y: -2 + i * 0.001, z: 0.5, reflectivity: i % 256, tag: 16, line: i % 6 });
  }
  return { header: header(ns, "livox_frame"), timebase: ns, point_num: count, lidar_id: 0, rsvd: [0, 0, 0], points };
}

function imuMsg(ns, gUnits) {
  const scale = gUnits ? 1 : 9.81;
  return { header: header(ns, "imu"), orientation: { x: 0, y: 0, z: 0, w: 1 }, orientation_covariance: new Array(9).fill(0),
           angular_velocity: { x: 0.01, y: -0.02, z: 0.03 }, angular_velocity_covariance: new Array(9).fill(0),
           linear_acceleration: { x: 0, y: 0, z: 1 * scale }, linear_acceleration_covariance: new Array(9).fill(0) };
}

// A cloud of `count` points with float32 x, y, z, intensity and a float32 "t" offset in ns.
function pointCloud2(ns, count, frame = "lidar") {
  const step = 20;
  const data = new Uint8Array(count * step);
  const view = new DataView(data.buffer);
  for (let i = 0; i < count; i++) {
    view.setFloat32(i * step, 10 + i * 0.001, true);
    view.setFloat32(i * step + 4, -5 + i * 0.002, true);
    view.setFloat32(i * step + 8, 1.25, true);
    view.setFloat32(i * step + 12, i % 200, true);
    view.setFloat32(i * step + 16, i * 10000, true);  // 10 us apart
  }
  const field = (name, offset) => ({ name, offset, datatype: 7, count: 1 });
  return { header: header(ns, frame), height: 1, width: count,
           fields: [field("x", 0), field("y", 4), field("z", 8), field("intensity", 12), field("t", 16)],
           is_bigendian: false, point_step: step, row_step: step * count, data, is_dense: true };
}

// The driver's default point format: x, y, z and intensity float32, tag and line uint8, then a
// float64 "timestamp" in ns on the device clock: 26-byte points, 41,667 ns apart.
function driverCloud(ns, count) {
  const step = 26;
  const data = new Uint8Array(count * step);
  const view = new DataView(data.buffer);
  for (let i = 0; i < count; i++) {
    view.setFloat32(i * step, 3.0005 + i * 0.001, true);  // mid-millimetre: x tells the index
    view.setFloat32(i * step + 4, -1 + i * 0.002, true);
    view.setFloat32(i * step + 8, 0.75, true);
    view.setFloat32(i * step + 12, i % 150, true);
    view.setUint8(i * step + 16, 0);
    view.setUint8(i * step + 17, i % 6);
    view.setFloat64(i * step + 18, Number(ns + BigInt(Math.floor(i * 100000000 / 2400))), true);
  }
  const field = (name, offset, datatype) => ({ name, offset, datatype, count: 1 });
  return { header: header(ns, "livox_frame"), height: 1, width: count,
           fields: [field("x", 0, 7), field("y", 4, 7), field("z", 8, 7), field("intensity", 12, 7),
                    field("tag", 16, 2), field("line", 17, 2), field("timestamp", 18, 8)],
           is_bigendian: false, point_step: step, row_step: step * count, data, is_dense: true };
}

const navSatFix = (ns, status) => ({ header: header(ns, "gps"), status: { status, service: 1 }, latitude: 47.5,
  longitude: 8.25, altitude: 420.5, position_covariance: [4, 0, 0, 0, 9, 0, 0, 0, 16], position_covariance_type: 2 });
const odometry = (ns, i) => ({ header: header(ns, "odom"), child_frame_id: "base",
  pose: { pose: { position: { x: i, y: 2 * i, z: 0.5 }, orientation: { x: 0, y: 0, z: 0, w: 1 } }, covariance: new Array(36).fill(0) },
  twist: { twist: { linear: { x: 0, y: 0, z: 0 }, angular: { x: 0, y: 0, z: 0 } }, covariance: new Array(36).fill(0) } });
function rawImage(ns) {
  const width = 4, height = 2;
  const data = new Uint8Array(width * height * 3);
  for (let i = 0; i < data.length; i++) data[i] = (i * 37) & 0xff;
  return { header: header(ns, "camera"), height, width, encoding: "rgb8", is_bigendian: 0, step: width * 3, data };
}
const compressedImage = (ns) => ({ header: header(ns, "camera"), format: "jpeg",
  data: Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4, 0xff, 0xd9]) });
const cameraInfo = (ns) => ({ header: header(ns, "camera"), height: 480, width: 640, distortion_model: "plumb_bob",
  d: [0.1, -0.2, 0.001, 0.002, 0.05], k: [600.5, 0, 320.25, 0, 601.5, 240.75, 0, 0, 1], r: [1, 0, 0, 0, 1, 0, 0, 0, 1],
  p: new Array(12).fill(0), binning_x: 0, binning_y: 0, roi: { x_offset: 0, y_offset: 0, height: 0, width: 0, do_rectify: false } });

// ---- the bags ----

// A Livox bag split over three files named so that only natural order puts them right: each
// file holds 10 ms of IMU at 200 Hz (in g) and one 200-point CustomMsg.
async function livoxFolder(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const names = ["run_1.mcap", "run_2.mcap", "run_10.mcap"];
  for (let part = 0; part < names.length; part++) {
    const messages = [];
    const base = T0 + BigInt(part) * 10n * MS;
    for (let k = 0; k < 2; k++) {
      const ns = base + BigInt(k) * 5n * MS;
      messages.push({ topic: "/livox/imu", type: "sensor_msgs/msg/Imu", logTime: ns, message: imuMsg(ns, true) });
    }
    messages.push({ topic: "/livox/lidar", type: "livox_ros_driver2/msg/CustomMsg", logTime: base + 6n * MS,
                    message: customMsg(base, 200) });
    await writeBag(path.join(folder, names[part]), "lz4", messages);
  }
}

// Every other stream in one zstd file: PointCloud2, IMU in m/s^2, NavSatFix, Odometry, both
// image kinds and the camera calibration.
async function sensorsBag(file) {
  const messages = [];
  for (let k = 0; k < 4; k++) {
    const ns = T0 + BigInt(k) * 10n * MS;
    messages.push({ topic: "/imu/data", type: "sensor_msgs/msg/Imu", logTime: ns, message: imuMsg(ns, false) });
    messages.push({ topic: "/points", type: "sensor_msgs/msg/PointCloud2", logTime: ns + MS, message: pointCloud2(ns, 300) });
    messages.push({ topic: "/gps/fix", type: "sensor_msgs/msg/NavSatFix", logTime: ns + 2n * MS, message: navSatFix(ns, k - 1) });
    messages.push({ topic: "/odom", type: "nav_msgs/msg/Odometry", logTime: ns + 3n * MS, message: odometry(ns, k) });
    messages.push({ topic: "/camera/image_raw", type: "sensor_msgs/msg/Image", logTime: ns + 4n * MS, message: rawImage(ns) });
    messages.push({ topic: "/camera/image/compressed", type: "sensor_msgs/msg/CompressedImage", logTime: ns + 4n * MS,
                    message: compressedImage(ns) });
    messages.push({ topic: "/camera/camera_info", type: "sensor_msgs/msg/CameraInfo", logTime: ns + 4n * MS, message: cameraInfo(ns) });
  }
  // A second, busier PointCloud2 topic loses against /points only by count: it has fewer messages.
  messages.push({ topic: "/points_map", type: "sensor_msgs/msg/PointCloud2", logTime: T0, message: pointCloud2(T0, 5, "map") });
  await writeBag(file, "zstd", messages);
}

// The LiDAR driver's default output from a device clock counted from power-on (300 s): four
// scans of 240 points on "/livox/lidar" as PointCloud2, IMU at 200 Hz in g, and the same clouds
// on a channel without a schema record.
async function driverBag(file) {
  const power = 300000000000n;
  const messages = [];
  for (let k = 0; k < 80; k++) {
    const ns = power + BigInt(k) * 5n * MS;
    messages.push({ topic: "/livox/imu", type: "sensor_msgs/msg/Imu", logTime: T0 + BigInt(k) * 5n * MS,
                    message: imuMsg(ns, true) });
    if (k % 20 === 19) {
      const scan = power + BigInt(k - 19) * 5n * MS;
      const logTime = T0 + BigInt(k + 1) * 5n * MS;
      messages.push({ topic: "/livox/lidar", type: "sensor_msgs/msg/PointCloud2", logTime, message: driverCloud(scan, 240) });
      messages.push({ topic: "/livox/points", type: "sensor_msgs/msg/PointCloud2", logTime, message: driverCloud(scan, 240),
                      noSchema: true });
    }
  }
  await writeBag(file, "zstd", messages);
}

// A large PointCloud2 bag for the benchmark.
async function cloudBench(file, messagesCount, pointsPerMessage) {
  const messages = [];
  for (let k = 0; k < messagesCount; k++) {
    const ns = T0 + BigInt(k) * 100n * MS;
    messages.push({ topic: "/points", type: "sensor_msgs/msg/PointCloud2", logTime: ns, message: pointCloud2(ns, pointsPerMessage) });
  }
  await writeBag(file, "zstd", messages);
}

const [folder, mode] = process.argv.slice(2);
await zstd.isLoaded;
fs.mkdirSync(folder, { recursive: true });
if (mode === "bench") {
  await cloudBench(path.join(folder, "cloud_bench.mcap"), 50, 20000);
  console.log(JSON.stringify(["cloud_bench.mcap"]));
} else {
  await livoxFolder(path.join(folder, "livox_folder"));
  await sensorsBag(path.join(folder, "sensors.mcap"));
  await driverBag(path.join(folder, "driver.mcap"));
  console.log(JSON.stringify(["livox_folder", "sensors.mcap", "driver.mcap"]));
}
