#!/usr/bin/env python3
"""Writes the trade_server target's seeds into fuzz/corpus/trade_server/:
frames as a manager sends them (u32 big-endian length of type, id and
payload; u8 type; u32 id; JSON payload). Run it again when the protocol's
messages change; it rewrites the files it names and leaves others alone."""

import json
import pathlib
import struct

HELLO, CALL = 1, 3
FOLDER = pathlib.Path(__file__).resolve().parent / "corpus" / "trade_server"


def frame(kind, ident, payload):
    body = json.dumps(payload, separators=(",", ":")).encode()
    return struct.pack(">IBI", len(body) + 5, kind, ident) + body


def hello(**changes):
    message = {"protocol": 2, "login": 1000, "password": "manager", "session": 7, "heartbeat_ms": 2000}
    return frame(HELLO, 0, {**message, **changes})


# Windows in seconds wide enough for any history the engine keeps.
WINDOW = {"from": 0, "to": 4102444800}
READS = {
    "user": {"login": 10001},
    "account": {"login": 10001},
    "group": {"name": "real\\euro"},
    "symbols": {},
    "symbol": {"symbol": "XAUUSD", "group": "real\\euro"},
    "orders": {"login": 10001},
    "order": {"ticket": 1},
    "positions": {"login": 10001},
    "position": {"ticket": 1},
    "tick": {"symbol": "EURUSD", "group": "real\\euro"},
    "bars": {"symbol": "EURUSD", **WINDOW},
    "history_orders": {"login": 10001, **WINDOW, "offset": 0, "total": 100},
    "history_deals": {"login": 10001, **WINDOW, "offset": 0, "total": 100},
}
REQUEST = {"id": 0, "login": 10001, "source_login": 1000, "action": 200, "type": 0, "type_fill": 0,
           "symbol": "EURUSD", "digits": 5, "order": 0, "position": 0, "volume": 10000000,
           "price_order": 1.085, "price_sl": 0.0, "price_tp": 0.0}

seeds = {
    "hello": hello(),
    "hello_protocol_string": hello(protocol="2"),
    "call_op_number": frame(CALL, 1, {"op": 5}),
    "send": frame(CALL, 0, {"op": "send", "key": 1, "request": REQUEST}),
    "send_wrong_type": frame(CALL, 0, {"op": "send", "key": 2, "request": {**REQUEST, "volume": "1"}}),
    "hello_then_call": hello() + frame(CALL, 1, {"op": "user", "login": 10001}),
    # What the fuzzer found once: numbers too large for their fields, a chart
    # window at the end of the number range.
    "call_user_login_too_large": frame(CALL, 1, {"op": "user", "login": 1e30}),
    "send_volume_too_large": frame(CALL, 0, {"op": "send", "key": 1, "request": {"volume": 1e30}}),
    "call_bars_at_the_end_of_time": frame(CALL, 1, {"op": "bars", "symbol": "EURUSD",
                                                    "from": 2**63 - 7, "to": 2**63 - 1}),
}
for number, (op, arguments) in enumerate(READS.items(), start=1):
    seeds["read_" + op] = frame(CALL, number, {"op": op, **arguments})
for length in range(5):
    seeds[f"length_{length}"] = struct.pack(">IBI", length, CALL, 1) + b"{}"

FOLDER.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (FOLDER / name).write_bytes(data)
