#!/usr/bin/env python3
"""One history read against a running korvex_trade_server, as manager 1000
of the default world: every deal (or history order) of LOGIN, "total" 0.
Prints the reply's code, its length and the seconds it took. Bounded: 600 s
for the reply.

    bench/load/history_read.py HOST:PORT LOGIN [deals|orders]
"""
import json
import socket
import struct
import sys
import time

HELLO, WELCOME, CALL, REPLY = 1, 2, 3, 4


def send(sock, kind, ident, payload):
    body = json.dumps(payload).encode()
    sock.sendall(struct.pack(">IBI", len(body) + 5, kind, ident) + body)


def receive_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        piece = sock.recv(min(count - len(data), 1 << 20))
        if not piece:
            raise RuntimeError("the server closed the connection")
        data += piece
    return bytes(data)


def receive(sock):
    length, kind, ident = struct.unpack(">IBI", receive_exactly(sock, 9))
    return kind, ident, receive_exactly(sock, length - 5)


def main():
    host, port = sys.argv[1].rsplit(":", 1)
    login = int(sys.argv[2])
    what = sys.argv[3] if len(sys.argv) > 3 else "deals"
    with socket.create_connection((host, int(port)), timeout=600) as sock:
        send(sock, HELLO, 0, {"protocol": 2, "login": 1000, "password": "manager", "session": 1,
                              "heartbeat_ms": 3600000})
        kind, _, payload = receive(sock)
        if kind != WELCOME or json.loads(payload)["code"] != 0:
            raise RuntimeError("not welcomed: " + payload.decode())
        started = time.monotonic()
        send(sock, CALL, 1, {"op": "history_" + what, "login": login, "from": 0, "to": 2**62, "offset": 0,
                             "total": 0})
        while True:
            kind, ident, payload = receive(sock)
            if kind == REPLY and ident == 1:
                break
        seconds = time.monotonic() - started
        code = json.loads(payload)["code"]
        print("history_%s of %d: code %d, %.1f MiB, %.2f s" % (what, login, code, len(payload) / (1 << 20), seconds))


if __name__ == "__main__":
    main()
