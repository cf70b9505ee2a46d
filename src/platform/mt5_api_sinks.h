#pragma once
// Notification interfaces. A client implements the methods it cares about
// and subscribes the sink; the library calls them on its own threads. The
// arguments are valid only during the call: copy what you keep. Every method
// has an empty default, and the order of the methods is part of the contract.

#include "platform/mt5_api_entities.h"
#include "platform/mt5_api_types.h"

class IMTManagerSink {
 public:
  virtual void OnDisconnect() {}  // connection to the trade server lost
  virtual void OnServerNotify(MTAPIRES /*code*/) {}
  virtual void OnConnect() {}  // connection established

 protected:
  ~IMTManagerSink() = default;
};

class IMTDealSink {
 public:
  virtual void OnDealAdd(const IMTDeal* /*deal*/) {}
  virtual void OnDealUpdate(const IMTDeal* /*deal*/) {}
  virtual void OnDealDelete(const IMTDeal* /*deal*/) {}
  virtual void OnDealClean(std::uint64_t /*login*/) {}

 protected:
  ~IMTDealSink() = default;
};

// Receives the progress of dealer requests sent with DealerSend.
class IMTDealerSink {
 public:
  virtual void OnDealerResult(const IMTRequest* /*request*/) {}
  virtual void OnDealerAnswer(const IMTRequest* /*request*/) {}

 protected:
  ~IMTDealerSink() = default;
};

class IMTPositionSink {
 public:
  virtual void OnPositionAdd(const IMTPosition* /*position*/) {}
  virtual void OnPositionUpdate(const IMTPosition* /*position*/) {}
  virtual void OnPositionDelete(const IMTPosition* /*position*/) {}
  virtual void OnPositionClean(std::uint64_t /*login*/) {}

 protected:
  ~IMTPositionSink() = default;
};

class IMTOrderSink {
 public:
  virtual void OnOrderAdd(const IMTOrder* /*order*/) {}
  virtual void OnOrderUpdate(const IMTOrder* /*order*/) {}
  virtual void OnOrderDelete(const IMTOrder* /*order*/) {}
  virtual void OnOrderClean(std::uint64_t /*login*/) {}

 protected:
  ~IMTOrderSink() = default;
};

// Margin call and stop out transitions of trading accounts.
class IMTAccountSink {
 public:
  virtual void OnMarginCallEnter(const IMTAccount* /*account*/, const IMTUser* /*user*/) {}
  virtual void OnMarginCallLeave(const IMTAccount* /*account*/, const IMTUser* /*user*/) {}
  virtual void OnStopOutEnter(const IMTAccount* /*account*/, const IMTUser* /*user*/) {}
  virtual void OnStopOutLeave(const IMTAccount* /*account*/, const IMTUser* /*user*/) {}

 protected:
  ~IMTAccountSink() = default;
};

// Every processed trade request, with its result filled in.
class IMTRequestSink {
 public:
  virtual void OnRequestUpdate(const IMTRequest* /*request*/) {}
  virtual void OnRequestAdd(const IMTRequest* /*request*/) {}
  virtual void OnRequestDelete(const IMTRequest* /*request*/) {}

 protected:
  ~IMTRequestSink() = default;
};

class IMTTickSink {
 public:
  virtual void OnTickFeed(const MTTick& /*tick*/) {}
  // A new last price of a symbol; the name is null-terminated UTF-16.
  virtual void OnTick(const MTAPISTR* /*symbol*/, const MTTickShort& /*tick*/) {}

 protected:
  ~IMTTickSink() = default;
};
