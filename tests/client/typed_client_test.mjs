// Proves docs/openapi.yaml with a typed client: generates the TypeScript
// types of the document (openapi-typescript) into the build folder, compiles
// the example client clients/typescript/trade_round_trip.mts against them
// with the strict options of its tsconfig, and runs it against the real
// service on the simulator: a market buy, its position, a new stop loss, the
// close and the two deals. A document that no longer describes what the
// client sends and reads fails the compile; one that describes it wrongly
// fails the run.
//
//   node tests/client/typed_client_test.mjs [BUILD_FOLDER]     (default build-test)
//
// Needs the service built (korvex, mint_token, the simulator library) and the
// root's npm packages, which scripts/setup.sh installs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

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
    files: [path.join(client, 'trade_round_trip.mts')],
  }, null, 2));
  try {
    execFileSync(path.join(tools, 'tsc'), ['-p', out, '--strict'], { stdio: 'pipe' });
  } catch (error) {
    throw new Error(`the client does not compile against the document:\n${error.stdout}${error.stderr}`);
  }
  // The compiled client imports openapi-fetch from the root's packages,
  // wherever the build folder lies.
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(out, 'node_modules'), 'dir');
  return pathToFileURL(path.join(out, 'js/trade_round_trip.mjs')).href;
}

async function run(cleanups) {
  const compiled = compile();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-client-'));
  cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));
  const gateway = await startGateway({ build, folder, account: '10001', limitMs: 20_000 });
  cleanups.push(gateway.stop);
  const { tradeRoundTrip } = await import(compiled);
  const trip = await tradeRoundTrip(gateway.base, gateway.token, 'EURUSD');
  console.log(`typed client test passed: position ${trip.ticket}, stop loss ${trip.stopLoss}, ` +
    `closed by order ${trip.closingOrder}, deals ${trip.deals.map((deal) => deal.id).join(' and ')}`);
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
