// Writers of orders, positions and deals and of their arrays.

#include "json/entity_json.h"
#include "json/enum_words.h"
#include "json/json_text.h"
#include "json/utf8.h"
#include "mt5/price_rounding.h"
#include "mt5/text.h"

namespace korvex {
namespace {

template <typename array_type, typename writer>
nlohmann::json array_json(const array_type* array, writer write) {
  if (!array) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  const std::uint32_t total = array->Total();
  for (std::uint32_t position = 0; position < total; ++position) list.push_back(write(array->Next(position)));
  return list;
}

// What a position's object usually takes, so that one reservation holds an
// array of them.
constexpr std::size_t usual_position_length = 320;

void append_position(std::string& out, const IMTPosition* position) {
  if (!position) {
    out += "null";
    return;
  }
  using json_text::append_number;
  const std::uint32_t digits = position->Digits();
  json_text::object_text object(out);
  append_number(object.key("contractSize"), position->ContractSize());
  append_number(object.key("created_at"), position->TimeCreateMsc());
  append_number(object.key("id"), position->Position());
  append_number(object.key("price"), normalize_price(position->PriceOpen(), digits));
  append_number(object.key("profit"), position->Profit());
  append_number(object.key("stopLoss"), normalize_price(position->PriceSL(), digits));
  append_number(object.key("swap"), position->Storage());
  json_text::append_string(object.key("symbol"), view_of(position->Symbol()));
  append_number(object.key("takeProfit"), normalize_price(position->PriceTP(), digits));
  json_text::append_word(object.key("type"), position_type_word(position->Action()));
  append_number(object.key("volume"), volume_to_lots(position->VolumeExt()));
}

}  // namespace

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

nlohmann::json order_array_json(const IMTOrderArray* orders) { return array_json(orders, order_json); }

void append_position_text(std::string& out, const IMTPosition* position) {
  out.reserve(out.size() + usual_position_length);
  append_position(out, position);
}

std::string position_text(const IMTPosition* position) {
  std::string out;
  append_position_text(out, position);
  return out;
}

void append_position_array_text(std::string& out, const IMTPositionArray* positions) {
  if (!positions) {
    out += "null";
    return;
  }
  const std::uint32_t total = positions->Total();
  out.reserve(out.size() + 2 + total * usual_position_length);
  out += '[';
  for (std::uint32_t index = 0; index < total; ++index) {
    if (index > 0) out += ',';
    append_position(out, positions->Next(index));
  }
  out += ']';
}

std::string position_array_text(const IMTPositionArray* positions) {
  std::string out;
  append_position_array_text(out, positions);
  return out;
}

nlohmann::json deal_array_json(const IMTDealArray* deals) { return array_json(deals, deal_json); }

}  // namespace korvex
