#pragma once
// The manager interface's backend in remote mode: a trade server reached
// over the network at the address given to Connect.
//
// Like the platform's own library over a network: when the connection drops
// the sinks hear OnDisconnect, reads and dealer requests answer 10 "No
// connection", and the library reconnects by itself with growing waits,
// then reports OnConnect again. Subscriptions and the symbol selection are
// kept by the manager interface and so survive a reconnect.
//
// Dealer requests are safe to repeat: the library numbers them itself, and
// sends the ones still without a result again after a reconnect to the same
// server, which carries each out once and tells its result. Both ends ping
// a quiet connection and end one whose peer has gone silent.

#include "adapter/trade_backend.h"
#include "remote/settings.h"

#include <memory>

namespace sim::remote {

std::unique_ptr<trade_backend> make_remote_backend(const settings& options, notifications::receiver receiver);

}  // namespace sim::remote
