/*
 * Declares the record interfaces the Manager API hands the gateway: accounts, users, group and
 * symbol settings, orders, positions, deals, trade requests and arrays of orders, positions and
 * deals. Each record field is a pair of overloads with one name, a const getter and a setter, both
 * implemented by the library. Objects come from IMTManagerAPI's factories and are passed to its
 * request calls to be filled. Their protected destructors leave Release as the only way to end
 * them. Arrays keep their elements, which callers reach through Next and never release one by one.
 */
#pragma once
// Entity interfaces of the Manager API. Every object is made by a factory
// method of IMTManagerAPI and owned by its caller, who gives it back with
// Release (always the first virtual method). Assign, the second, copies
// another object of the same kind into this one. Strings returned by getters
// stay valid until the object is changed or released.

#include "platform/mt5_api_types.h"

#include <cstdint>

// One login's money figures, filled by UserAccountRequest; round_amount is the helper that rounds
// such amounts to cents.
class IMTAccount {
 public:
  // After this call the pointer is dead; it is the only way to end the object, because delete
  // cannot reach the protected destructor.
  virtual void Release() = 0;
  // Succeeds only with MT_RET_OK, so check the result before relying on the copy.
  virtual MTAPIRES Assign(const IMTAccount* other) = 0;
  virtual void Clear() = 0;
  // The const overload reads and the other writes; every field below follows this pattern.
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual double Balance() const = 0;
  virtual void Balance(double value) = 0;
  virtual double Credit() const = 0;
  virtual void Credit(double value) = 0;
  virtual double Equity() const = 0;
  virtual void Equity(double value) = 0;
  virtual double Margin() const = 0;
  virtual void Margin(double value) = 0;
  virtual double MarginFree() const = 0;
  virtual void MarginFree(double value) = 0;
  virtual double MarginLevel() const = 0;  // percent; 0 without margin
  virtual void MarginLevel(double value) = 0;
  virtual double Profit() const = 0;  // floating profit of open positions
  virtual void Profit(double value) = 0;
  virtual double Storage() const = 0;  // accumulated swaps of open positions
  virtual void Storage(double value) = 0;

 protected:
  // Protected and non-virtual, so deleting through an IMTAccount pointer does not compile.
  ~IMTAccount() = default;
};

// A client record from UserRequest; its Group name is what GroupRequest, SymbolGet and TickLast
// take to see settings and prices as this client does.
class IMTUser {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTUser* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual const MTAPISTR* Group() const = 0;
  virtual void Group(const MTAPISTR* group) = 0;
  virtual const MTAPISTR* Name() const = 0;
  virtual void Name(const MTAPISTR* name) = 0;
  virtual std::uint32_t Leverage() const = 0;
  virtual void Leverage(std::uint32_t leverage) = 0;

 protected:
  ~IMTUser() = default;
};

// Group settings, filled by GroupRequest from a name such as the one IMTUser::Group returns.
class IMTConGroup {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTConGroup* other) = 0;
  virtual void Clear() = 0;
  virtual const MTAPISTR* Group() const = 0;
  virtual void Group(const MTAPISTR* name) = 0;
  virtual const MTAPISTR* Currency() const = 0;
  virtual void Currency(const MTAPISTR* currency) = 0;
  // Decimals of amounts in Currency; round_amount always rounds to two and does not read this
  // value.
  virtual std::uint32_t CurrencyDigits() const = 0;
  virtual void CurrencyDigits(std::uint32_t digits) = 0;
  // MarginCall and MarginStopOut use the same percent scale as IMTAccount::MarginLevel, so the
  // three compare directly.
  virtual double MarginCall() const = 0;  // margin level, percent
  virtual void MarginCall(double level) = 0;
  virtual double MarginStopOut() const = 0;  // margin level, percent
  virtual void MarginStopOut(double level) = 0;

 protected:
  ~IMTConGroup() = default;
};

