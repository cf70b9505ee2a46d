// The demo page: one account's live view of a Korvex gateway.
// The snapshot comes from the REST routes once per connection; everything
// after that (ticks, account, positions, orders) comes from the WebSocket, so
// the page shows what a client of the stream sees. When the stream drops, it
// reopens and resumes: what happened meanwhile arrives before anything new.
'use strict';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);

const state = {
  base: '',
  token: '',
  symbol: params.get('symbol') || 'EURUSD',
  digits: 5,
  socket: null,
  positions: new Map(),
  orders: new Map(),
  lastBar: null,
  barCount: 0,
  lastDeal: 0, // the last deal the stream brought
  openedAt: 0, // when the stream of this snapshot opened
};

// ---- REST ----------------------------------------------------------------

async function api(method, path, body) {
  const headers = { Authorization: `Bearer ${state.token}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let res;
  try {
    res = await fetch(state.base + '/v1' + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw new Error('gateway unreachable (or it refused this cross-origin request)');
  }
  if (res.status === 204) return null;
  if (res.ok) return res.json();
  if (res.status === 403) throw new Error('token refused');
  if (res.status === 502) throw new Error('the page server cannot reach the gateway');
  const text = await res.text();
  try {
    const error = JSON.parse(text);
    if (error && 'code' in error) throw new Error(`${error.error} (${error.code})`);
  } catch (e) {
    if (!(e instanceof SyntaxError)) throw e;
  }
  throw new Error(`HTTP ${res.status}`);
}

// ---- formatting ------------------------------------------------------------

const money = (x) => Number(x).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const price = (x, digits = state.digits) => (x ? Number(x).toFixed(digits) : '–');
const lots = (x) => Number(x).toFixed(2);

function setStatus(text, kind = '') {
  $('status').textContent = text;
  $('status').className = `status ${kind}`;
}

function showResult(text, isError = false) {
  $('ticket-result').textContent = text;
  $('ticket-result').className = isError ? 'result error' : 'result';
}

// ---- chart -----------------------------------------------------------------

const chart = LightweightCharts.createChart($('chart'), {
  autoSize: true,
  layout: { background: { color: '#161b26' }, textColor: '#9aa4b5' },
  grid: { vertLines: { color: '#1f2533' }, horzLines: { color: '#1f2533' } },
  timeScale: { timeVisible: true, secondsVisible: false, borderColor: '#262d3b', barSpacing: 8 },
  rightPriceScale: { borderColor: '#262d3b' },
});
const candles = chart.addSeries(LightweightCharts.CandlestickSeries, {
  upColor: '#3fb950', downColor: '#f85149', borderVisible: false,
  wickUpColor: '#3fb950', wickDownColor: '#f85149',
});

function setBarCount(count) {
  state.barCount = count;
  $('chart').dataset.bars = String(count);
}

async function loadCandles() {
  const now = Date.now();
  // The last six hours, or the last week when the market has been closed.
  let bars = await api('GET', `/candles/${encodeURIComponent(state.symbol)}/history?from=${now - 6 * 3600e3}&to=${now + 60e3}`);
  if (!bars.length) bars = await api('GET', `/candles/${encodeURIComponent(state.symbol)}/history?from=${now - 7 * 86400e3}&to=${now + 60e3}`);
  const data = bars.map((b) => ({ time: Math.floor(b.time / 1000), open: b.open, high: b.high, low: b.low, close: b.close }));
  candles.setData(data);
  state.lastBar = data.length ? { ...data[data.length - 1] } : null;
  setBarCount(data.length);
  chart.timeScale().scrollToRealTime();
}

// A tick moves the close of the current minute's bar, or opens the next one.
function applyTick(tick) {
  const time = Math.floor(tick.time / 60000) * 60;
  const bid = tick.bid;
  const bar = state.lastBar;
  if (bar && time < bar.time) return;
  if (bar && time === bar.time) {
    bar.high = Math.max(bar.high, bid);
    bar.low = Math.min(bar.low, bid);
    bar.close = bid;
  } else {
    state.lastBar = { time, open: bid, high: bid, low: bid, close: bid };
    setBarCount(state.barCount + 1);
  }
  candles.update({ ...state.lastBar });
  $('last-price').textContent = `${price(tick.bid)} / ${price(tick.ask)}`;
}

async function loadSymbolSpec() {
  const spec = await api('GET', `/symbols/${encodeURIComponent(state.symbol)}/spec`);
  state.digits = Math.min(spec.digits ?? 5, 11);
  candles.applyOptions({ priceFormat: { type: 'price', precision: state.digits, minMove: 10 ** -state.digits } });
}

async function loadSymbolList() {
  const select = $('symbol');
  const symbols = await api('GET', '/symbols');
  select.replaceChildren(...symbols.map((s) => {
    const option = document.createElement('option');
    option.value = option.textContent = s.name;
    option.title = s.description;
    return option;
  }));
  if (!symbols.some((s) => s.name === state.symbol) && symbols.length) state.symbol = symbols[0].name;
  select.value = state.symbol;
}

// ---- account and tables ----------------------------------------------------

function renderAccount(account) {
  $('account-balance').textContent = money(account.balance);
  $('account-equity').textContent = money(account.equity);
  $('account-margin').textContent = money(account.margin);
  $('account-free-margin').textContent = money(account.freeMargin);
  $('account-margin-level').textContent = account.margin ? `${money(account.marginLevel)} %` : '–';
}

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function actionCell(label, onClick) {
  const td = document.createElement('td');
  const button = document.createElement('button');
  button.textContent = label;
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await onClick();
    } catch (e) {
      showResult(e.message, true);
      button.disabled = false;
    }
  });
  td.append(button);
  return td;
}

// Tickets are the keys, so rows stay in ticket order.
function renderTable(tableId, entries, row) {
  const sorted = [...entries.values()].sort((a, b) => a.id - b.id);
  $(tableId).tBodies[0].replaceChildren(...sorted.map((entry) => {
    const tr = document.createElement('tr');
    tr.dataset.ticket = String(entry.id);
    tr.append(...row(entry));
    return tr;
  }));
}

function renderPositions() {
  renderTable('positions', state.positions, (p) => [
    cell(p.id), cell(p.symbol), cell(p.type), cell(lots(p.volume)),
    cell(p.price), cell(p.stopLoss || '–'), cell(p.takeProfit || '–'),
    cell(money(p.profit), p.profit > 0 ? 'up' : p.profit < 0 ? 'down' : ''),
    actionCell('Close', async () => {
      const result = await api('DELETE', `/positions/${p.id}`);
      showResult(`Position #${p.id} closed by order #${result.order_id}`);
    }),
  ]);
}

