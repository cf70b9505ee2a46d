/*
 * Each setter files its value under a readable name in one ordered map, and each getter parses
 * that text back. The map is therefore both the request's state and the record a test compares.
 * Integers go through set, prices through set_price, and the symbol through Symbol, which also
 * keeps the wide string. Release marks the object instead of freeing it. Assign leaves the request
 * as it was.
 */
#pragma once
// A trade request that remembers which fields were set, and to what, so a
// test can compare everything an operation sent with a table. Fields never
// set read as a fresh request's: zero and empty.

#include "platform/mt5_api.h"

#include <cstdint>
#include <map>
#include <string>

namespace korvex::testing {

class recording_request final : public IMTRequest {
 public:
  // Field name to value as text: integers in decimal, prices in their
  // shortest exact form, the symbol as ASCII.
  using field_map = std::map<std::string, std::string>;

  const field_map& fields() const { return fields_; }
  bool released() const { return released_; }

  // The object stays alive and usable, so a test can still read released() and fields() after the
  // code under test has given it back.
  void Release() override { released_ = true; }
  // Nothing is copied from the source; the call always answers MT_RET_OK.
  MTAPIRES Assign(const IMTRequest*) override { return MT_RET_OK; }
  // Only the map is emptied: symbol_ and released_ keep their values. Symbol() therefore still
  // returns the last symbol while fields() no longer lists it.
  void Clear() override { fields_.clear(); }
  // Narrow fields are stored through the 64-bit set and cast back on read, so any 32-bit value
  // round-trips exactly.
  std::uint32_t ID() const override { return static_cast<std::uint32_t>(number("id")); }
  void ID(std::uint32_t id) override { set("id", id); }
  std::uint64_t Login() const override { return number("login"); }
  void Login(std::uint64_t login) override { set("login", login); }
  std::uint64_t SourceLogin() const override { return number("source login"); }
  void SourceLogin(std::uint64_t login) override { set("source login", login); }
  std::uint32_t Action() const override { return static_cast<std::uint32_t>(number("action")); }
  void Action(std::uint32_t action) override { set("action", action); }
  std::uint32_t Type() const override { return static_cast<std::uint32_t>(number("type")); }
  void Type(std::uint32_t type) override { set("type", type); }
  std::uint32_t TypeFill() const override { return static_cast<std::uint32_t>(number("filling")); }
  void TypeFill(std::uint32_t fill) override { set("filling", fill); }
  const MTAPISTR* Symbol() const override { return symbol_.c_str(); }
  void Symbol(const MTAPISTR* symbol) override;
  std::uint32_t Digits() const override { return static_cast<std::uint32_t>(number("digits")); }
  void Digits(std::uint32_t digits) override { set("digits", digits); }
  std::uint64_t Order() const override { return number("order"); }
  void Order(std::uint64_t ticket) override { set("order", ticket); }
  std::uint64_t Position() const override { return number("position"); }
  void Position(std::uint64_t ticket) override { set("position", ticket); }
  std::uint64_t VolumeExt() const override { return number("volume"); }
  void VolumeExt(std::uint64_t volume) override { set("volume", volume); }
  double PriceOrder() const override { return price("price"); }
  void PriceOrder(double value) override { set_price("price", value); }
  double PriceSL() const override { return price("stop loss"); }
  void PriceSL(double value) override { set_price("stop loss", value); }
  double PriceTP() const override { return price("take profit"); }
  void PriceTP(double value) override { set_price("take profit", value); }
  // The result code travels through the same 64-bit decimal text as the other integers.
  MTAPIRES ResultRetcode() const override { return static_cast<MTAPIRES>(number("result code")); }
  void ResultRetcode(MTAPIRES code) override { set("result code", code); }
  std::uint64_t ResultOrder() const override { return number("result order"); }
  void ResultOrder(std::uint64_t ticket) override { set("result order", ticket); }
  std::uint64_t ResultDeal() const override { return number("result deal"); }
  void ResultDeal(std::uint64_t ticket) override { set("result deal", ticket); }
  double ResultPrice() const override { return price("result price"); }
  void ResultPrice(double value) override { set_price("result price", value); }
  std::uint64_t ResultVolumeExt() const override { return number("result volume"); }
  void ResultVolumeExt(std::uint64_t volume) override { set("result volume", volume); }

 private:
  // Decimal text, so 10003 is stored as "10003"; a second set under the same name replaces the
  // first value.
  void set(const std::string& name, std::uint64_t value) { fields_[name] = std::to_string(value); }
  void set_price(const std::string& name, double value);
  std::uint64_t number(const std::string& name) const;
  double price(const std::string& name) const;

  field_map fields_;
  // Kept apart from fields_ because Symbol() returns a pointer into it. That pointer lasts until
  // the next Symbol call. Until a symbol is set, it reads as empty.
  std::u16string symbol_;
  // Stays false until Release is called; nothing resets it.
  bool released_ = false;
};

// The text a price is recorded as.
std::string price_text(double value);

}  // namespace korvex::testing
