// Independent MCAP checks for the session reading and repair tests, on @mcap/core.
//   node repair_peer.mjs read FILE...              prints what each file holds, one JSON line per file
//   node repair_peer.mjs write FILE summary|bare   writes a small session with a capture config record
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = process.env.ZAVRIN_PEERS_DIR;
const require = createRequire(path.join(peers, "node_modules", "x.js"));
const core = await import(require.resolve("@mcap/core"));
const support = await import(require.resolve("@mcap/support"));

async function read(file) {
  const bytes = fs.readFileSync(file);
  const decompressHandlers = await support.loadDecompressHandlers();
  const stream = new core.McapStreamReader({ decompressHandlers, validateCrcs: true });
  stream.append(bytes);
  const channels = new Map();
  const schemaIds = new Set();
  let messages = 0, footer = false;
  const metadata = [], sequences = [];
  for (let r; (r = stream.nextRecord()); ) {
    if (r.type === "Schema") schemaIds.add(r.id);
    else if (r.type === "Channel") channels.set(r.id, { topic: r.topic, schemaId: r.schemaId });
    else if (r.type === "Message") { messages += 1; sequences.push(r.sequence); }
    else if (r.type === "Metadata") metadata.push({ name: r.name, metadata: Object.fromEntries(r.metadata) });
    else if (r.type === "Footer") footer = true;
  }
  const indexed = await core.McapIndexedReader.Initialize({ readable: new core.TempBuffer(bytes), decompressHandlers });
  let indexedMessages = 0;
  for await (const m of indexed.readMessages({ validateCrcs: true })) indexedMessages += m ? 1 : 0;
  let indexedMetadata = 0;
  for await (const m of indexed.readMetadata()) indexedMetadata += m ? 1 : 0;
  console.log(JSON.stringify({
    streamDone: stream.done() && footer,
    messages, indexedMessages, indexedMetadata,
    statisticsMessages: indexed.statistics ? Number(indexed.statistics.messageCount) : null,
    chunkCount: indexed.chunkIndexes.length,
    schemaCount: schemaIds.size,
    channels: [...channels.values()],
    metadata,
  }));
}

async function write(file, variant) {
  const withSummary = variant === "summary";
  const buffer = new core.TempBuffer();
  const writer = new core.McapWriter({
    writable: buffer, useChunks: true, chunkSize: 2048,
    useStatistics: withSummary, useSummaryOffsets: withSummary, useChunkIndex: withSummary,
    useMessageIndex: withSummary, repeatSchemas: withSummary, repeatChannels: withSummary,
    useMetadataIndex: withSummary, useAttachmentIndex: withSummary,
  });
  await writer.start({ profile: "zavrin", library: "mcap-js-peer" });
  const raw = await writer.registerChannel({ topic: "zavrin.raw_packet", schemaId: 0, messageEncoding: "raw", metadata: new Map() });
  for (let i = 0; i < 40; i++) {
    const data = new Uint8Array(100).fill(i);
    const t = BigInt(1000 + i);
    await writer.addMessage({ channelId: raw, sequence: i, logTime: t, publishTime: t, data });
    if (i === 20) {
      await writer.addMetadata({ name: "zavrin.capture_config",
                                 metadata: new Map([["profile", "aerial"], ["device.return_mode", "dual"]]) });
    }
  }
  await writer.end();
  fs.writeFileSync(file, buffer.get());
}

const [mode, ...args] = process.argv.slice(2);
if (mode === "read") { for (const file of args) await read(file); }
else if (mode === "write") await write(args[0], args[1]);
else { console.error("usage: repair_peer.mjs read FILE... | write FILE summary|bare"); process.exit(2); }
