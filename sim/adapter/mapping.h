/*
 * Declares one load overload per pair of engine record and interface object, each filling the
 * object from the record, plus to_record, which turns trade requests back into engine records.
 */
#pragma once
// Engine records into interface objects and back.

#include "adapter/account_objects.h"
#include "adapter/symbol_object.h"
#include "adapter/trade_objects.h"
#include "engine/records.h"

namespace sim {

void load(account_object& object, const account_state& record);
void load(user_object& object, const user_record& record);
void load(group_object& object, const group_config& record);
void load(symbol_object& object, const symbol_config& record);
void load(order_object& object, const order_record& record);
void load(position_object& object, const position_record& record);
void load(deal_object& object, const deal_record& record);
void load(request_object& object, const trade_request& record);
trade_request to_record(const request_object& object);

}  // namespace sim
