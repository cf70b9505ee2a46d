#include "remote/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace sim::remote {

namespace {

using boost::asio::ip::tcp;

// One asynchronous lookup: libc writes into it until the lookup ends.
struct lookup {
  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb request{};
};

addrinfo stream_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  return hints;
}

MTAPIRES take(addrinfo* list, std::vector<tcp::endpoint>& result) {
  result.clear();
  for (const addrinfo* item = list; item; item = item->ai_next) {
    tcp::endpoint endpoint;
    if (item->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), item->ai_addr, item->ai_addrlen);
    endpoint.resize(item->ai_addrlen);
    result.push_back(endpoint);
  }
  freeaddrinfo(list);
  return result.empty() ? MT_RET_ERR_CONNECTION : MT_RET_OK;
}

}  // namespace

MTAPIRES resolve(const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>& abandon, std::vector<tcp::endpoint>& result) {
  // A numeric address needs no name server: answered at once.
  const addrinfo numeric = stream_hints(AI_NUMERICHOST);
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &list) == 0) return take(list, result);

  auto pending = std::make_unique<lookup>();
  pending->host = host;
  pending->port = port;
  pending->hints = stream_hints(0);
  pending->request.ar_name = pending->host.c_str();
  pending->request.ar_service = pending->port.c_str();
  pending->request.ar_request = &pending->hints;
  gaicb* requests[] = {&pending->request};
  if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return MT_RET_ERR_CONNECTION;
  for (;;) {
    const int state = gai_error(&pending->request);
    if (state == 0) return take(pending->request.ar_result, result);
    if (state != EAI_INPROGRESS) return MT_RET_ERR_CONNECTION;
    if (abandon || std::chrono::steady_clock::now() >= deadline) break;
    const timespec slice{0, std::chrono::nanoseconds(abandon_check).count()};
    const gaicb* waiting[] = {&pending->request};
    gai_suspend(waiting, 1, &slice);
  }
  if (gai_cancel(&pending->request) == EAI_NOTCANCELED) {
    // Under way in libc's own thread, which writes into the block when it
    // ends: the block stays with it, a few hundred bytes per name server
    // that hung. Waiting here is what Disconnect must not do, and a thread
    // of ours to wait instead could outlive the library's unloading.
    pending.release();
  } else if (pending->request.ar_result) {
    freeaddrinfo(pending->request.ar_result);  // it ended just now
  }
  return MT_RET_ERR_TIMEOUT;
}

}  // namespace sim::remote
