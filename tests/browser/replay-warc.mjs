// usage: node replay-warc.mjs CHROMIUM VIEWER_DIR WARC SCREENSHOT URL...
//
// Replays URLs from a WARC file in ReplayWeb.page, as a person would: serves
// the viewer's static files (VIEWER_DIR: index.html, ui.js, sw.js) and the
// WARC from the loopback, at http://localhost (a secure context, which the
// viewer's service worker needs), opens each URL in the viewer in headless
// Chromium driven over the DevTools protocol (a pipe on fds 3 and 4), and
// waits for the replayed page to be shown. Prints one JSON line per URL:
// {"url", "text": what the replayed frame shows (its body's innerText),
// "bytes": the replayed payload in hex, as the viewer serves it unrewritten}.
// Saves a screenshot of the first URL's view to SCREENSHOT (PNG).
// Exits 1, saying why, when a URL is not shown within the deadline.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

const [chromium, viewerDir, warc, screenshot, ...urls] = process.argv.slice(2);
if (!urls.length) {
  console.error('usage: node replay-warc.mjs CHROMIUM VIEWER_DIR WARC SCREENSHOT URL...');
  process.exit(2);
}
// Each URL must be shown within this; it stops only a replay that never shows.
const kDeadlineMs = 60000;

// Only these files are served; anything else is 404.
const files = {
  '/index.html': [join(viewerDir, 'index.html'), 'text/html; charset=utf-8'],
  '/ui.js': [join(viewerDir, 'ui.js'), 'text/javascript'],
  '/sw.js': [join(viewerDir, 'sw.js'), 'text/javascript'],
  ['/' + basename(warc)]: [warc, 'application/octet-stream'],
};
const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://localhost').pathname;
  const file = files[path];
  if (!file) {
    res.writeHead(404).end();
    return;
  }
  const body = readFileSync(file[0]);
  const headers = {
    'Content-Type': file[1], 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store',
  };
  const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
  if (range) {
    const start = Number(range[1]);
    const end = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    if (start > end) {
      res.writeHead(416, { 'Content-Range': `bytes */${body.length}` }).end();
      return;
    }
    headers['Content-Range'] = `bytes ${start}-${end}/${body.length}`;
    headers['Content-Length'] = end - start + 1;
    res.writeHead(206, headers);
    res.end(req.method === 'HEAD' ? undefined : body.subarray(start, end + 1));
    return;
  }
  headers['Content-Length'] = body.length;
  res.writeHead(200, headers);
  res.end(req.method === 'HEAD' ? undefined : body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://localhost:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'replay-profile-'));
const browser = spawn(chromium, [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let browserErr = '';
browser.stderr.on('data', (chunk) => { browserErr += chunk; });

// Ends with status once the browser is gone (its profile removed after it).
let ending = null;
function finish(status, message) {
  if (message) console.error(message);
  if (ending !== null) return;
  ending = status;
  // Closed in order, so that no process of it still writes to the profile;
  // killed when it does not answer.
  send('Browser.close').catch(() => browser.kill('SIGKILL'));
}
browser.on('exit', (code) => {
  if (ending === null) console.error(`chromium exited (${code}):\n${browserErr}`);
  server.close();
  rmSync(profile, { recursive: true, force: true, maxRetries: 10 });
  process.exit(ending ?? 1);
});

// The DevTools protocol over the pipe: JSON messages, each ended by a NUL.
let nextId = 1;
const pending = new Map();
let input = '';
browser.stdio[4].on('data', (chunk) => {
  input += chunk.toString('utf8');
  for (let end = input.indexOf('\0'); end >= 0; end = input.indexOf('\0')) {
    const message = JSON.parse(input.slice(0, end));
    input = input.slice(end + 1);
    const call = pending.get(message.id);
    if (!call) continue;
    pending.delete(message.id);
    if (message.error) call.reject(new Error(`${call.method}: ${JSON.stringify(message.error)}`));
    else call.resolve(message.result);
  }
});
function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  browser.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  return new Promise((resolve, reject) => pending.set(id, { method, resolve, reject }));
}

// Every frame of the page's frame tree.
function frames(tree, all = []) {
  all.push(tree.frame);
  for (const child of tree.childFrames || []) frames(child, all);
  return all;
}

// What the replayed frame for url shows once its document is complete, or
// none yet.
async function shown(session, url) {
  const { frameTree } = await send('Page.getFrameTree', {}, session);
  const frame = frames(frameTree).find((f) => f.url.endsWith('mp_/' + url));
  if (!frame) return null;
  const { executionContextId } = await send('Page.createIsolatedWorld',
    { frameId: frame.id, worldName: 'replay-check' }, session);
  const { result, exceptionDetails } = await send('Runtime.evaluate', {
    contextId: executionContextId,
    awaitPromise: true,
    returnByValue: true,
    expression:
      "document.readyState === 'complete' && document.body ? document.body.innerText : null",
  }, session);
  if (exceptionDetails) {
    throw new Error(`in the replayed frame: ${JSON.stringify(exceptionDetails)}`);
  }
  if (result.value === null) return null;
  // The payload as the viewer serves it unrewritten ("id_" for "mp_"), asked
  // by the viewer's own page, which its service worker answers.
  const payload = await send('Runtime.evaluate', {
    awaitPromise: true,
    returnByValue: true,
    expression: `(async () => {
      const response = await fetch(${JSON.stringify(frame.url.replace(/mp_\/(?=http)/, 'id_/'))});
      const bytes = new Uint8Array(await response.arrayBuffer());
      return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    })()`,
  }, session);
  if (payload.exceptionDetails) {
    throw new Error(`in the viewer: ${JSON.stringify(payload.exceptionDetails)}`);
  }
  return { text: result.value, bytes: payload.result.value };
}

try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Page.enable', {}, sessionId);
  await send('Emulation.setDeviceMetricsOverride',
    { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false }, sessionId);
  for (const [index, url] of urls.entries()) {
    const source = encodeURIComponent(`${origin}/${basename(warc)}`);
    const viewer = `${origin}/index.html?source=${source}#view=pages&url=${encodeURIComponent(url)}`;
    await send('Page.navigate', { url: viewer }, sessionId);
    const deadline = Date.now() + kDeadlineMs;
    let seen = null;
    let lastError = null;
    while (!seen) {
      try {
        seen = await shown(sessionId, url);
      } catch (error) {
        // A frame may go while it is asked (the viewer replaces its frames
        // as it loads); asked again below.
        lastError = error;
      }
      if (seen) break;
      if (Date.now() > deadline) {
        const { frameTree } = await send('Page.getFrameTree', {}, sessionId);
        throw new Error(`${url} not shown by the viewer; its frames: ` +
          frames(frameTree).map((f) => f.url).join(' ') +
          (lastError ? `; last error: ${lastError.message}` : ''));
      }
      // Asks again after the page had time to move on.
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    if (index === 0) {
      const { data } = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
      writeFileSync(screenshot, Buffer.from(data, 'base64'));
    }
    console.log(JSON.stringify({ url, ...seen }));
  }
  finish(0);
} catch (error) {
  finish(1, String(error.stack || error));
}
