// The audit line itself, without a service: what a trade's line says, that
// a line is written once however often its answer is given, and that a
// body no JSON could hold still gives a line instead of an exception on
// the thread that answers the trade.

#include "http/audit_trail.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace api {
namespace {

using nlohmann::json;

class audit_trail_test : public ::testing::Test {
 protected:
  audit_trail_test()
      : path_(std::filesystem::temp_directory_path() / ("korvex-audit-line-" + std::to_string(::getpid()))),
        file_(std::make_shared<korvex::audit::audit_file>(path_.string())),
        trail_(file_, "gw-1:8080") {}
  ~audit_trail_test() override { std::filesystem::remove(path_); }

  std::vector<json> lines() {
    file_->flush();
    std::vector<json> parsed;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    return parsed;
  }

  static web::request trade(std::string body) {
    boost::beast::http::fields headers;
    headers.set("Idempotency-Key", "k-1");
    return web::request(web::method::post, "/v1/orders/market?x=1", headers, std::move(body));
  }

  std::filesystem::path path_;
  std::shared_ptr<korvex::audit::audit_file> file_;
  audit_trail trail_;
};

TEST_F(audit_trail_test, a_decided_trade_is_one_line_with_its_verdict_however_often_it_is_answered) {
  const auto entry = trail_.begin(trade(R"({"volume":0.01})"), 10001);
  entry->note_verdict(10009, 5501);
  web::response answer(200, R"({"order_id":5501})");
  entry->finish(answer);
  entry->finish(web::response(500));

  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  const json& line = written[0];
  EXPECT_EQ(line.at("gateway"), "gw-1:8080");
  EXPECT_EQ(line.at("login"), 10001);
  EXPECT_EQ(line.at("path"), "/v1/orders/market") << "the path without the query";
  EXPECT_EQ(line.at("idempotency_key"), "k-1");
  EXPECT_EQ(line.at("body"), R"({"volume":0.01})");
  EXPECT_EQ(line.at("status"), 200);
  EXPECT_EQ(line.at("sent"), true);
  EXPECT_EQ(line.at("code"), 10009);
  EXPECT_EQ(line.at("ticket"), 5501);
}

TEST_F(audit_trail_test, bodies_no_json_text_could_hold_as_sent_still_give_whole_lines) {
  const struct {
    const char* what;
    std::string body;
    // The size of the body the line keeps.
    std::size_t kept;
  } bodies[] = {
      // Each bad byte becomes U+FFFD, three bytes.
      {"bytes that are not UTF-8", "{\"symbol\":\"EUR\xff\xfe\"}", 22},
      {"a body over the bound", std::string(audited_body_bytes + 10, 'x'), audited_body_bytes},
  };
  for (const auto& body : bodies) {
    EXPECT_NO_THROW(trail_.begin(trade(body.body), 10001)->finish(web::response(400, "not json"))) << body.what;
  }
  const auto written = lines();
  ASSERT_EQ(written.size(), std::size(bodies));
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(bodies[i].what);
    EXPECT_EQ(written[i].at("body_bytes"), bodies[i].body.size());
    EXPECT_EQ(written[i].at("body").get<std::string>().size(), bodies[i].kept);
    EXPECT_TRUE(written[i].at("code").is_null()) << "an answer without a code";
  }
}

}  // namespace
}  // namespace api
