// Opens the demo page in headless Chromium against the real service on the
// simulator and uses it as a person would: the chart fills, the account panel
// shows the balance, a market order from the ticket shows up in the positions
// table through the WebSocket, a position opened elsewhere while the stream
// was dropped shows up when it resumes, and the row's Close button removes
// the first again.
// Saves a screenshot of the page with the open position into the build
// folder; KORVEX_DEMO_SCREENSHOT names another file (docs/demo.png is made
// that way), so a test run leaves the tree as it was.
//
//   node tests/browser/demo_test.mjs [BUILD_FOLDER]     (default build-test)
//
// The page is used twice: through the page server, which passes /v1 on (the
// page's own origin, as the README tells a user), and calling the gateway
// directly (?gateway=, cross-origin).
//
// Needs the service built (korvex, mint_token, the simulator library), the
// system Chromium at /usr/bin/chromium (KORVEX_CHROMIUM overrides it) and the
// demo's npm packages; scripts/setup.sh installs the last two.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startGateway as startGatewayProcess } from '../support/gateway_process.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(root, process.argv[2] || 'build-test');
const chromium = process.env.KORVEX_CHROMIUM || '/usr/bin/chromium';
const screenshot = path.resolve(root, process.env.KORVEX_DEMO_SCREENSHOT || path.join(build, 'demo.png'));
const demoAccount = '10001';
const symbol = 'EURUSD';
const wholeRunLimitMs = 120_000;
const stepLimitMs = 20_000;

// The packages live with the page, in demo/node_modules.
const puppeteer = createRequire(path.join(root, 'demo/package.json'))('puppeteer-core');
const { createDemoServer } = await import(pathToFileURL(path.join(root, 'demo/serve.mjs')).href);

