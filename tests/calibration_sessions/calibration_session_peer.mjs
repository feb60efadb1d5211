// A calibration session written by @mcap/core rather than our writer, from messages the test
// encoded: node calibration_session_peer.mjs MESSAGES OUTPUT
// MESSAGES holds records of: kind (u8: 0 raw packet, 1 camera image, 2 frame metadata),
// sequence (u32), log time (u64 ns), length (u32), then the message bytes; little-endian.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = process.env.ZAVRIN_PEERS_DIR;
const require = createRequire(path.join(peers, "node_modules", "x.js"));
const core = await import(require.resolve("@mcap/core"));

const [input, output] = process.argv.slice(2);
const bytes = fs.readFileSync(input);
const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

const buffer = new core.TempBuffer();
const writer = new core.McapWriter({ writable: buffer, useChunks: true, chunkSize: 1 << 20 });
await writer.start({ profile: "zavrin", library: "mcap-js-peer" });
const channels = [
  await writer.registerChannel({ topic: "zavrin.raw_packet", schemaId: 0, messageEncoding: "raw", metadata: new Map() }),
  await writer.registerChannel({ topic: "/camera/image/compressed", schemaId: 0, messageEncoding: "cdr", metadata: new Map() }),
  await writer.registerChannel({ topic: "/zavrin/camera/frame_metadata", schemaId: 0, messageEncoding: "cdr", metadata: new Map() }),
];
for (let at = 0; at < bytes.byteLength; ) {
  const kind = view.getUint8(at);
  const sequence = view.getUint32(at + 1, true);
  const time = view.getBigUint64(at + 5, true);
  const length = view.getUint32(at + 13, true);
  const data = bytes.subarray(at + 17, at + 17 + length);
  await writer.addMessage({ channelId: channels[kind], sequence, logTime: time, publishTime: time, data });
  at += 17 + length;
}
await writer.end();
fs.writeFileSync(output, buffer.get());
