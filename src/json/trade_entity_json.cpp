// Writers of orders, positions and deals and of their arrays.

#include "json/entity_json.h"
#include "json/enum_words.h"
#include "json/json_text.h"
#include "json/utf8.h"
#include "mt5/price_rounding.h"
#include "mt5/text.h"

namespace korvex {
namespace {

// A null array pointer gives JSON null, which differs from the empty array that a Total() of zero
// gives. Otherwise the result has one element per index from 0 to Total() - 1, in order, each
// produced by write.
template <typename array_type, typename writer>
nlohmann::json array_json(const array_type* array, writer write) {
  if (!array) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  const std::uint32_t total = array->Total();
  for (std::uint32_t position = 0; position < total; ++position) list.push_back(write(array->Next(position)));
  return list;
}

// What a position's object usually takes, so that the room taken at once
// holds an array of them.
constexpr std::size_t usual_position_length = 320;

// Writes the same keys as position_json, in the same order, straight into the cursor without
// building a json value, so the two must be changed together. A null position writes the literal
// null.
void write_position(json_text::text_cursor& text, const IMTPosition* position) {
  if (!position) {
    text.literal("null");
    return;
  }
  // Read once and used to round the open, stop-loss and take-profit prices.
  const std::uint32_t digits = position->Digits();
  text.literal("{\"contractSize\":");
  text.number(position->ContractSize());
  text.literal(",\"created_at\":");
  text.number(position->TimeCreateMsc());
  text.literal(",\"id\":");
  text.number(position->Position());
  text.literal(",\"price\":");
  text.number(normalize_price(position->PriceOpen(), digits));
  text.literal(",\"profit\":");
  text.number(position->Profit());
  text.literal(",\"stopLoss\":");
  text.number(normalize_price(position->PriceSL(), digits));
  text.literal(",\"swap\":");
  text.number(position->Storage());
  text.literal(",\"symbol\":");
  text.string(view_of(position->Symbol()));
  text.literal(",\"takeProfit\":");
  text.number(normalize_price(position->PriceTP(), digits));
  text.literal(",\"type\":");
  text.word(position_type_word(position->Action()));
  text.literal(",\"volume\":");
  text.number(volume_to_lots(position->VolumeExt()));
  text.literal("}");
}

}  // namespace

// A null order gives JSON null. Prices are rounded to the order's Digits. to_utf8 throws
// std::system_error on a lone surrogate in the symbol, and that makes the whole call throw.
nlohmann::json order_json(const IMTOrder* order) {
  if (!order) return nullptr;
  return {{"created_at", order->TimeSetupMsc()},
          {"id", order->Order()},
          {"position", order->PositionID()},
          {"price", normalize_price(order->PriceOrder(), order->Digits())},
          {"state", order_state_word(order->State())},
          {"stopLoss", normalize_price(order->PriceSL(), order->Digits())},
          {"symbol", to_utf8(order->Symbol())},
          {"takeProfit", normalize_price(order->PriceTP(), order->Digits())},
          {"type", order_type_word(order->Type())},
          {"volumeCurrent", volume_to_lots(order->VolumeCurrentExt())},
          {"volumeInitial", volume_to_lots(order->VolumeInitialExt())}};
}

// The json-value twin of write_position: keys and conversions must stay in step with it.
nlohmann::json position_json(const IMTPosition* position) {
  if (!position) return nullptr;
  return {{"contractSize", position->ContractSize()},
          {"created_at", position->TimeCreateMsc()},
          {"id", position->Position()},
          {"price", normalize_price(position->PriceOpen(), position->Digits())},
          {"profit", position->Profit()},
          {"stopLoss", normalize_price(position->PriceSL(), position->Digits())},
          {"swap", position->Storage()},
          {"symbol", to_utf8(position->Symbol())},
          {"takeProfit", normalize_price(position->PriceTP(), position->Digits())},
          {"type", position_type_word(position->Action())},
          {"volume", volume_to_lots(position->VolumeExt())}};
}

nlohmann::json deal_json(const IMTDeal* deal) {
  if (!deal) return nullptr;
  // A deal's stop loss and take profit are written as the server keeps them.
  return {{"action", deal_action_word(deal->Action())},
          {"commission", deal->Commission()},
          {"created_at", deal->TimeMsc()},
          {"entry", deal_entry_word(deal->Entry())},
          {"fee", deal->Fee()},
          {"id", deal->Deal()},
          {"order", deal->Order()},
          {"position", deal->PositionID()},
          {"price", normalize_price(deal->Price(), deal->Digits())},
          {"profit", deal->Profit()},
          {"stopLoss", deal->PriceSL()},
          {"swap", deal->Storage()},
          {"symbol", to_utf8(deal->Symbol())},
          {"takeProfit", deal->PriceTP()},
          {"volume", volume_to_lots(deal->VolumeExt())},
          {"volumeClosed", volume_to_lots(deal->VolumeClosedExt())}};
}

// Null gives null; otherwise there is one order_json per element, and any null element becomes
// null.
nlohmann::json order_array_json(const IMTOrderArray* orders) { return array_json(orders, order_json); }

// Gives the cursor one object's usual length as its room.
void append_position_text(std::string& out, const IMTPosition* position) {
  json_text::text_cursor text(out, usual_position_length);
  write_position(text, position);
}

std::string position_text(const IMTPosition* position) {
  std::string out;
  append_position_text(out, position);
  return out;
}

// A null array writes "null" before any cursor is made. Otherwise the room covers both brackets
// plus one usual object per position: for 10 positions, that is 2 + 10 × 320 = 3202.
void append_position_array_text(std::string& out, const IMTPositionArray* positions) {
  if (!positions) {
    out += "null";
    return;
  }
  const std::uint32_t total = positions->Total();
  json_text::text_cursor text(out, 2 + total * usual_position_length);
  text.literal("[");
  for (std::uint32_t index = 0; index < total; ++index) {
    // A comma goes before every element except the first. A null element is written as null by
    // write_position.
    if (index > 0) text.literal(",");
    write_position(text, positions->Next(index));
  }
  text.literal("]");
}

std::string position_array_text(const IMTPositionArray* positions) {
  std::string out;
  append_position_array_text(out, positions);
  return out;
}

// Built the same way as the order array, with deal_json for each element.
nlohmann::json deal_array_json(const IMTDealArray* deals) { return array_json(deals, deal_json); }

}  // namespace korvex