// A symbol's settings, either from SymbolNext at positions 0 to SymbolTotal() - 1 as the server
// holds them, or from SymbolGet with a group's settings applied.
class IMTConSymbol {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTConSymbol* other) = 0;
  virtual void Clear() = 0;
  // Copy these strings before reusing the object for the next SymbolNext, since they stay valid
  // only until the object changes.
  virtual const MTAPISTR* Symbol() const = 0;
  virtual void Symbol(const MTAPISTR* name) = 0;
  virtual const MTAPISTR* Path() const = 0;
  virtual void Path(const MTAPISTR* path) = 0;
  virtual const MTAPISTR* Description() const = 0;
  virtual void Description(const MTAPISTR* description) = 0;
  virtual const MTAPISTR* CurrencyBase() const = 0;
  virtual void CurrencyBase(const MTAPISTR* currency) = 0;
  virtual const MTAPISTR* CurrencyProfit() const = 0;
  virtual void CurrencyProfit(const MTAPISTR* currency) = 0;
  virtual const MTAPISTR* CurrencyMargin() const = 0;
  virtual void CurrencyMargin(const MTAPISTR* currency) = 0;
  // normalize_price takes this value and counts anything above 11 as 11: with 5 digits, a price of
  // 1.234565 rounds half away from zero to 1.23457.
  virtual std::uint32_t Digits() const = 0;
  virtual void Digits(std::uint32_t digits) = 0;
  // Spread and StopsLevel count in points: with a Point of 0.00001, a Spread of 15 spans 0.00015
  // in price.
  virtual double Point() const = 0;
  virtual void Point(double point) = 0;
  virtual std::uint32_t CalcMode() const = 0;  // MTSymbolCalcMode
  virtual void CalcMode(std::uint32_t mode) = 0;
  virtual double ContractSize() const = 0;
  virtual void ContractSize(double size) = 0;
  virtual std::uint32_t FillFlags() const = 0;  // MTSymbolFillFlags
  virtual void FillFlags(std::uint32_t flags) = 0;
  virtual std::uint32_t Spread() const = 0;  // points
  virtual void Spread(std::uint32_t spread) = 0;
  virtual std::uint32_t SpreadDiff() const = 0;  // the group's extra points
  virtual void SpreadDiff(std::uint32_t diff) = 0;
  virtual std::int32_t StopsLevel() const = 0;  // points
  virtual void StopsLevel(std::int32_t level) = 0;
  // SwapMode, like CalcMode, FillFlags and TradeMode, holds a named enum's value as a plain
  // integer.
  virtual std::uint32_t SwapMode() const = 0;  // MTSymbolSwapMode
  virtual void SwapMode(std::uint32_t mode) = 0;
  virtual double SwapLong() const = 0;
  virtual void SwapLong(double swap) = 0;
  virtual double SwapShort() const = 0;
  virtual void SwapShort(double swap) = 0;
  virtual double SwapRateSunday() const = 0;
  virtual void SwapRateSunday(double rate) = 0;
  virtual double SwapRateMonday() const = 0;
  virtual void SwapRateMonday(double rate) = 0;
  virtual double SwapRateTuesday() const = 0;
  virtual void SwapRateTuesday(double rate) = 0;
  virtual double SwapRateWednesday() const = 0;
  virtual void SwapRateWednesday(double rate) = 0;
  virtual double SwapRateThursday() const = 0;
  virtual void SwapRateThursday(double rate) = 0;
  virtual double SwapRateFriday() const = 0;
  virtual void SwapRateFriday(double rate) = 0;
  virtual double SwapRateSaturday() const = 0;
  virtual void SwapRateSaturday(double rate) = 0;
  virtual double TickSize() const = 0;
  virtual void TickSize(double size) = 0;
  virtual double TickValue() const = 0;
  virtual void TickValue(double value) = 0;
  virtual std::uint32_t TradeMode() const = 0;  // MTSymbolTradeMode
  virtual void TradeMode(std::uint32_t mode) = 0;
  // Volumes in units of 1/100000000 lot.
  virtual std::uint64_t VolumeMinExt() const = 0;
  virtual void VolumeMinExt(std::uint64_t volume) = 0;
  virtual std::uint64_t VolumeMaxExt() const = 0;
  virtual void VolumeMaxExt(std::uint64_t volume) = 0;
  // volume_to_lots turns these into lots: a step of 1000000 is 0.01 lot, and a minimum of 10000000
  // is 0.1 lot.
  virtual std::uint64_t VolumeStepExt() const = 0;
  virtual void VolumeStepExt(std::uint64_t volume) = 0;

 protected:
  ~IMTConSymbol() = default;
};

