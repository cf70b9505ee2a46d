/*
 * Account, user and group objects that the manager interface hands to callers. Each one stores its
 * fields and exposes them through generated getter and setter pairs. The entity base supplies
 * Release, Assign and Clear. The account object keeps one account_state record whole, so it is
 * loaded from that record and read back from it. User and group texts are held as UTF-16 strings.
 */
#pragma once
// Account, user and group objects.

#include "adapter/entity_base.h"
#include "engine/records.h"
#include "platform/mt5_api_entities.h"

namespace sim {

class account_object final : public entity<IMTAccount, account_object> {
 public:
  SIM_PROPERTY(std::uint64_t, Login, data.login)
  SIM_PROPERTY(double, Balance, data.balance)
  SIM_PROPERTY(double, Credit, data.credit)
  SIM_PROPERTY(double, Equity, data.equity)
  SIM_PROPERTY(double, Margin, data.margin)
  SIM_PROPERTY(double, MarginFree, data.margin_free)
  SIM_PROPERTY(double, MarginLevel, data.margin_level)
  SIM_PROPERTY(double, Profit, data.profit)
  SIM_PROPERTY(double, Storage, data.storage)

  account_state data;
};

class user_object final : public entity<IMTUser, user_object> {
 public:
  SIM_PROPERTY(std::uint64_t, Login, login)
  SIM_TEXT_PROPERTY(Group, group)
  SIM_TEXT_PROPERTY(Name, name)
  SIM_PROPERTY(std::uint32_t, Leverage, leverage)

  std::uint64_t login = 0;
  // The text getters return pointers into these strings. A pointer stays valid only until the
  // field is set again or the object is assigned, cleared or released.
  std::u16string group;
  std::u16string name;
  std::uint32_t leverage = 0;
};

class group_object final : public entity<IMTConGroup, group_object> {
 public:
  SIM_TEXT_PROPERTY(Group, group)
  SIM_TEXT_PROPERTY(Currency, currency)
  SIM_PROPERTY(std::uint32_t, CurrencyDigits, currency_digits)
  SIM_PROPERTY(double, MarginCall, margin_call)
  SIM_PROPERTY(double, MarginStopOut, stop_out)

  std::u16string group;
  std::u16string currency;
  std::uint32_t currency_digits = 0;
  double margin_call = 0.0;
  double stop_out = 0.0;
};

}  // namespace sim