const cleanups = [];
let page = null; // what the page showed tells why a wait failed
async function cleanUp() {
  while (cleanups.length) {
    try { await cleanups.pop()(); } catch { /* keep cleaning */ }
  }
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function startGateway(folder) {
  const gateway = await startGatewayProcess({
    build,
    folder,
    account: demoAccount,
    limitMs: stepLimitMs,
    env: {
      KORVEX_MT5_ENTITY_TROTTLING_TIME: '200',
      KORVEX_MT5_TICK_TROTTLING_TIME: '200',
      KORVEX_TOKEN_ISSUER: 'korvex-demo-test',
      KORVEX_TOKEN_KEY: 'korvex-demo-test-key',
    },
  });
  cleanups.push(gateway.stop);
  return gateway;
}

async function startPageServer(gatewayBase) {
  const server = createDemoServer({ gateway: gatewayBase });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return `http://127.0.0.1:${server.address().port}`;
}

async function startBrowser(folder) {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(folder, 'chromium-profile'),
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  cleanups.push(() => browser.close());
  return browser;
}

// A wait that says what it waited for when it gives up.
async function until(what, predicate) {
  try {
    await page.waitForFunction(predicate);
  } catch (error) {
    throw new Error(`waited in vain for ${what} (${error.message})`);
  }
}

// A trade straight at the gateway, as another client of the account would.
async function gatewayCall(gateway, method, route, body) {
  const res = await fetch(`${gateway.base}/v1${route}`, {
    method,
    headers: { Authorization: `Bearer ${gateway.token}`, 'Content-Type': 'application/json' },
    body: body && JSON.stringify(body),
  });
  check(res.status === 200, `${method} ${route} answered ${res.status}`);
  return res.json();
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim());
const amount = (shown) => Number(shown.replace(/[,\s%]/g, ''));
const positionRows = (page) => page.$$eval('#positions tbody tr', (rows) => rows.map((row) => ({
  ticket: row.dataset.ticket,
  cells: [...row.cells].map((c) => c.textContent.trim()),
})));

// One visit of the page, from opening it to closing the position it opened.
// `api` is the origin the page must send its REST calls to.
async function exercisePage(browser, gateway, url, api, screenshotPath) {
  page = await browser.newPage();
  page.setDefaultTimeout(stepLimitMs);
  await page.setViewport({ width: 1280, height: 900 });
  const pageErrors = [];
  const apiOrigins = new Set();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('request', (request) => {
    const target = new URL(request.url());
    if (target.pathname.startsWith('/v1/')) apiOrigins.add(target.origin);
  });
  await page.goto(url);

  // History bars first, then the stream: the last price shows once a tick came.
  await until('chart bars', () => Number(document.getElementById('chart').dataset.bars) > 0);
  await until('a tick', () => document.getElementById('last-price').textContent !== '');
  check(await page.$eval('#chart canvas', (c) => c.width > 0), 'the chart drew nothing');

  const account = await gateway.rest('/account');
  await until('the account panel', () => document.getElementById('account-balance').textContent !== '–');
  const balance = amount(await text(page, '#account-balance'));
  check(Math.abs(balance - account.balance) < 0.005,
    `the account panel shows balance ${balance}, the gateway says ${account.balance}`);
  check((await positionRows(page)).length === 0, 'the account shows positions before any order');

  // The page fetches positions only when it connects: a row that appears now
  // came from a WebSocket event.
  await page.select('#ticket-kind', 'market');
  await page.$eval('#ticket-volume', (el) => { el.value = '0.1'; });
  await page.click('#ticket-buy');
  await until('the order confirmation', () => /order #\d+/.test(document.getElementById('ticket-result').textContent));
  await until('the position row', () => document.querySelector('#positions tbody tr') !== null);
  const [row] = await positionRows(page);
  const [open] = await gateway.rest('/positions');
  check(open && row.ticket === String(open.id), `positions table shows ${row.ticket}, the gateway ${open && open.id}`);
  check(row.cells[1] === symbol && row.cells[2] === 'buy' && row.cells[3] === '0.10',
    `unexpected position row: ${row.cells.join(' | ')}`);

  if (screenshotPath) {
    // Let the margin show the new position before the picture.
    await until('the margin of the position', () => document.getElementById('account-margin').textContent !== '0.00');
    fs.mkdirSync(path.dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath });
  }

  // A dropped stream reopens and resumes: a position opened meanwhile, over
  // REST and not through the page, shows up from the catch-up.
  await page.evaluate(() => state.socket.close());
  await until('the drop reported', () => /reconnecting/.test(document.getElementById('status').textContent));
  const missed = await gatewayCall(gateway, 'POST', '/orders/market',
    { symbol, volume: 0.1, type: 'buy', stopLoss: 0, takeProfit: 0 });
  await until('the position opened while the stream was down',
    () => document.querySelectorAll('#positions tbody tr').length === 2);
  await until('the stream live again', () => /^live/.test(document.getElementById('status').textContent));
  await gatewayCall(gateway, 'DELETE', `/positions/${missed.order_id}`);
  await until('the other position to go', () => document.querySelectorAll('#positions tbody tr').length === 1);

  await page.click(`#positions tbody tr[data-ticket="${row.ticket}"] button`);
  await until('the position row to go', () => document.querySelector('#positions tbody tr') === null);
  check((await gateway.rest('/positions')).length === 0, 'the position is still open at the gateway');
  check(/closed by order #\d+/.test(await text(page, '#ticket-result')), 'no close confirmation on the page');

  check(pageErrors.length === 0, `the page threw: ${pageErrors.join('; ')}`);
  check(apiOrigins.size === 1 && apiOrigins.has(api),
    `the page called the API on ${[...apiOrigins].join(', ')}, not only on ${api}`);
  await page.close();
  page = null;
}

async function run() {
  check(fs.existsSync(chromium), `no Chromium at ${chromium}: run scripts/setup.sh`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-demo-'));
  cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));

  const gateway = await startGateway(folder);
  const pageBase = await startPageServer(gateway.base);
  const browser = await startBrowser(folder);
  const opening = `${pageBase}/?token=${encodeURIComponent(gateway.token)}&symbol=${symbol}`;

  // As the README tells a user: the page server passes /v1 on.
  await exercisePage(browser, gateway, opening, pageBase, screenshot);
  // Straight to the gateway, cross-origin: the token travels in a header
  // that the gateway's CORS preflight answer has to allow.
  await exercisePage(browser, gateway, `${opening}&gateway=${encodeURIComponent(gateway.base)}`, gateway.base);
  console.log(`demo page test passed (same origin and cross-origin); screenshot ${path.relative(root, screenshot)}`);
}

const limit = setTimeout(async () => {
  console.error(`demo page test: no result within ${wholeRunLimitMs / 1000} s`);
  await cleanUp();
  process.exit(1);
}, wholeRunLimitMs);

try {
  await run();
  await cleanUp();
  clearTimeout(limit);
} catch (error) {
  console.error(`demo page test failed: ${error.message}`);
  if (page) {
    const shown = await page.evaluate(() => ['status', 'ticket-result']
      .map((id) => `${id}: "${document.getElementById(id).textContent}"`).join(', ')).catch(() => 'nothing');
    console.error(`the page showed ${shown}`);
  }
  await cleanUp();
  clearTimeout(limit);
  process.exitCode = 1;
}