// An order record, from OrderGet by ticket or as an element of the arrays that OrderGetByLogin and
// HistoryRequestPage fill.
class IMTOrder {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTOrder* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint64_t Order() const = 0;  // ticket
  virtual void Order(std::uint64_t ticket) = 0;
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual const MTAPISTR* Symbol() const = 0;
  virtual void Symbol(const MTAPISTR* symbol) = 0;
  // Passing Digits() to normalize_price rounds this record's prices without a symbol lookup.
  virtual std::uint32_t Digits() const = 0;
  virtual void Digits(std::uint32_t digits) = 0;
  virtual std::uint32_t Type() const = 0;  // MTOrderType
  virtual void Type(std::uint32_t type) = 0;
  virtual std::uint32_t State() const = 0;  // MTOrderState
  virtual void State(std::uint32_t state) = 0;
  virtual std::uint32_t TypeFill() const = 0;  // MTOrderFilling
  virtual void TypeFill(std::uint32_t fill) = 0;
  virtual std::int64_t TimeSetupMsc() const = 0;
  virtual void TimeSetupMsc(std::int64_t time) = 0;
  virtual std::int64_t TimeDoneMsc() const = 0;
  virtual void TimeDoneMsc(std::int64_t time) = 0;
  virtual std::uint64_t PositionID() const = 0;
  virtual void PositionID(std::uint64_t position) = 0;
  virtual double PriceOrder() const = 0;
  virtual void PriceOrder(double price) = 0;
  virtual double PriceCurrent() const = 0;
  virtual void PriceCurrent(double price) = 0;
  virtual double PriceSL() const = 0;
  virtual void PriceSL(double price) = 0;
  virtual double PriceTP() const = 0;
  virtual void PriceTP(double price) = 0;
  // Both use the same 1/100000000-lot unit as the symbol's volumes: 250000000 is 2.5 lots.
  virtual std::uint64_t VolumeInitialExt() const = 0;
  virtual void VolumeInitialExt(std::uint64_t volume) = 0;
  virtual std::uint64_t VolumeCurrentExt() const = 0;
  virtual void VolumeCurrentExt(std::uint64_t volume) = 0;

 protected:
  ~IMTOrder() = default;
};

// A position record, from PositionGetByTicket or as an element of PositionGetByLogin's array.
class IMTPosition {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTPosition* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint64_t Position() const = 0;  // ticket
  virtual void Position(std::uint64_t ticket) = 0;
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual const MTAPISTR* Symbol() const = 0;
  virtual void Symbol(const MTAPISTR* symbol) = 0;
  // As in IMTOrder, these are the digits to pass to normalize_price for this record's prices.
  virtual std::uint32_t Digits() const = 0;
  virtual void Digits(std::uint32_t digits) = 0;
  virtual std::uint32_t Action() const = 0;  // MTPositionAction
  virtual void Action(std::uint32_t action) = 0;
  virtual double ContractSize() const = 0;
  virtual void ContractSize(double size) = 0;
  virtual std::int64_t TimeCreateMsc() const = 0;
  virtual void TimeCreateMsc(std::int64_t time) = 0;
  virtual std::int64_t TimeUpdateMsc() const = 0;
  virtual void TimeUpdateMsc(std::int64_t time) = 0;
  virtual double PriceOpen() const = 0;
  virtual void PriceOpen(double price) = 0;
  virtual double PriceCurrent() const = 0;
  virtual void PriceCurrent(double price) = 0;
  virtual double PriceSL() const = 0;
  virtual void PriceSL(double price) = 0;
  virtual double PriceTP() const = 0;
  virtual void PriceTP(double price) = 0;
  virtual double Profit() const = 0;
  virtual void Profit(double profit) = 0;
  virtual double Storage() const = 0;  // accumulated swap
  virtual void Storage(double swap) = 0;
  // In units of 1/100000000 lot; volume_to_lots(50000000) gives 0.5.
  virtual std::uint64_t VolumeExt() const = 0;
  virtual void VolumeExt(std::uint64_t volume) = 0;

