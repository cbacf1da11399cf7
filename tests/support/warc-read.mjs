// Usage: node warc-read.mjs FILE...
// Reads WARC files with warcio (tests/npm) and prints one JSON object per record and line:
// file, offset (of its gzip member), type, headers (the WARC header fields), the block's
// length, base64 and digest, the HTTP status and, for records with an HTTP message, the
// payload (the body with the transfer coding removed, as warcio reads it): its sha256 in hex
// and its digest. Digests are "sha256:" and RFC 4648 base32, made here with Node's crypto and
// the base32-encode package (warcio's own). Exits 1, with the reason on standard error, when a
// file does not parse.
const modules = new URL("../npm/node_modules/", import.meta.url);
const { WARCParser } = await import(new URL("warcio/dist/index.js", modules));
const { default: base32Encode } = await import(new URL("base32-encode/index.js", modules));
const { createReadStream } = await import("node:fs");
const { createHash } = await import("node:crypto");

const sha256 = (bytes) => createHash("sha256").update(bytes).digest();
const digest = (bytes) => "sha256:" + base32Encode(sha256(bytes), "RFC4648");

async function read(file, parseHttp) {
  const parser = new WARCParser(createReadStream(file), { parseHttp, keepHeadersCase: true });
  const records = [];
  for await (const record of parser) {
    const offset = parser.offset;
    const bytes = await record.readFully(parseHttp);
    records.push({ offset, record, bytes });
  }
  return records;
}

try {
  for (const file of process.argv.slice(2)) {
    const raw = await read(file, false);
    const parsed = await read(file, true);
    if (raw.length !== parsed.length) throw new Error(`${file}: the two readings differ`);
    raw.forEach(({ offset, record, bytes }, i) => {
      const headers = {};
      for (const [name, value] of record.warcHeaders.headers) headers[name] = value;
      const http = parsed[i].record.httpHeaders;
      const line = {
        file, offset, type: record.warcType, headers,
        block_length: bytes.length,
        block_base64: Buffer.from(bytes).toString("base64"),
        block_digest: digest(bytes),
      };
      if (http) {
        line.status = http.statusCode ?? null;
        line.payload_sha256 = sha256(parsed[i].bytes).toString("hex");
        line.payload_digest = digest(parsed[i].bytes);
      }
      console.log(JSON.stringify(line));
    });
  }
} catch (error) {
  console.error(String(error && error.stack || error));
  process.exit(1);
}
