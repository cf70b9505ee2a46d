/*
 * Each accessor returns a function-local static, built on first call in a thread-safe way, so the
 * whole process shares one set per kind, free of start-up order between files.
 */
#include "metrics/gateway_metrics.h"

namespace korvex::metrics {

trade_metrics& trades() {
  static trade_metrics figures;
  return figures;
}

websocket_metrics& websockets() {
  static websocket_metrics figures;
  return figures;
}

trade_server_metrics& trade_server() {
  static trade_server_metrics figures;
  return figures;
}

redis_metrics& redis() {
  static redis_metrics figures;
  return figures;
}

audit_metrics& audit() {
  static audit_metrics figures;
  return figures;
}

revocation_metrics& revocations() {
  static revocation_metrics figures;
  return figures;
}

}  // namespace korvex::metrics
