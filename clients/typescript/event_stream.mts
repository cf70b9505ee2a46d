// A stream of one account's events that a client can leave running: it
// registers with numbered messages and heartbeats, and when the connection
// drops, stalls (no heartbeat in two periods) or skips a number, it
// reconnects with growing back-off and resumes after the last deal it
// passed on, so the caller sees every deal once across reconnects. The
// objects that events carry are typed from docs/openapi.yaml; the protocol
// is docs/asyncapi.yaml.

import type { components } from "korvex-api";

type Schemas = components["schemas"];

// Deals are stamped by the trade server's clock; a first resume reaches this
// far before the stream started, in case this machine's clock runs ahead.
const clockSkewMs = 60_000;
type Action = "add" | "update" | "remove";

// What the service counted and listed when a catch-up ended.
export interface CatchUp {
  deals: number;
  last_deal: number;
  orders?: number[];
  positions?: number[];
  reason?: "age" | "count" | "unavailable";
}

export type StreamEvent =
  | { type: "deal"; action: Action; value: Schemas["Deal"] }
  | { type: "order"; action: Action; value: Schemas["Order"] }
  | { type: "position"; action: Action; value: Schemas["Position"] }
  | { type: "account"; action: "update"; value: Schemas["Account"] }
  | { type: "tick"; action: "update"; value: Schemas["Tick"] }
  | { type: "margin_call" | "stop_out"; action: "update"; value: boolean }
  // The catch-up after a resume is complete ("resumed"), or could not be,
  // and the account should be read again over REST ("gap").
  | { type: "resumed" | "gap"; action: "update"; value: CatchUp };

type Received = (StreamEvent | { type: "heartbeat"; action: "update"; value: { time_msc: number } }) & {
  seq: number;
};

export interface StreamOptions {
  url: string; // ws://host:port/v1/ws
  token: () => string; // asked at every (re)registration, so it may be renewed
  symbols: string[];
  onEvent: (event: StreamEvent) => void;
  // Resumes after this deal from the first connection on.
  lastDeal?: number;
  heartbeatMs?: number; // 1000 to 60000
  backoff?: { firstMs: number; maxMs: number };
  // Browsers and Node 22 have one; Node 20 with --experimental-websocket.
  WebSocket?: typeof WebSocket;
  // Each reconnect, with its cause, for logs.
  onReconnect?: (cause: string, delayMs: number) => void;
}

export class EventStream {
  private socket: WebSocket | undefined;
  private lastSeq = 0;
  private lastHeard = 0;
  private attempts = 0;
  private reconnects = 0;
  private stopped = false;
  private watchdog: ReturnType<typeof setInterval> | undefined;
  private retry: ReturnType<typeof setTimeout> | undefined;
  private deal: number | undefined;
  // Until a deal has been seen, a reconnect resumes from the start.
  private readonly started = Date.now();
  private readonly heartbeatMs: number;
  private readonly backoff: { firstMs: number; maxMs: number };
  private readonly Socket: typeof WebSocket;

  constructor(private readonly options: StreamOptions) {
    this.deal = options.lastDeal;
    this.heartbeatMs = options.heartbeatMs ?? 5000;
    this.backoff = options.backoff ?? { firstMs: 250, maxMs: 15000 };
    const Socket = options.WebSocket ?? globalThis.WebSocket;
    if (Socket === undefined) throw new Error("no WebSocket implementation");
    this.Socket = Socket;
    this.connect();
  }

  // The last deal passed on: where the next resume starts.
  get lastDeal(): number | undefined {
    return this.deal;
  }

  close(): void {
    this.stopped = true;
    clearInterval(this.watchdog);
    clearTimeout(this.retry);
    this.socket?.close();
  }

  private connect(): void {
    const socket = new this.Socket(this.options.url);
    this.socket = socket;
    this.lastSeq = 0;
    this.lastHeard = Date.now();
    socket.onopen = () => {
      const registration: Record<string, unknown> = {
        token: this.options.token(),
        symbols: this.options.symbols,
        sequence: true,
        heartbeat_ms: this.heartbeatMs,
      };
      if (this.deal !== undefined) {
        registration.resume = { after_deal: this.deal };
      } else if (this.reconnects > 0) {
        registration.resume = { after_time_msc: this.started - clockSkewMs };
      }
      socket.send(JSON.stringify(registration));
    };
    socket.onmessage = (message: MessageEvent) => this.receive(socket, JSON.parse(String(message.data)) as Received);
    socket.onclose = () => this.reconnect(socket, "closed");
    // A close always follows an error.
    socket.onerror = () => undefined;
    clearInterval(this.watchdog);
    // Silence for two heartbeat periods: the stream is dead even if TCP has
    // not noticed. It also ends an attempt that neither opens nor fails (a
    // refused handshake leaves Node 20's WebSocket without a close event).
    this.watchdog = setInterval(() => {
      if (Date.now() - this.lastHeard > 2 * this.heartbeatMs) this.reconnect(socket, "no heartbeat");
    }, this.heartbeatMs / 4);
  }

  private receive(socket: WebSocket, message: Received): void {
    if (socket !== this.socket) return;
    this.lastHeard = Date.now();
    if (message.seq !== this.lastSeq + 1) {
      this.reconnect(socket, `message ${message.seq} after ${this.lastSeq}`);
      return;
    }
    this.lastSeq = message.seq;
    // The registration held: the next drop starts the back-off afresh.
    if (message.seq === 1) this.attempts = 0;
    if (message.type === "heartbeat") return;
    if (message.type === "deal" && message.action === "add") this.deal = message.value.id;
    this.options.onEvent(message);
  }

  private reconnect(socket: WebSocket, cause: string): void {
    if (socket !== this.socket || this.stopped) return;
    this.socket = undefined;
    clearInterval(this.watchdog);
    socket.onmessage = socket.onclose = null;
    socket.close();
    const ceiling = Math.min(this.backoff.maxMs, this.backoff.firstMs * 2 ** this.attempts);
    // Jitter, so that the clients of a gateway that went away do not all
    // come back in the same instant.
    const delayMs = Math.round(ceiling / 2 + (Math.random() * ceiling) / 2);
    this.attempts += 1;
    this.reconnects += 1;
    this.options.onReconnect?.(cause, delayMs);
    this.retry = setTimeout(() => this.connect(), delayMs);
  }
}
