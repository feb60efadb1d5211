// Independent MCAP reader and writer for the interop tests, built on @mcap/core and
// @mcap/support.
//   node mcap_peer.mjs read FILE        prints the file's content as JSON (CRCs validated)
//   node mcap_peer.mjs write FOLDER     writes the peer_*.mcap variants our reader must read
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";

const peers = process.env.ZAVRIN_PEERS_DIR;
const require = createRequire(path.join(peers, "node_modules", "x.js"));
const core = await import(require.resolve("@mcap/core"));
const support = await import(require.resolve("@mcap/support"));
const zstd = require("@foxglove/wasm-zstd");

// ---- LZ4 frame writer (the peers ship no LZ4 compressor) ----

const P1 = 2654435761, P2 = 2246822519, P3 = 3266489917, P4 = 668265263, P5 = 374761393;
const rotl = (x, r) => ((x << r) | (x >>> (32 - r))) >>> 0;
function xxh32Small(bytes) {  // inputs shorter than 16 bytes, seed 0
  let h = (P5 + bytes.length) >>> 0;
  let i = 0;
  for (; i + 4 <= bytes.length; i += 4) {
    const v = (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) >>> 0;
    h = (h + Math.imul(v, P3)) >>> 0;
    h = Math.imul(rotl(h, 17), P4) >>> 0;
  }
  for (; i < bytes.length; i++) {
    h = (h + Math.imul(bytes[i], P5)) >>> 0;
    h = Math.imul(rotl(h, 11), P1) >>> 0;
  }
  h ^= h >>> 15; h = Math.imul(h, P2) >>> 0;
  h ^= h >>> 13; h = Math.imul(h, P3) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

function pushLength(out, n) { while (n >= 255) { out.push(255); n -= 255; } out.push(n); }

// Greedy LZ4 block: 4-byte matches found through a hash table.
function lz4Block(src) {
  const out = [];
  const table = new Map();
  let anchor = 0, i = 0;
  const limit = src.length - 12;
  const emit = (litEnd, offset, matchLen) => {
    const lit = litEnd - anchor;
    const ml = matchLen - 4;
    out.push(((lit >= 15 ? 15 : lit) << 4) | (matchLen === 0 ? 0 : (ml >= 15 ? 15 : ml)));
    if (lit >= 15) pushLength(out, lit - 15);
    for (let k = anchor; k < litEnd; k++) out.push(src[k]);
    if (matchLen === 0) return;
    out.push(offset & 0xff, offset >> 8);
    if (ml >= 15) pushLength(out, ml - 15);
  };
  while (i < limit) {
    const key = src[i] | (src[i + 1] << 8) | (src[i + 2] << 16) | (src[i + 3] << 24);
    const cand = table.get(key);
    table.set(key, i);
    if (cand !== undefined && i - cand < 65536) {
      let len = 4;
      while (i + len < src.length - 5 && src[cand + len] === src[i + len]) len++;
      emit(i, i - cand, len);
      i += len;
      anchor = i;
    } else {
      i++;
    }
  }
  emit(src.length, 0, 0);
  return Uint8Array.from(out);
}

function lz4Frame(data) {
  const descriptor = Uint8Array.from([0x60, 0x70]);  // version 1, independent blocks; 4 MB blocks
  const parts = [Uint8Array.from([0x04, 0x22, 0x4d, 0x18]), descriptor,
                 Uint8Array.from([(xxh32Small(descriptor) >>> 8) & 0xff])];
  const block = lz4Block(data);
  const size = new Uint8Array(4);
  new DataView(size.buffer).setUint32(0, block.length, true);
  parts.push(size, block, new Uint8Array(4));  // end mark
  return Buffer.concat(parts);
}

// ---- content both sides agree on ----

function payload(i) {
  const n = 20 + ((i * 13) % 200);
  const data = new Uint8Array(n);
  for (let k = 0; k < n; k++) data[k] = (k % 3 === 0) ? ((i * 7 + k * k) & 0xff) : (i & 0xff);
  return data;
}

async function writeVariant(file, { chunks, compression, summary }) {
  const buffer = new core.TempBuffer();
  let compressChunk;
  if (compression === "lz4") compressChunk = (d) => ({ compression: "lz4", compressedData: lz4Frame(d) });
  if (compression === "zstd") compressChunk = (d) => ({ compression: "zstd", compressedData: zstd.compress(d, 3) });
  const writer = new core.McapWriter({
    writable: buffer, useChunks: chunks, chunkSize: 4096, compressChunk,
    useStatistics: summary, useSummaryOffsets: summary, useChunkIndex: summary, useMessageIndex: summary,
    repeatSchemas: summary, repeatChannels: summary, useMetadataIndex: summary, useAttachmentIndex: summary,
  });
  await writer.start({ profile: "peer", library: "mcap-js-peer" });
  const schemaId = await writer.registerSchema({ name: "test/Msg", encoding: "ros2msg",
                                                 data: new TextEncoder().encode("int32 x\n") });
  const a = await writer.registerChannel({ topic: "/a", schemaId, messageEncoding: "cdr", metadata: new Map() });
  const b = await writer.registerChannel({ topic: "/b", schemaId: 0, messageEncoding: "raw", metadata: new Map([["k", "v"]]) });
  for (let i = 0; i < 300; i++) {
    const t = BigInt(1000 + i * 10);
    await writer.addMessage({ channelId: i % 2 === 0 ? a : b, sequence: i, logTime: t, publishTime: t + 1n, data: payload(i) });
    if (i === 150) await writer.addMetadata({ name: "peer.meta", metadata: new Map([["x", "1"], ["y", "two"]]) });
  }
  await writer.end();
  await zstd.isLoaded;
  fs.writeFileSync(file, buffer.get());
}

async function write(folder) {
  await zstd.isLoaded;
  const variants = {
    chunked_lz4: { chunks: true, compression: "lz4", summary: true },
    chunked_zstd: { chunks: true, compression: "zstd", summary: true },
    chunked_none: { chunks: true, compression: "", summary: true },
    chunked_lz4_no_summary: { chunks: true, compression: "lz4", summary: false },
    chunked_zstd_no_summary: { chunks: true, compression: "zstd", summary: false },
    unchunked: { chunks: false, compression: "", summary: true },
    unchunked_no_summary: { chunks: false, compression: "", summary: false },
  };
  for (const [name, v] of Object.entries(variants)) await writeVariant(path.join(folder, `peer_${name}.mcap`), v);
  console.log(JSON.stringify(Object.keys(variants)));
}

// ---- reading ----

const hex = (d) => Buffer.from(d.buffer, d.byteOffset, d.byteLength).toString("hex");

async function read(file) {
  const bytes = fs.readFileSync(file);
  const decompressHandlers = await support.loadDecompressHandlers();
  // File order, every record and chunk CRC checked.
  const stream = new core.McapStreamReader({ decompressHandlers, validateCrcs: true });
  stream.append(bytes);
  let header, footer = false;
  const schemas = new Map(), channels = new Map(), messages = [], metadata = [];
  for (let r; (r = stream.nextRecord()); ) {
    if (r.type === "Header") header = r;
    else if (r.type === "Schema") schemas.set(r.id, r);
    else if (r.type === "Channel") channels.set(r.id, r);
    else if (r.type === "Message") {
      messages.push({ topic: channels.get(r.channelId).topic, sequence: r.sequence, logTime: r.logTime.toString(),
                      publishTime: r.publishTime.toString(), data: hex(r.data) });
    } else if (r.type === "Metadata") metadata.push({ name: r.name, metadata: Object.fromEntries(r.metadata) });
    else if (r.type === "Footer") footer = true;
  }
  // The indexed reader: summary, chunk indexes, and the chunked messages through them.
  // Files without a summary have no index; that is not an error here.
  let indexed = null, indexedMessages = null, indexedMetadata = null;
  try {
    indexed = await core.McapIndexedReader.Initialize({ readable: new core.TempBuffer(bytes), decompressHandlers });
  } catch (e) {
    if (!String(e).includes("not indexed")) throw e;
  }
  if (indexed) {
    indexedMessages = 0;
    for await (const m of indexed.readMessages({ validateCrcs: true })) indexedMessages += m ? 1 : 0;
    indexedMetadata = 0;
    for await (const m of indexed.readMetadata({ validateCrcs: true })) indexedMetadata += m ? 1 : 0;
  }
  console.log(JSON.stringify({
    profile: header.profile, library: header.library,
    chunkCompression: indexed ? [...new Set(indexed.chunkIndexes.map((c) => c.compression))] : null,
    chunkCount: indexed ? indexed.chunkIndexes.length : null,
    messageCount: indexed && indexed.statistics ? indexed.statistics.messageCount.toString() : null,
    indexedMessages, indexedMetadata, streamDone: stream.done() && footer,
    channels: [...channels.values()].map((c) => ({
      id: c.id, topic: c.topic, messageEncoding: c.messageEncoding, schemaId: c.schemaId,
      metadata: Object.fromEntries(c.metadata),
      schemaName: c.schemaId === 0 ? "" : schemas.get(c.schemaId).name,
      schemaEncoding: c.schemaId === 0 ? "" : schemas.get(c.schemaId).encoding,
      schemaData: c.schemaId === 0 ? "" : Buffer.from(schemas.get(c.schemaId).data).toString("utf8"),
    })),
    metadata, messages,
  }));
}

const [mode, arg] = process.argv.slice(2);
if (mode === "read") await read(arg);
else if (mode === "write") await write(arg);
else { console.error("usage: mcap_peer.mjs read FILE | write FOLDER"); process.exit(2); }
