/*
 * A gmock double of IMTManagerAPI that overrides the virtual calls declared here, letting tests
 * set what each connect, subscribe, create, request and dealer call returns and check the calls
 * made. Calls with out-parameters write nothing unless a test's action does. wide_text lets an
 * expectation match a UTF-16 string argument by its text instead of by pointer.
 */
#pragma once
// A manager interface whose every call the test scripts.

#include "platform/mt5_api.h"

#include <gmock/gmock.h>

#include <string_view>

namespace korvex::testing {

// A call without an expectation returns the default of its return type, so a Create method gives
// nullptr unless the test supplies an object.
class fake_manager : public IMTManagerAPI {
 public:
  MOCK_METHOD(void, Release, (), (override));
  MOCK_METHOD(MTAPIRES, Connect,
              (const MTAPISTR*, std::uint64_t, const MTAPISTR*, const MTAPISTR*, std::uint64_t, std::uint32_t),
              (override));
  MOCK_METHOD(void, Disconnect, (), (override));
  MOCK_METHOD(MTAPIRES, Subscribe, (IMTManagerSink*), (override));
  MOCK_METHOD(MTAPIRES, Unsubscribe, (IMTManagerSink*), (override));
  MOCK_METHOD(MTAPIRES, UserAccountSubscribe, (IMTAccountSink*), (override));
  MOCK_METHOD(MTAPIRES, UserAccountUnsubscribe, (IMTAccountSink*), (override));
  MOCK_METHOD(MTAPIRES, PositionSubscribe, (IMTPositionSink*), (override));
  MOCK_METHOD(MTAPIRES, PositionUnsubscribe, (IMTPositionSink*), (override));
  MOCK_METHOD(MTAPIRES, DealSubscribe, (IMTDealSink*), (override));
  MOCK_METHOD(MTAPIRES, DealUnsubscribe, (IMTDealSink*), (override));
  MOCK_METHOD(MTAPIRES, OrderSubscribe, (IMTOrderSink*), (override));
  MOCK_METHOD(MTAPIRES, OrderUnsubscribe, (IMTOrderSink*), (override));
  MOCK_METHOD(MTAPIRES, RequestSubscribe, (IMTRequestSink*), (override));
  MOCK_METHOD(MTAPIRES, RequestUnsubscribe, (IMTRequestSink*), (override));
  MOCK_METHOD(MTAPIRES, TickSubscribe, (IMTTickSink*), (override));
  MOCK_METHOD(MTAPIRES, TickUnsubscribe, (IMTTickSink*), (override));
  MOCK_METHOD(MTAPIRES, SelectedAddAll, (), (override));
  MOCK_METHOD(MTAPIRES, SelectedDeleteAll, (), (override));
  MOCK_METHOD(IMTAccount*, UserCreateAccount, (), (override));
  MOCK_METHOD(IMTUser*, UserCreate, (), (override));
  MOCK_METHOD(IMTConGroup*, GroupCreate, (), (override));
  MOCK_METHOD(IMTConSymbol*, SymbolCreate, (), (override));
  MOCK_METHOD(IMTDeal*, DealCreate, (), (override));
  MOCK_METHOD(IMTDealArray*, DealCreateArray, (), (override));
  MOCK_METHOD(IMTOrder*, OrderCreate, (), (override));
  MOCK_METHOD(IMTOrderArray*, OrderCreateArray, (), (override));
  MOCK_METHOD(IMTPosition*, PositionCreate, (), (override));
  MOCK_METHOD(IMTPositionArray*, PositionCreateArray, (), (override));
  MOCK_METHOD(IMTRequest*, RequestCreate, (), (override));
  MOCK_METHOD(MTAPIRES, UserRequest, (std::uint64_t, IMTUser*), (override));
  MOCK_METHOD(MTAPIRES, UserAccountRequest, (std::uint64_t, IMTAccount*), (override));
  MOCK_METHOD(MTAPIRES, GroupRequest, (const MTAPISTR*, IMTConGroup*), (override));
  MOCK_METHOD(std::uint32_t, SymbolTotal, (), (override));
  MOCK_METHOD(MTAPIRES, SymbolNext, (std::uint32_t, IMTConSymbol*), (override));
  MOCK_METHOD(MTAPIRES, SymbolGet, (const MTAPISTR*, const MTAPISTR*, IMTConSymbol*), (override));
  MOCK_METHOD(MTAPIRES, OrderGetByLogin, (std::uint64_t, IMTOrderArray*), (override));
  MOCK_METHOD(MTAPIRES, OrderGet, (std::uint64_t, IMTOrder*), (override));
  MOCK_METHOD(MTAPIRES, PositionGetByLogin, (std::uint64_t, IMTPositionArray*), (override));
  MOCK_METHOD(MTAPIRES, PositionGetByTicket, (std::uint64_t, IMTPosition*), (override));
  // The tick is returned through the reference, so a test fills it with an action such as
  // SetArgReferee.
  MOCK_METHOD(MTAPIRES, TickLast, (const MTAPISTR*, const MTAPISTR*, MTTickShort&), (override));
  // The bar pointer and the count are both out-parameters; a test must set both, and the code
  // under test presumably hands the pointer back to Free.
  MOCK_METHOD(MTAPIRES, ChartRequest, (const MTAPISTR*, std::int64_t, std::int64_t, MTChartBar*&, std::uint32_t&),
              (override));
  // Free is mocked too, so a test can check that memory returned by a call is given back.
  MOCK_METHOD(void, Free, (void*), (override));
  MOCK_METHOD(MTAPIRES, HistoryRequestPage,
              (std::uint64_t, std::int64_t, std::int64_t, std::uint32_t, std::uint32_t, IMTOrderArray*), (override));
  MOCK_METHOD(MTAPIRES, DealRequestPage,
              (std::uint64_t, std::int64_t, std::int64_t, std::uint32_t, std::uint32_t, IMTDealArray*), (override));
  // The third argument is an out-parameter the test's action must set for the code under test to
  // read it.
  MOCK_METHOD(MTAPIRES, DealerSend, (IMTRequest*, IMTDealerSink*, std::uint32_t&), (override));
  MOCK_METHOD(MTAPIRES, DealerRelease, (IMTDealerSink*), (override));
};

// Matches a null-terminated UTF-16 argument with the given text.
MATCHER_P(wide_text, expected, "") {
  // A null argument fails the match instead of building a view from a null pointer; otherwise the
  // text up to the terminator must equal the expected text.
  return arg != nullptr && std::u16string_view(arg) == std::u16string_view(expected);
}

}  // namespace korvex::testing