 protected:
  ~IMTPosition() = default;
};

// A deal record, an element of the arrays that DealRequestPage fills one page at a time by offset
// and total.
class IMTDeal {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTDeal* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint64_t Deal() const = 0;  // ticket
  virtual void Deal(std::uint64_t ticket) = 0;
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual std::uint64_t Order() const = 0;
  virtual void Order(std::uint64_t ticket) = 0;
  virtual std::uint64_t PositionID() const = 0;
  virtual void PositionID(std::uint64_t ticket) = 0;
  virtual const MTAPISTR* Symbol() const = 0;
  virtual void Symbol(const MTAPISTR* symbol) = 0;
  virtual std::uint32_t Digits() const = 0;
  virtual void Digits(std::uint32_t digits) = 0;
  virtual std::uint32_t Action() const = 0;  // MTDealAction
  virtual void Action(std::uint32_t action) = 0;
  virtual std::uint32_t Entry() const = 0;  // MTDealEntry
  virtual void Entry(std::uint32_t entry) = 0;
  virtual std::int64_t TimeMsc() const = 0;
  virtual void TimeMsc(std::int64_t time) = 0;
  virtual double Price() const = 0;
  virtual void Price(double price) = 0;
  virtual double PriceSL() const = 0;
  virtual void PriceSL(double price) = 0;
  virtual double PriceTP() const = 0;
  virtual void PriceTP(double price) = 0;
  // round_amount rounds any of Profit, Commission, Fee or Storage to cents, so 12.345 becomes
  // 12.35.
  virtual double Profit() const = 0;
  virtual void Profit(double profit) = 0;
  virtual double Commission() const = 0;
  virtual void Commission(double commission) = 0;
  virtual double Fee() const = 0;
  virtual void Fee(double fee) = 0;
  virtual double Storage() const = 0;  // swap
  virtual void Storage(double swap) = 0;
  virtual double ContractSize() const = 0;
  virtual void ContractSize(double size) = 0;
  virtual std::uint64_t VolumeExt() const = 0;
  virtual void VolumeExt(std::uint64_t volume) = 0;
  virtual std::uint64_t VolumeClosedExt() const = 0;
  virtual void VolumeClosedExt(std::uint64_t volume) = 0;
  // Valid only until the deal changes, or for an array's element, until the array changes.
  virtual const MTAPISTR* Comment() const = 0;
  virtual void Comment(const MTAPISTR* comment) = 0;

 protected:
  ~IMTDeal() = default;
};

