// Proves docs/openapi.yaml with a typed client: generates the TypeScript
// types of the document (openapi-typescript) into the build folder, compiles
// the example client clients/typescript/trade_round_trip.mts against them
// with the strict options of its tsconfig, and runs it against the real
// service on the simulator: a market buy, its position, a new stop loss, the
// close and the two deals. A document that no longer describes what the
// client sends and reads fails the compile; one that describes it wrongly
// fails the run. Then the client's stream helper (event_stream.mts) streams
// the account through a proxy that cuts the connection and later freezes it:
// the helper reconnects with growing back-off, notices the missing
// heartbeats, resumes, and passes on every deal once.
//
//   node --experimental-websocket tests/client/typed_client_test.mjs [BUILD_FOLDER]     (default build-test)
//
// (Node 22 and later have WebSocket without the flag.)
//
// Needs the service built (korvex, mint_token, the simulator library) and the
// root's npm packages, which scripts/setup.sh installs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startCuttableProxy } from '../support/cuttable_proxy.mjs';
import { startGateway } from '../support/gateway_process.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(root, process.argv[2] || 'build-test');
const client = path.join(root, 'clients/typescript');
const out = path.join(build, 'typescript');
const tools = path.join(root, 'node_modules/.bin');
const wholeRunLimitMs = 120_000;

// The types, and the client compiled against them, in the build folder. The
// generator runs there, away from the project's redocly.yaml: the lint is the
// test command's own step, and its strict rules would stop the generator at
// the WebSocket schemas, which no route uses.
function compile() {
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  execFileSync(path.join(tools, 'openapi-typescript'), [path.join(root, 'docs/openapi.yaml'), '-o', 'korvex-api.d.ts'],
    { cwd: out, stdio: 'pipe' });
  fs.writeFileSync(path.join(out, 'tsconfig.json'), JSON.stringify({
    extends: path.join(client, 'tsconfig.json'),
    compilerOptions: { outDir: 'js', rootDir: client, paths: { 'korvex-api': ['./korvex-api.d.ts'] } },
    files: [path.join(client, 'trade_round_trip.mts'), path.join(client, 'event_stream.mts')],
  }, null, 2));
  try {
    execFileSync(path.join(tools, 'tsc'), ['-p', out, '--strict'], { stdio: 'pipe' });
  } catch (error) {
    throw new Error(`the client does not compile against the document:\n${error.stdout}${error.stderr}`);
  }
  // The compiled client imports openapi-fetch from the root's packages,
  // wherever the build folder lies.
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(out, 'node_modules'), 'dir');
  return {
    roundTrip: pathToFileURL(path.join(out, 'js/trade_round_trip.mjs')).href,
    stream: pathToFileURL(path.join(out, 'js/event_stream.mjs')).href,
  };
}

// Polls `condition` until it holds; fails after `limitMs` with `what`.
async function until(condition, what, limitMs = 20_000) {
  const started = Date.now();
  while (!condition()) {
    if (Date.now() - started > limitMs) throw new Error(`${what}: not within ${limitMs / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function streamAcrossDrops(gateway, EventStream, cleanups) {
  if (typeof WebSocket === 'undefined') throw new Error('no WebSocket in this Node: run it with --experimental-websocket');
  const proxy = await startCuttableProxy(Number(new URL(gateway.base).port));
  cleanups.push(proxy.close);
  const buy = async () => {
    const res = await fetch(`${gateway.base}/v1/orders/market`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${gateway.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ symbol: 'EURUSD', volume: 0.1, type: 'buy', stopLoss: 0, takeProfit: 0 }),
    });
    if (res.status !== 200) throw new Error(`market buy answered ${res.status}`);
    return (await res.json()).order_id;
  };
  const events = [];
  const reconnects = [];
  const history = await gateway.rest(`/deals/history?from=0&to=${Date.now() + 60_000}&offset=0&limit=0`);
  const stream = new EventStream({
    url: `ws://127.0.0.1:${proxy.port}/v1/ws`,
    token: () => gateway.token,
    symbols: [],
    lastDeal: history.at(-1).id,
    heartbeatMs: 1000,
    backoff: { firstMs: 100, maxMs: 2000 },
    onEvent: (event) => events.push(event),
    onReconnect: (cause, delayMs) => reconnects.push({ cause, delayMs }),
  });
  cleanups.push(() => stream.close());
  const markers = () => events.filter((event) => event.type === 'resumed').length;
  const dealsOf = (order) => events.filter((event) => event.type === 'deal' && event.action === 'add' &&
    event.value.order === order).length;

  await until(() => markers() === 1, 'the first catch-up');
  const live = await buy();
  await until(() => dealsOf(live) === 1, 'the deal of a live order');

  proxy.cut();
  const whileDown = [await buy(), await buy()];
  await until(() => reconnects.length >= 4, 'four attempts while the network is down');
  const delays = reconnects.map((attempt) => attempt.delayMs);
  if (!(delays[2] > delays[0])) throw new Error(`back-off did not grow: ${delays.join(', ')} ms`);
  proxy.restore();
  await until(() => markers() === 2, 'the catch-up after the drop');
  await until(() => whileDown.every((order) => dealsOf(order) === 1), 'the deals made while the network was down');

  proxy.freeze();
  const whileFrozen = await buy();
  await until(() => reconnects.some((attempt) => attempt.cause === 'no heartbeat'), 'the stall noticed');
  await until(() => dealsOf(whileFrozen) === 1, 'the deal made while the stream was frozen');
  // One more live deal: anything sent twice would have come before it.
  const last = await buy();
  await until(() => dealsOf(last) === 1, 'the last deal');
  for (const order of [live, ...whileDown, whileFrozen, last]) {
    if (dealsOf(order) !== 1) throw new Error(`the deal of order ${order} arrived ${dealsOf(order)} times`);
  }
  const gaps = events.filter((event) => event.type === 'gap');
  if (gaps.length) throw new Error(`gap markers: ${JSON.stringify(gaps)}`);
  return { reconnects: reconnects.map((attempt) => attempt.cause), deals: 5 };
}

async function run(cleanups) {
  const compiled = compile();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-client-'));
  cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));
  const gateway = await startGateway({ build, folder, account: '10001', limitMs: 20_000 });
  cleanups.push(gateway.stop);
  const { tradeRoundTrip } = await import(compiled.roundTrip);
  const trip = await tradeRoundTrip(gateway.base, gateway.token, 'EURUSD');
  console.log(`typed client test passed: position ${trip.ticket}, stop loss ${trip.stopLoss}, ` +
    `closed by order ${trip.closingOrder}, deals ${trip.deals.map((deal) => deal.id).join(' and ')}`);
  const { EventStream } = await import(compiled.stream);
  const streamed = await streamAcrossDrops(gateway, EventStream, cleanups);
  console.log(`stream helper test passed: ${streamed.deals} deals once each across reconnects ` +
    `(${streamed.reconnects.join(', ')})`);
}

const cleanups = [];
async function cleanUp() {
  while (cleanups.length) {
    try { await cleanups.pop()(); } catch { /* keep cleaning */ }
  }
}

const limit = setTimeout(async () => {
  console.error(`typed client test: no result within ${wholeRunLimitMs / 1000} s`);
  await cleanUp();
  process.exit(1);
}, wholeRunLimitMs);

try {
  await run(cleanups);
} catch (error) {
  console.error(`typed client test failed: ${error.message}`);
  process.exitCode = 1;
}
await cleanUp();
clearTimeout(limit);
