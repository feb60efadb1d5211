// Reads a LAS/LAZ file with @loaders.gl/las (laz-rs decoder) and prints what it found as JSON.
// Usage: node read_las.mjs <peers dir> <file>
import { readFileSync } from "fs";
import { pathToFileURL } from "url";
import path from "path";

const [peersDir, file] = process.argv.slice(2);
const lasDir = path.join(peersDir, "node_modules/@loaders.gl/las/dist");
const load = (relative) => import(pathToFileURL(path.join(lasDir, relative)).href);

// Node cannot fetch the decoder's wasm by file URL, so it is handed over as bytes.
const initLazRs = (await load("libs/laz-rs-wasm/laz_rs_wasm.js")).default;
await initLazRs({ module_or_path: readFileSync(path.join(lasDir, "libs/laz-rs-wasm/laz_rs_wasm_bg.wasm")) });
const { LAZRsLoader } = await load("index.js");
const { LASFile } = await load("lib/laz-rs-wasm/laslaz-decoder.js");
const { parse } = await import(pathToFileURL(path.join(peersDir, "node_modules/@loaders.gl/core/dist/index.js")).href);

const bytes = readFileSync(file);
const arrayBuffer = () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const mesh = await parse(arrayBuffer(), LAZRsLoader, { worker: false, las: { shape: "mesh", colorDepth: 16 } });

// The mesh leaves out return numbers and GPS time: take them from the records the decoder
// decompressed (LAS 1.4 formats 6-10: byte 14 returns, 22..29 GPS time).
const las = new LASFile(arrayBuffer());
las.open();
const header = las.getHeader();
const records = las.readData(header.pointsCount, 1);
const view = new DataView(records.buffer);
const returnBytes = [];
const gpsTimes = [];
for (let i = 0; i < records.count; ++i) {
  const at = i * header.pointsStructSize;
  returnBytes.push(view.getUint8(at + 14));
  gpsTimes.push(view.getFloat64(at + 22, true));
}
las.close();

// Neither exposes the header's global encoding or the records before the points.
const fileView = new DataView(arrayBuffer());
const vlrs = [];
let at = fileView.getUint16(94, true);
for (let n = fileView.getUint32(100, true); n > 0; --n) {
  const userId = bytes.subarray(at + 2, at + 18).toString("latin1").replace(/\0+$/, "");
  const recordId = fileView.getUint16(at + 18, true);
  const length = fileView.getUint16(at + 20, true);
  const description = bytes.subarray(at + 22, at + 54).toString("latin1").replace(/\0+$/, "");
  const payload = bytes.subarray(at + 54, at + 54 + length);
  vlrs.push({ userId, recordId, length, description, text: recordId === 2112 ? payload.toString("latin1") : "" });
  at += 54 + length;
}

const plain = (a) => (a ? Array.from(a.value) : []);
console.log(JSON.stringify({
  count: mesh.loaderData.pointsCount,
  totalRead: mesh.loaderData.totalRead,
  format: mesh.loaderData.pointsFormatId,
  version: mesh.loaderData.versionAsString,
  compressed: mesh.loaderData.isCompressed,
  scale: mesh.loaderData.scale,
  offset: mesh.loaderData.offset,
  mins: mesh.loaderData.mins,
  maxs: mesh.loaderData.maxs,
  globalEncoding: fileView.getUint16(6, true),
  positions: plain(mesh.attributes.POSITION),
  intensity: plain(mesh.attributes.intensity),
  classification: plain(mesh.attributes.classification),
  colors: plain(mesh.attributes.COLOR_0),
  returnBytes,
  gpsTimes,
  vlrs,
}));
