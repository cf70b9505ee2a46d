/*
 * Builds the in-process gateway by connecting a manager session to the loaded simulator, then
 * starting a loopback web server with the token middleware and the /v1 routes on a thread of its
 * own. Teardown runs in reverse order. Requests sign their bearer token with the same issuer and
 * key the middleware verifies with, so every token made here is accepted.
 */
#include "gateway_fixture.h"

#include <stdexcept>

#include "http/http_context.h"
#include "http/http_router_v1.h"
#include "http/sign_token.h"
#include "test_tokens.h"

namespace test {

gateway::gateway(std::shared_ptr<api::read_pool> reads)
    : manager_(std::make_shared<korvex::mt5_manager>(simulator_.api(), korvex::testing::simulator_manager_login)) {
  // A failed connect throws before any server exists, so no test runs against an unconnected
  // session.
  if (!manager_->connect(korvex::testing::simulator_address, korvex::testing::simulator_password, 5000)) {
    throw std::runtime_error("the session did not connect to the simulator");
  }
  web::server_settings settings;
  settings.bind_address = "127.0.0.1";
  settings.cors.origin = cors_origin;
  server_ = std::make_unique<web::server>(settings);
  server_->use_middleware(
      std::make_shared<api::http_context>(std::make_shared<api::token_verifier>(token_issuer, token_key)));
  api::http_router_v1(server_.get(), manager_, std::move(reads));
  runner_ = std::thread([this] { server_->run(); });
  // The runner is joined before throwing because destroying a joinable std::thread calls
  // std::terminate.
  if (!server_->wait_until_listening(std::chrono::seconds(30))) {
    server_->stop();
    runner_.join();
    throw std::runtime_error("the server did not start listening");
  }
}

void gateway::stop() {
  server_->stop();
  // The joinable check lets the destructor call stop again after a test has already stopped the
  // gateway.
  if (runner_.joinable()) runner_.join();
}

gateway::~gateway() {
  stop();
  // The routes hold the manager; it goes with them, before the library.
  server_.reset();
  manager_.reset();
}

korvex::test::http_reply gateway::request(std::string_view method, std::string_view target, std::uint64_t login,
                                          korvex::test::header_list headers, std::string body) const {
  // A login of 0 sends no Authorization header, so tests can reach the refusal path.
  if (login != 0) {
    headers.emplace_back("Authorization", "Bearer " + bearer(login));
  }
  return korvex::test::http_request("127.0.0.1", server_->port(), method, target, headers, std::move(body),
                                    {false, std::chrono::seconds(30)});
}

std::string bearer(std::uint64_t login) { return api::sign_token(login, token_issuer, token_key); }

}  // namespace test