function renderOrders() {
  renderTable('orders', state.orders, (o) => [
    cell(o.id), cell(o.symbol), cell(o.type), cell(lots(o.volumeCurrent)),
    cell(o.price), cell(o.stopLoss || '–'), cell(o.takeProfit || '–'), cell(o.state),
    actionCell('Cancel', async () => {
      await api('DELETE', `/orders/${o.id}`);
      showResult(`Order #${o.id} cancelled`);
    }),
  ]);
}

function applyEntity(map, event) {
  if (event.action === 'remove') map.delete(event.value.id);
  else map.set(event.value.id, event.value);
}

// ---- WebSocket -------------------------------------------------------------

// `resume` only when the stream reopens after a drop: the service then sends
// what happened meanwhile before anything new.
function register(socket, resume) {
  const message = { token: state.token, symbols: [state.symbol] };
  if (resume) message.resume = resume;
  socket.send(JSON.stringify(message));
}

// Where a reopened stream resumes: after the last deal seen, or, before any,
// from a minute before the stream opened (the trade server's clock may be
// behind this one).
function resumePoint() {
  return state.lastDeal ? { after_deal: state.lastDeal } : { after_time_msc: state.openedAt - 60_000 };
}

// Orders and positions that closed while the stream was away are missing from
// the lists that end a catch-up.
function keepOnly(map, tickets) {
  const open = new Set(tickets);
  for (const id of map.keys()) if (!open.has(id)) map.delete(id);
}

function onEvent(event) {
  switch (event.type) {
    case 'tick':
      if (event.value.symbol === state.symbol) applyTick(event.value);
      break;
    case 'account':
      renderAccount(event.value);
      break;
    case 'position':
      applyEntity(state.positions, event);
      renderPositions();
      break;
    case 'order':
      applyEntity(state.orders, event);
      renderOrders();
      break;
    case 'margin_call':
    case 'stop_out': {
      const alert = $('account-alert');
      alert.hidden = !event.value;
      alert.textContent = event.type === 'stop_out' ? 'Stop out' : 'Margin call';
      break;
    }
    case 'deal':
      // The positions and the account show its effect; it marks where a
      // reopened stream resumes.
      if (event.action === 'add') state.lastDeal = event.value.id;
      break;
    case 'resumed':
      keepOnly(state.positions, event.value.positions);
      keepOnly(state.orders, event.value.orders);
      renderPositions();
      renderOrders();
      setStatus(`live: account of this token, ${state.symbol}`, 'live');
      break;
    case 'gap':
      // Too much was missed to replay: read the account afresh.
      loadSnapshot().then(() => setStatus(`live: account of this token, ${state.symbol}`, 'live'))
        .catch((e) => setStatus(e.message, 'error'));
      break;
    default:
      break;
  }
}

