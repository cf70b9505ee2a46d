// The time a resumed WebSocket stream takes to catch up on missed deals,
// against reading the same deals over REST, in the same session. The
// service runs embedded on a copy of FOLDER, a data folder of the earlier
// format whose account 10001 has the deals (old_format_history.py makes
// one); the stream resumes from just before the oldest of them and is
// timed from its registration to the "resumed" marker; the baseline reads
// the same deals as pages of 1000 from /v1/deals/history. The two
// alternate, ROUNDS times each, after one warm-up of each.
//
//   bench/load/old_format_history.py /tmp/history-10k 20000 1 6
//   node --experimental-websocket bench/load/catch_up_time.mjs BUILD /tmp/history-10k [ROUNDS]   (default 5)
//
// Bounded: every wait has a deadline of 60 s and the service is stopped
// whatever happens.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startGateway } from '../../tests/support/gateway_process.mjs';

const [buildArgument, historyArgument, roundsText] = process.argv.slice(2);
if (!buildArgument || !historyArgument) {
  console.error('usage: node --experimental-websocket bench/load/catch_up_time.mjs BUILD FOLDER [ROUNDS]');
  process.exit(2);
}
const build = path.resolve(buildArgument);
const history = path.resolve(historyArgument);
const rounds = Number(roundsText || 5);
const limitMs = 60_000;

function withDeadline(promise, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${limitMs / 1000} s`)), limitMs);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

async function restRead(base, token, count) {
  const started = performance.now();
  let read = 0;
  for (let offset = 0; ; offset += 1000) {
    const res = await fetch(`${base}/v1/deals/history?from=0&to=${Date.now() + 60_000}&offset=${offset}&limit=1000`,
      { headers: { Authorization: `Bearer ${token}` } });
    if (res.status !== 200) throw new Error(`deal history answered ${res.status}`);
    const page = await res.json();
    read += page.length;
    if (page.length < 1000) break;
  }
  if (read !== count) throw new Error(`REST read ${read} deals, not ${count}`);
  return performance.now() - started;
}

function catchUp(base, token, after, count) {
  return withDeadline(new Promise((resolve, reject) => {
    const socket = new WebSocket(`${base.replace('http', 'ws')}/v1/ws`);
    let started = 0;
    let deals = 0;
    socket.onopen = () => {
      started = performance.now();
      socket.send(JSON.stringify({ token, symbols: [], resume: { after_time_msc: after } }));
    };
    socket.onmessage = (message) => {
      const event = JSON.parse(message.data);
      if (event.type === 'deal') deals += 1;
      if (event.type !== 'resumed' && event.type !== 'gap') return;
      const elapsed = performance.now() - started;
      socket.close();
      if (event.type === 'gap' || deals !== count) reject(new Error(`${event.type} after ${deals} deals`));
      else resolve(elapsed);
    };
    socket.onerror = () => reject(new Error('the stream failed'));
  }), 'catch-up');
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-catch-up-'));
let gateway;
try {
  gateway = await startGateway({
    build, folder, account: '10001', limitMs, seed: history, env: { KORVEX_RATE_READS_PER_SEC: '0' },
  });
  const { base, token } = gateway;
  const first = await fetch(`${base}/v1/deals/history?from=0&to=${Date.now() + 60_000}&offset=0&limit=1`,
    { headers: { Authorization: `Bearer ${token}` } }).then((res) => res.json());
  const count = JSON.parse(fs.readFileSync(path.join(history, 'state.json'), 'utf8')).deals
    .filter((deal) => deal.login === 10001).length;
  const after = first[0].created_at - 1;
  await withDeadline(restRead(base, token, count), 'warm-up read');
  await catchUp(base, token, after, count);
  const rest = [];
  const ws = [];
  for (let i = 0; i < rounds; i += 1) {
    rest.push(await withDeadline(restRead(base, token, count), 'REST read'));
    ws.push(await catchUp(base, token, after, count));
  }
  const fmt = (values) => values.map((value) => value.toFixed(0)).join(', ');
  console.log(`${count} deals; REST pages of 1000: ${fmt(rest)} ms (median ${median(rest).toFixed(0)})`);
  console.log(`catch-up to the marker: ${fmt(ws)} ms (median ${median(ws).toFixed(0)})`);
  console.log(`ratio catch-up / REST: ${(median(ws) / median(rest)).toFixed(2)}`);
} finally {
  await gateway?.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
