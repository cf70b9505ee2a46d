#!/usr/bin/env python3
"""Writes a simulator data folder of the earlier format (a snapshot
state.json, no journal) holding a long history: RECORDS/2 history orders
and RECORDS/2 deals of 0.01-lot EURUSD round trips (an open and its close)
spread over the first ACCOUNTS of the default world's ten accounts (all
ten by default) and the last DAYS days. No open orders or positions; the
accounts themselves come from the world.

    bench/load/old_format_history.py FOLDER [RECORDS] [ACCOUNTS] [DAYS]   (default 1000000, 10, 30)
"""
import json
import os
import sys
import time

FIRST_ORDER = 100001
FIRST_DEAL = 500001
LOGINS = range(10001, 10011)
VOLUME = 1000000  # 0.01 lot


def order(ticket, login, kind, position, at, price):
    return {"ticket": ticket, "login": login, "symbol": "EURUSD", "digits": 5, "type": kind,
            "state": 4, "type_fill": 0, "time_setup_msc": at, "time_done_msc": at,
            "position_id": position, "price_order": price, "price_current": price, "price_sl": 0.0,
            "price_tp": 0.0, "volume_initial": VOLUME, "volume_current": 0}


def deal(ticket, login, order_ticket, position, action, entry, at, price, profit):
    return {"ticket": ticket, "login": login, "order": order_ticket, "position_id": position,
            "symbol": "EURUSD", "digits": 5, "action": action, "entry": entry, "time_msc": at,
            "price": price, "price_sl": 0.0, "price_tp": 0.0, "profit": profit, "commission": 0.0,
            "fee": 0.0, "storage": 0.0, "contract_size": 100000.0, "volume": VOLUME,
            "volume_closed": VOLUME if entry else 0, "comment": ""}


def main():
    folder = sys.argv[1]
    trips = int(sys.argv[2] if len(sys.argv) > 2 else 1000000) // 4
    logins = LOGINS[:int(sys.argv[3]) if len(sys.argv) > 3 else len(LOGINS)]
    days = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    now = int(time.time() * 1000)
    step = days * 24 * 3600 * 1000 // max(trips, 1)
    orders, deals = [], []
    for i in range(trips):
        login = logins[i % len(logins)]
        opened = now - (trips - i) * step
        closed = opened + step // 2
        kind = i % 2  # buy, sell
        position = FIRST_ORDER + 2 * i
        price_open = round(1.08 + (i % 1000) * 0.00001, 5)
        price_close = round(price_open + (0.0001 if kind == 0 else -0.0001), 5)
        orders.append(json.dumps(order(position, login, kind, position, opened, price_open)))
        orders.append(json.dumps(order(position + 1, login, 1 - kind, position, closed, price_close)))
        deals.append(json.dumps(deal(FIRST_DEAL + 2 * i, login, position, position, kind, 0, opened, price_open, 0.0)))
        deals.append(json.dumps(deal(FIRST_DEAL + 2 * i + 1, login, position + 1, position, 1 - kind, 1, closed,
                                     price_close, 0.1)))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "state.json"), "w") as out:
        out.write('{"users": [], "orders": [], "positions": [], "flags": {}, "history_orders": [')
        out.write(",".join(orders))
        out.write('], "deals": [')
        out.write(",".join(deals))
        out.write('], "next_order": %d, "next_deal": %d, "last_rollover_msc": %d, "journal_seq": 0}'
                  % (FIRST_ORDER + 2 * trips, FIRST_DEAL + 2 * trips, now))


if __name__ == "__main__":
    main()