function openSocket(resume) {
  const socket = new WebSocket(state.base.replace(/^http/, 'ws') + '/v1/ws');
  state.socket = socket;
  socket.addEventListener('open', () => {
    register(socket, resume);
    if (resume) {
      setStatus('stream reopened; catching up…');
    } else {
      state.openedAt = Date.now();
      setStatus(`live: account of this token, ${state.symbol}`, 'live');
    }
  });
  socket.addEventListener('message', (message) => {
    try {
      onEvent(JSON.parse(message.data));
    } catch (e) {
      console.error('bad event', e);
    }
  });
  socket.addEventListener('close', () => {
    if (state.socket !== socket) return;
    setStatus('stream closed; reconnecting…', 'error');
    setTimeout(() => { if (state.socket === socket) openSocket(resumePoint()); }, 2000);
  });
}

// ---- connecting ------------------------------------------------------------

async function loadSnapshot() {
  const [account, positions, orders] = await Promise.all([
    api('GET', '/account'), api('GET', '/positions'), api('GET', '/orders'),
  ]);
  renderAccount(account);
  state.positions = new Map(positions.map((p) => [p.id, p]));
  state.orders = new Map(orders.map((o) => [o.id, o]));
  renderPositions();
  renderOrders();
}

async function connect() {
  const previous = state.socket;
  state.socket = null;
  state.lastDeal = 0;
  if (previous) previous.close();
  state.base = ($('gateway').value.trim() || location.origin).replace(/\/+$/, '');
  state.token = $('token').value.trim();
  setStatus('connecting…');
  try {
    await loadSymbolList();
    $('chart-title').textContent = state.symbol;
    await Promise.all([loadSnapshot(), loadSymbolSpec().then(loadCandles)]);
    openSocket();
  } catch (e) {
    setStatus(e.message, 'error');
    throw e;
  }
}

async function changeSymbol() {
  state.symbol = $('symbol').value;
  $('chart-title').textContent = state.symbol;
  $('last-price').textContent = '';
  try {
    await loadSymbolSpec();
    await loadCandles();
    // A new registration replaces the symbol set of this connection.
    if (state.socket && state.socket.readyState === WebSocket.OPEN) register(state.socket);
    setStatus(`live: account of this token, ${state.symbol}`, 'live');
  } catch (e) {
    setStatus(e.message, 'error');
  }
}

// ---- order ticket ----------------------------------------------------------

async function placeOrder(side) {
  const kind = $('ticket-kind').value;
  const body = {
    symbol: state.symbol,
    volume: Number($('ticket-volume').value),
    type: side,
    stopLoss: Number($('ticket-sl').value) || 0,
    takeProfit: Number($('ticket-tp').value) || 0,
  };
  if (kind !== 'market') body.price = Number($('ticket-price').value) || 0;
  const result = await api('POST', `/orders/${kind}`, body);
  showResult(`${kind} ${side} ${lots(body.volume)} ${state.symbol}: order #${result.order_id}`);
}

$('ticket-kind').addEventListener('change', () => {
  const pending = $('ticket-kind').value !== 'market';
  $('ticket-price').disabled = !pending;
  if (pending && state.lastBar && !Number($('ticket-price').value)) $('ticket-price').value = state.lastBar.close;
});

$('ticket').addEventListener('submit', async (e) => {
  e.preventDefault();
  const buttons = [$('ticket-buy'), $('ticket-sell')];
  buttons.forEach((b) => { b.disabled = true; });
  showResult('sending…');
  try {
    await placeOrder(e.submitter?.value === 'sell' ? 'sell' : 'buy');
  } catch (err) {
    showResult(err.message, true);
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
});

$('connect-form').addEventListener('submit', (e) => {
  e.preventDefault();
  connect().catch(() => {});
});
$('symbol').addEventListener('change', changeSymbol);

$('gateway').value = params.get('gateway') || '';
$('token').value = params.get('token') || '';
$('symbol').value = state.symbol;
$('chart-title').textContent = state.symbol;
if ($('token').value) connect().catch(() => {});