// A trade request. The gateway fills the request part and sends it as a
// dealer request; the trade server fills the result part when it has
// processed it.
class IMTRequest {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTRequest* other) = 0;
  virtual void Clear() = 0;
  // DealerSend sets this when it queues the request, so the id is known before the result arrives.
  virtual std::uint32_t ID() const = 0;
  virtual void ID(std::uint32_t id) = 0;
  virtual std::uint64_t Login() const = 0;
  virtual void Login(std::uint64_t login) = 0;
  virtual std::uint64_t SourceLogin() const = 0;  // who sent the request
  virtual void SourceLogin(std::uint64_t login) = 0;
  virtual std::uint32_t Action() const = 0;  // MTRequestAction
  virtual void Action(std::uint32_t action) = 0;
  virtual std::uint32_t Type() const = 0;  // MTOrderType
  virtual void Type(std::uint32_t type) = 0;
  virtual std::uint32_t TypeFill() const = 0;  // MTOrderFilling
  virtual void TypeFill(std::uint32_t fill) = 0;
  virtual const MTAPISTR* Symbol() const = 0;
  virtual void Symbol(const MTAPISTR* symbol) = 0;
  // The digits for rounding PriceOrder, PriceSL and PriceTP with normalize_price.
  virtual std::uint32_t Digits() const = 0;
  virtual void Digits(std::uint32_t digits) = 0;
  virtual std::uint64_t Order() const = 0;
  virtual void Order(std::uint64_t ticket) = 0;
  virtual std::uint64_t Position() const = 0;
  virtual void Position(std::uint64_t ticket) = 0;
  virtual std::uint64_t VolumeExt() const = 0;
  virtual void VolumeExt(std::uint64_t volume) = 0;
  virtual double PriceOrder() const = 0;
  virtual void PriceOrder(double price) = 0;
  virtual double PriceSL() const = 0;
  virtual void PriceSL(double price) = 0;
  virtual double PriceTP() const = 0;
  virtual void PriceTP(double price) = 0;
  // Result, filled by the trade server.
  virtual MTAPIRES ResultRetcode() const = 0;
  virtual void ResultRetcode(MTAPIRES code) = 0;
  virtual std::uint64_t ResultOrder() const = 0;
  virtual void ResultOrder(std::uint64_t ticket) = 0;
  virtual std::uint64_t ResultDeal() const = 0;
  virtual void ResultDeal(std::uint64_t ticket) = 0;
  virtual double ResultPrice() const = 0;
  virtual void ResultPrice(double price) = 0;
  // In units of 1/100000000 lot, like VolumeExt.
  virtual std::uint64_t ResultVolumeExt() const = 0;
  virtual void ResultVolumeExt(std::uint64_t volume) = 0;

 protected:
  // As with the other entities, it is protected so that only Release ends a request.
  ~IMTRequest() = default;
};

// Arrays own copies of their elements; Next returns the element at a
// position (nullptr past the end), valid until the array changes.
class IMTOrderArray {
 public:
  // Ends the array together with the elements it owns, so pointers from Next are dead afterwards.
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTOrderArray* other) = 0;
  virtual void Clear() = 0;
  // Loop pos from 0 to Total() - 1; when Total() is 0 the loop never runs.
  virtual std::uint32_t Total() const = 0;
  // The element stays the array's: never Release it, and Assign it into an object of your own to
  // keep it past the array.
  virtual IMTOrder* Next(std::uint32_t pos) const = 0;
  // Once added, the array frees the order, so releasing it as well would free it twice.
  virtual MTAPIRES Add(IMTOrder* order) = 0;  // takes ownership

 protected:
  ~IMTOrderArray() = default;
};

// Same rules as IMTOrderArray, for the positions PositionGetByLogin fills.
class IMTPositionArray {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTPositionArray* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint32_t Total() const = 0;
  virtual IMTPosition* Next(std::uint32_t pos) const = 0;
  virtual MTAPIRES Add(IMTPosition* position) = 0;  // takes ownership

 protected:
  ~IMTPositionArray() = default;
};

// Same rules again, for the pages of deals that DealRequestPage fills.
class IMTDealArray {
 public:
  virtual void Release() = 0;
  virtual MTAPIRES Assign(const IMTDealArray* other) = 0;
  virtual void Clear() = 0;
  virtual std::uint32_t Total() const = 0;
  virtual IMTDeal* Next(std::uint32_t pos) const = 0;
  virtual MTAPIRES Add(IMTDeal* deal) = 0;  // takes ownership

 protected:
  ~IMTDealArray() = default;
};
