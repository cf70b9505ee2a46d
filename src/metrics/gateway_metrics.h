#pragma once
// The gateway's own figures, one set per process, updated where the events
// happen: a one-line call such as `korvex::metrics::trades().timeouts.add()`.
// Nothing here depends on the rest of the gateway, so every layer may
// include it.

#include "metrics/code_counts.h"
#include "metrics/counter.h"

namespace korvex::metrics {

struct trade_metrics {
  // Trades accepted and not yet answered (sent, or about to be sent, and
  // waiting for the verdict). There is no queue behind them: a trade beyond
  // the bounds on trades in flight is refused at once.
  gauge in_flight;
  // Trades refused at once because a bound on trades in flight was reached.
  counter refused;
  // Verdicts the trade server reported, by return code.
  code_counts verdicts;
  // Trades that gave up waiting for their verdict.
  counter timeouts;
};

struct websocket_metrics {
  gauge connections;
  // Accepted registration messages (a valid token with its symbols).
  counter registrations;
  // Event messages queued to connections, and their bytes.
  counter messages_sent;
  counter bytes_sent;
  // Connections closed because they did not read fast enough.
  counter slow_consumer_closes;
};

struct trade_server_metrics {
  // 1 while the manager session is connected, 0 otherwise.
  gauge connected;
};

struct redis_metrics {
  // 1 while the gateway's Redis connection answers, 0 otherwise (and
  // without Redis). Every user of Redis shares the one connection.
  gauge up;
};

struct audit_metrics {
  // Lines of the audit file written, and lines lost (queue full, or a write
  // that failed).
  counter lines_written;
  counter lines_lost;
};

struct revocation_metrics {
  // Revocations in force in this gateway (the list last read or written).
  gauge entries;
  // Checks of the fleet's revocation list that Redis did not answer, or
  // answered with a list that could not be read.
  counter refresh_failures;
};

trade_metrics& trades();
websocket_metrics& websockets();
trade_server_metrics& trade_server();
redis_metrics& redis();
audit_metrics& audit();
revocation_metrics& revocations();

}  // namespace korvex::metrics
