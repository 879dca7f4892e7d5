// A picture of part of the X display as PNG: xwd's dump of the root window, read and encoded
// here, so that no image tool is needed beside xwd itself.

import { execFileSync } from "node:child_process";
import { deflateSync } from "node:zlib";

function crcTable(): Uint32Array {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}
const CRC = crcTable();

function crc32(data: Buffer): number {
  let c = 0xffffffff;
  for (const byte of data) c = CRC[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function shift(mask: number): number {
  let s = 0;
  while (mask !== 0 && (mask & 1) === 0) {
    mask >>>= 1;
    s++;
  }
  return s;
}

/** The rectangle of the display as PNG bytes. */
export function grab(rect: { x: number; y: number; width: number; height: number }): Buffer {
  const dump = execFileSync("xwd", ["-root", "-silent"], { maxBuffer: 256 * 1024 * 1024 });
  const field = (i: number) => dump.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const byteOrder = field(7);
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const [red, green, blue] = [field(14), field(15), field(16)];
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd gave ${bitsPerPixel} bits per pixel`);
  const bytes = bitsPerPixel / 8;
  const pixels = headerSize + colours * 12;

  const x0 = Math.max(0, Math.round(rect.x));
  const y0 = Math.max(0, Math.round(rect.y));
  const w = Math.min(Math.round(rect.width), width - x0);
  const h = Math.min(Math.round(rect.height), height - y0);
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) {
      const at = pixels + (y0 + y) * bytesPerLine + (x0 + x) * bytes;
      const p = byteOrder === 0 ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
      raw[row + 1 + x * 3] = (p & red) >>> shift(red);
      raw[row + 2 + x * 3] = (p & green) >>> shift(green);
      raw[row + 3 + x * 3] = (p & blue) >>> shift(blue);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
