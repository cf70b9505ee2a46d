// Serves the demo page and passes /v1 (REST and the WebSocket) on to a
// running gateway, so the page and the API share one origin: the browser
// then needs no CORS at all, and the gateway's own /static route (which sits
// behind the token check a browser cannot pass when it navigates) is not used.
//
//   node demo/serve.mjs [--port 8081] [--host 127.0.0.1] [--gateway http://127.0.0.1:8080]
//
// KORVEX_DEMO_PORT and KORVEX_DEMO_GATEWAY give the defaults too.
//
// Only plain Node.js: no packages, no build step.
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The files a browser may fetch: the page itself and the chart library.
const files = new Map([
  ['/', ['index.html', 'text/html; charset=utf-8']],
  ['/index.html', ['index.html', 'text/html; charset=utf-8']],
  ['/demo.js', ['demo.js', 'text/javascript; charset=utf-8']],
  ['/demo.css', ['demo.css', 'text/css; charset=utf-8']],
  ['/lightweight-charts.js',
    ['node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js',
      'text/javascript; charset=utf-8']],
]);

function isApi(url) {
  return url === '/v1' || url.startsWith('/v1/') || url.startsWith('/v1?');
}

async function serveFile(req, res) {
  const entry = files.get(new URL(req.url, 'http://page').pathname);
  if (!entry || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
    return;
  }
  const [file, type] = entry;
  try {
    const body = await fs.readFile(path.join(here, file));
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-cache' });
    res.end(req.method === 'HEAD' ? undefined : body);
  } catch {
    res.writeHead(500, { 'Content-Type': 'text/plain' })
      .end(`${file} is missing: run scripts/setup.sh (it installs the demo's npm packages)\n`);
  }
}

function forwardRequest(gateway, req, res) {
  const upstream = http.request({
    host: gateway.hostname,
    port: gateway.port || 80,
    method: req.method,
    path: req.url,
    headers: { ...req.headers, host: gateway.host },
  }, (answer) => {
    res.writeHead(answer.statusCode, answer.headers);
    answer.pipe(res);
  });
  upstream.on('error', () => {
    if (!res.headersSent) res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end('gateway unreachable\n');
  });
  req.pipe(upstream);
}

// A WebSocket upgrade is passed on byte for byte: the request head is
// written again to the gateway, then both sockets are joined.
function forwardUpgrade(gateway, req, socket, head) {
  const upstream = net.connect(Number(gateway.port || 80), gateway.hostname, () => {
    const lines = [`${req.method} ${req.url} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i];
      lines.push(`${name}: ${name.toLowerCase() === 'host' ? gateway.host : req.rawHeaders[i + 1]}`);
    }
    upstream.write(lines.join('\r\n') + '\r\n\r\n');
    if (head.length) upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  const drop = () => { upstream.destroy(); socket.destroy(); };
  upstream.on('error', drop);
  socket.on('error', drop);
  upstream.on('close', () => socket.destroy());
  socket.on('close', () => upstream.destroy());
}

export function createDemoServer({ gateway }) {
  const target = new URL(gateway);
  if (target.protocol !== 'http:') throw new Error(`the gateway address must be http://host:port, not ${gateway}`);
  const server = http.createServer((req, res) => {
    if (isApi(req.url)) forwardRequest(target, req, res);
    else serveFile(req, res);
  });
  server.on('upgrade', (req, socket, head) => {
    if (isApi(req.url)) forwardUpgrade(target, req, socket, head);
    else socket.destroy();
  });
  return server;
}

function option(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const port = Number(option(args, '--port', process.env.KORVEX_DEMO_PORT || '8081'));
  const host = option(args, '--host', '127.0.0.1');
  const gateway = option(args, '--gateway', process.env.KORVEX_DEMO_GATEWAY || 'http://127.0.0.1:8080');
  createDemoServer({ gateway }).listen(port, host, () => {
    console.log(`Demo page on http://${host}:${port}/?token=<token> (gateway ${gateway}); Ctrl+C stops it.`);
  });
}
