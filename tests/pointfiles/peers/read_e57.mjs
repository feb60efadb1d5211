// Reads an E57 file with web-e57 and prints its XYZ text conversion.
// Usage: node --experimental-wasm-modules read_e57.mjs <peers dir> <file>
import { readFileSync } from "fs";
import { pathToFileURL } from "url";
import path from "path";

const [peersDir, file] = process.argv.slice(2);
const { convertE57 } = await import(pathToFileURL(path.join(peersDir, "node_modules/web-e57/e57.js")).href);
process.stdout.write(convertE57(new Uint8Array(readFileSync(file)), "XYZ"));
