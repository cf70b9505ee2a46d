/*
 * Wraps orders, positions, deals and trade requests as Manager API objects. Each class keeps the
 * engine's record whole in data and maps its numeric properties onto that record's fields. Its
 * text properties read UTF-16 strings held beside data, which load in mapping.cpp fills from the
 * record. Only request_object is also turned back into a record, through to_record.
 */
#pragma once
// Order, position, deal and trade request objects.

#include "adapter/entity_base.h"
#include "engine/records.h"
#include "platform/mt5_api_entities.h"

namespace sim {

// Numbers live in data; the symbol and comment text in UTF-16 beside it.
class order_object final : public entity<IMTOrder, order_object> {
 public:
  // The interface's Order identifier reads the record's ticket; the Ext volumes are the record's
  // integer volumes, handed on unchanged.
  SIM_PROPERTY(std::uint64_t, Order, data.ticket)
  SIM_PROPERTY(std::uint64_t, Login, data.login)
  SIM_TEXT_PROPERTY(Symbol, symbol)
  SIM_PROPERTY(std::uint32_t, Digits, data.digits)
  SIM_PROPERTY(std::uint32_t, Type, data.type)
  SIM_PROPERTY(std::uint32_t, State, data.state)
  SIM_PROPERTY(std::uint32_t, TypeFill, data.type_fill)
  SIM_PROPERTY(std::int64_t, TimeSetupMsc, data.time_setup_msc)
  SIM_PROPERTY(std::int64_t, TimeDoneMsc, data.time_done_msc)
  SIM_PROPERTY(std::uint64_t, PositionID, data.position_id)
  SIM_PROPERTY(double, PriceOrder, data.price_order)
  SIM_PROPERTY(double, PriceCurrent, data.price_current)
  SIM_PROPERTY(double, PriceSL, data.price_sl)
  SIM_PROPERTY(double, PriceTP, data.price_tp)
  SIM_PROPERTY(std::uint64_t, VolumeInitialExt, data.volume_initial)
  SIM_PROPERTY(std::uint64_t, VolumeCurrentExt, data.volume_current)

  order_record data;
  // Kept beside data by load; the Symbol property reads this copy.
  std::u16string symbol;
};

// Open position as IMTPosition, with data and one UTF-16 symbol as in order_object.
class position_object final : public entity<IMTPosition, position_object> {
 public:
  // Position reads the record's ticket; Storage and Profit are the record's own amounts, not sums
  // computed here.
  SIM_PROPERTY(std::uint64_t, Position, data.ticket)
  SIM_PROPERTY(std::uint64_t, Login, data.login)
  SIM_TEXT_PROPERTY(Symbol, symbol)
  SIM_PROPERTY(std::uint32_t, Digits, data.digits)
  SIM_PROPERTY(std::uint32_t, Action, data.action)
  SIM_PROPERTY(double, ContractSize, data.contract_size)
  SIM_PROPERTY(std::int64_t, TimeCreateMsc, data.time_create_msc)
  SIM_PROPERTY(std::int64_t, TimeUpdateMsc, data.time_update_msc)
  SIM_PROPERTY(double, PriceOpen, data.price_open)
  SIM_PROPERTY(double, PriceCurrent, data.price_current)
  SIM_PROPERTY(double, PriceSL, data.price_sl)
  SIM_PROPERTY(double, PriceTP, data.price_tp)
  SIM_PROPERTY(double, Profit, data.profit)
  SIM_PROPERTY(double, Storage, data.storage)
  SIM_PROPERTY(std::uint64_t, VolumeExt, data.volume)

  position_record data;
  std::u16string symbol;
};

// Deal as IMTDeal; it is the one object here with two text fields, symbol and comment.
class deal_object final : public entity<IMTDeal, deal_object> {
 public:
  // Deal reads the record's ticket, while Order and PositionID read two further record fields,
  // order and position_id.
  SIM_PROPERTY(std::uint64_t, Deal, data.ticket)
  SIM_PROPERTY(std::uint64_t, Login, data.login)
  SIM_PROPERTY(std::uint64_t, Order, data.order)
  SIM_PROPERTY(std::uint64_t, PositionID, data.position_id)
  SIM_TEXT_PROPERTY(Symbol, symbol)
  SIM_PROPERTY(std::uint32_t, Digits, data.digits)
  SIM_PROPERTY(std::uint32_t, Action, data.action)
  SIM_PROPERTY(std::uint32_t, Entry, data.entry)
  SIM_PROPERTY(std::int64_t, TimeMsc, data.time_msc)
  SIM_PROPERTY(double, Price, data.price)
  SIM_PROPERTY(double, PriceSL, data.price_sl)
  SIM_PROPERTY(double, PriceTP, data.price_tp)
  SIM_PROPERTY(double, Profit, data.profit)
  SIM_PROPERTY(double, Commission, data.commission)
  SIM_PROPERTY(double, Fee, data.fee)
  SIM_PROPERTY(double, Storage, data.storage)
  SIM_PROPERTY(double, ContractSize, data.contract_size)
  SIM_PROPERTY(std::uint64_t, VolumeExt, data.volume)
  SIM_PROPERTY(std::uint64_t, VolumeClosedExt, data.volume_closed)
  SIM_TEXT_PROPERTY(Comment, comment)

  deal_record data;
  std::u16string symbol;
  std::u16string comment;
};

// Trade request as IMTRequest; through to_record it is the one object that goes back to the
// engine.
class request_object final : public entity<IMTRequest, request_object> {
 public:
  // Besides the request's own fields, the Result properties expose the outcome fields stored in
  // the same record.
  SIM_PROPERTY(std::uint32_t, ID, data.id)
  SIM_PROPERTY(std::uint64_t, Login, data.login)
  SIM_PROPERTY(std::uint64_t, SourceLogin, data.source_login)
  SIM_PROPERTY(std::uint32_t, Action, data.action)
  SIM_PROPERTY(std::uint32_t, Type, data.type)
  SIM_PROPERTY(std::uint32_t, TypeFill, data.type_fill)
  SIM_TEXT_PROPERTY(Symbol, symbol)
  SIM_PROPERTY(std::uint32_t, Digits, data.digits)
  SIM_PROPERTY(std::uint64_t, Order, data.order)
  SIM_PROPERTY(std::uint64_t, Position, data.position)
  SIM_PROPERTY(std::uint64_t, VolumeExt, data.volume)
  SIM_PROPERTY(double, PriceOrder, data.price_order)
  SIM_PROPERTY(double, PriceSL, data.price_sl)
  SIM_PROPERTY(double, PriceTP, data.price_tp)
  SIM_PROPERTY(MTAPIRES, ResultRetcode, data.result_retcode)
  SIM_PROPERTY(std::uint64_t, ResultOrder, data.result_order)
  SIM_PROPERTY(std::uint64_t, ResultDeal, data.result_deal)
  SIM_PROPERTY(double, ResultPrice, data.result_price)
  SIM_PROPERTY(std::uint64_t, ResultVolumeExt, data.result_volume)

  trade_request data;
  // to_record writes this back into the record's symbol, so it wins over data's own text.
  std::u16string symbol;
};

}  // namespace sim
