// Reads a LAS/LAZ file with @loaders.gl/las (laz-rs decoder) and prints, as JSON, its point
// coordinates in full double precision (integer record values times scale plus offset) and the
// text of its coordinate-system record.
// Usage: node read_las_coordinates.mjs <peers dir> <file>
import { readFileSync } from "fs";
import { pathToFileURL } from "url";
import path from "path";

const [peersDir, file] = process.argv.slice(2);
const lasDir = path.join(peersDir, "node_modules/@loaders.gl/las/dist");
const load = (relative) => import(pathToFileURL(path.join(lasDir, relative)).href);

// Node cannot fetch the decoder's wasm by file URL, so it is handed over as bytes.
const initLazRs = (await load("libs/laz-rs-wasm/laz_rs_wasm.js")).default;
await initLazRs({ module_or_path: readFileSync(path.join(lasDir, "libs/laz-rs-wasm/laz_rs_wasm_bg.wasm")) });
const { LASFile } = await load("lib/laz-rs-wasm/laslaz-decoder.js");

const bytes = readFileSync(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const las = new LASFile(buffer);
las.open();
const header = las.getHeader();
const records = las.readData(header.pointsCount, 1);
const view = new DataView(records.buffer);
const coordinates = [];
for (let i = 0; i < records.count; ++i) {
  const at = i * header.pointsStructSize;
  for (let axis = 0; axis < 3; ++axis) {
    coordinates.push(view.getInt32(at + 4 * axis, true) * header.scale[axis] + header.offset[axis]);
  }
}
las.close();

// The first record before the points with record id 2112 (OGC coordinate-system WKT).
const fileView = new DataView(buffer);
let wkt = null;
let at = fileView.getUint16(94, true);
for (let n = fileView.getUint32(100, true); n > 0; --n) {
  const recordId = fileView.getUint16(at + 18, true);
  const length = fileView.getUint16(at + 20, true);
  if (recordId === 2112 && wkt === null) wkt = bytes.subarray(at + 54, at + 54 + length).toString("latin1");
  at += 54 + length;
}

console.log(JSON.stringify({ count: header.pointsCount, scale: header.scale, offset: header.offset, coordinates, wkt }));
