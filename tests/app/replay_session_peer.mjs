// Session files for the replay bridge tests, written by @mcap/core rather than our writer.
//   node replay_session_peer.mjs empty FILE        a valid MCAP file without messages
//   node replay_session_peer.mjs packets FILE N    N raw packets, 1 ms apart
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = process.env.ZAVRIN_PEERS_DIR;
const require = createRequire(path.join(peers, "node_modules", "x.js"));
const core = await import(require.resolve("@mcap/core"));

async function write(file, count) {
  const buffer = new core.TempBuffer();
  const writer = new core.McapWriter({ writable: buffer, useChunks: true, chunkSize: 1 << 20 });
  await writer.start({ profile: "zavrin", library: "mcap-js-peer" });
  const raw = await writer.registerChannel({ topic: "zavrin.raw_packet", schemaId: 0, messageEncoding: "raw", metadata: new Map() });
  for (let i = 0; i < count; i++) {
    const data = new Uint8Array(64).fill(i & 0xff);
    const t = 1_000_000_000n + BigInt(i) * 1_000_000n;
    await writer.addMessage({ channelId: raw, sequence: i, logTime: t, publishTime: t, data });
  }
  await writer.end();
  fs.writeFileSync(file, buffer.get());
}

const [mode, file, n] = process.argv.slice(2);
if (mode === "empty") await write(file, 0);
else if (mode === "packets") await write(file, Number(n));
else { console.error("usage: replay_session_peer.mjs empty FILE | packets FILE N"); process.exit(2); }
