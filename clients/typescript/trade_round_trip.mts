// A client of the gateway typed from docs/openapi.yaml: opens a market buy,
// finds its position, moves the stop loss, closes the position and reads the
// two deals back. Every request and answer goes through the types the
// document gives, so a change of the document that this client does not
// follow stops it compiling.

import createClient from "openapi-fetch";
import type { components, paths } from "korvex-api";

type Deal = components["schemas"]["Deal"];
type Position = components["schemas"]["Position"];

export interface RoundTrip {
  ticket: number;
  stopLoss: number;
  closingOrder: number;
  deals: Deal[];
}

// The document of an answer, or an error that tells what came instead.
function answered<T>(what: string, result: { data?: T; error?: unknown; response: Response }): T {
  if (result.data === undefined) {
    throw new Error(`${what}: ${result.response.status} ${JSON.stringify(result.error ?? null)}`);
  }
  return result.data;
}

function expect(condition: boolean, what: string): asserts condition {
  if (!condition) throw new Error(what);
}

export async function tradeRoundTrip(baseUrl: string, token: string, symbol: string): Promise<RoundTrip> {
  const client = createClient<paths>({ baseUrl, headers: { Authorization: `Bearer ${token}` } });
  const volume = 0.1;

  const opened = answered(
    "open",
    await client.POST("/v1/orders/market", { body: { symbol, volume, type: "buy", stopLoss: 0, takeProfit: 0 } }),
  );
  // A position takes the ticket of the order that opened it.
  const positions = answered("positions", await client.GET("/v1/positions"));
  const position = positions.find((open: Position) => open.id === opened.order_id);
  expect(position !== undefined, `no position ${opened.order_id} among ${positions.map((open) => open.id).join(", ")}`);
  const ticket = opened.order_id;

  // A stop loss 200 points under the bid, written to the symbol's digits.
  const { digits } = answered(
    "spec",
    await client.GET("/v1/symbols/{symbol}/spec", { params: { path: { symbol } } }),
  );
  const [tick] = answered(
    "tick",
    await client.GET("/v1/ticks/snapshot", { params: { query: { symbol: [symbol] } } }),
  );
  expect(tick !== undefined, `no price of ${symbol}`);
  const stopLoss = Number((tick.bid - 200 * 10 ** -digits).toFixed(digits));
  const moved = await client.PATCH("/v1/positions/{ticket}/parameters", {
    params: { path: { ticket } },
    body: { stopLoss, takeProfit: 0 },
  });
  expect(moved.response.status === 204, `moving the stop loss answered ${moved.response.status}`);
  const after = answered("position", await client.GET("/v1/positions/{ticket}", { params: { path: { ticket } } }));
  // Prices come back as the decimals they were rounded to.
  expect(after.stopLoss === stopLoss, `stop loss ${after.stopLoss}, asked for ${stopLoss}`);

  const closed = answered(
    "close",
    await client.DELETE("/v1/positions/{ticket}", { params: { path: { ticket } } }),
  );
  const history = answered(
    "deals",
    await client.GET("/v1/deals/history", {
      params: { query: { from: position.created_at, to: Date.now() + 1000, offset: 0, limit: 0 } },
    }),
  );
  const deals = history.filter((deal) => deal.position === ticket);
  const [entry, exit] = deals;
  expect(deals.length === 2, `${deals.length} deals of position ${ticket}`);
  // Oldest first: the opening deal, then the closing one.
  expect(entry?.entry === "in" && entry.order === ticket && entry.volume === volume, "the opening deal");
  expect(exit?.entry === "out" && exit.order === closed.order_id && exit.volumeClosed === volume, "the closing deal");
  return { ticket, stopLoss, closingOrder: closed.order_id, deals };
}
