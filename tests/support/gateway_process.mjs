// The service on the simulator for the Node tests: build/bin/korvex on a free
// loopback port with a data folder of its own, and a token of one account.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function untilServing(base, token, limitMs, exited, logFile) {
  const started = Date.now();
  for (;;) {
    if (exited() !== null) throw new Error(`korvex ended (${exited()}); its log: ${logFile}`);
    try {
      const res = await fetch(`${base}/v1/ping`, { headers: { Authorization: `Bearer ${token}` } });
      if (res.status === 204) return;
    } catch { /* not listening yet */ }
    if (Date.now() - started >= limitMs) throw new Error('korvex did not answer /v1/ping');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Starts korvex from `build` in `folder` (its data folder and log go there;
// the data folder starts as a copy of `seed` when one is given) and waits
// until it answers /v1/ping, for at most `limitMs`. The answer:
// the base URL, a token of `account`, `rest(route)` (a GET that must
// succeed, its JSON) and `stop()`, which ends the process with SIGTERM.
export async function startGateway({ build, folder, account, limitMs, env: extra = {}, seed }) {
  const port = await freePort();
  const env = {
    ...process.env,
    KORVEX_HTTP_ADDR: '127.0.0.1',
    KORVEX_HTTP_PORT: String(port),
    KORVEX_HTTP_NUM_THREADS: '4',
    KORVEX_MT5_ADDR: '127.0.0.1:443',
    KORVEX_MT5_LOGIN: '1000',
    KORVEX_MT5_PASSWORD: 'manager',
    KORVEX_MT5_DATA_FOLDER: path.join(folder, 'data'),
    KORVEX_TOKEN_ISSUER: 'korvex-node-test',
    KORVEX_TOKEN_KEY: 'korvex-node-test-key',
    ...extra,
  };
  fs.mkdirSync(env.KORVEX_MT5_DATA_FOLDER);
  if (seed) fs.cpSync(seed, env.KORVEX_MT5_DATA_FOLDER, { recursive: true });
  const logFile = path.join(folder, 'korvex.log');
  const log = fs.openSync(logFile, 'w');
  const gateway = spawn(path.join(build, 'bin/korvex'), [], { cwd: folder, env, stdio: ['ignore', log, log] });
  let exited = null;
  gateway.on('exit', (code, signal) => { exited = signal || code; });
  const stop = () => new Promise((resolve) => {
    if (exited !== null) return resolve();
    gateway.once('exit', resolve);
    gateway.kill('SIGTERM');
  });

  const base = `http://127.0.0.1:${port}`;
  let token;
  try {
    token = execFileSync(path.join(build, 'bin/mint_token'), [account], { env }).toString().trim();
    await untilServing(base, token, limitMs, () => exited, logFile);
  } catch (error) {
    await stop();
    throw error;
  }
  const rest = async (route) => {
    const res = await fetch(`${base}/v1${route}`, { headers: { Authorization: `Bearer ${token}` } });
    if (!res.ok) throw new Error(`GET ${route} answered ${res.status}`);
    return res.json();
  };
  return { base, token, rest, stop };
}
