/*
 * Maps the trade records to and from JSON objects whose keys are the member names. Each macro line
 * generates to_json and from_json for one record type, so the database rows, the server messages
 * and the earlier files all read and write through the same field lists.
 */
#pragma once
// The trade records as JSON: the database's records, the trade server's
// messages and the files of the earlier format.

#include "engine/dealing/trading_state.h"

#include <nlohmann/json.hpp>

namespace sim {

// When reading, from_json starts from a default-constructed record, so a missing key keeps the
// member initializer. A user_record without "leverage", for example, reads as 100.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(user_record, login, group, name, leverage, balance, credit)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(order_record, ticket, login, symbol, digits, type, state, type_fill,
                                                time_setup_msc, time_done_msc, position_id, price_order, price_current,
                                                price_sl, price_tp, volume_initial, volume_current)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(position_record, ticket, login, symbol, digits, action, contract_size,
                                                time_create_msc, time_update_msc, price_open, price_current, price_sl,
                                                price_tp, profit, storage, volume)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(deal_record, ticket, login, order, position_id, symbol, digits, action,
                                                entry, time_msc, price, price_sl, price_tp, profit, commission, fee,
                                                storage, contract_size, volume, volume_closed, comment)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(margin_flags, margin_call, stop_out)

}  // namespace sim
