#include "http/audit_trail.h"

#include <ctime>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "http/base64url.h"
#include "idempotency/claim_answers.h"
#include "web/method.h"

namespace api {
namespace {

using clock = std::chrono::steady_clock;
using line_json = nlohmann::ordered_json;

// UTC with milliseconds ("2026-01-31T09:15:02.125Z"): lines sort and compare
// as text, which is how a time range is picked out of the file.
std::string utc_time(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const std::time_t whole = seconds.count();
  std::tm parts{};
  gmtime_r(&whole, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

// A member of one part of a compact token, or null. Only called for a
// token that has been verified, so the parts are known to be well formed.
line_json token_member(std::string_view part, const char* name) {
  const auto text = base64url_decode(part);
  if (!text) return nullptr;
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_object()) return nullptr;
  const auto member = document.find(name);
  if (member == document.end() || !member->is_string()) return nullptr;
  return member->get<std::string>();
}

// The key ("kid" of the header) and the token's own name ("jti" of the
// payload), so that a line leads to the key that signed it and to the
// token to revoke.
void add_token_names(line_json& line, const web::request& req) {
  const std::string authorization = req.header("Authorization");
  const std::string_view token = std::string_view(authorization).substr(std::min<std::size_t>(7, authorization.size()));
  const auto header_end = token.find('.');
  const auto payload_end = token.find('.', header_end == std::string_view::npos ? token.size() : header_end + 1);
  if (payload_end == std::string_view::npos) {
    line["jti"] = nullptr;
    line["kid"] = nullptr;
    return;
  }
  line["jti"] = token_member(token.substr(header_end + 1, payload_end - header_end - 1), "jti");
  line["kid"] = token_member(token.substr(0, header_end), "kid");
}

line_json optional_text(const web::request& req, const char* header) {
  if (!req.has_header(header)) return nullptr;
  return req.header(header);
}

// The trade server's code: its verdict when it decided, else the code of
// an error answer's body (the gateway's own refusal), else none.
line_json outcome_code(const web::response& answer, const std::optional<trade_verdict>& verdict) {
  if (verdict) return verdict->code;
  if (answer.status() < 400 || answer.body().empty()) return nullptr;
  const auto body = nlohmann::json::parse(answer.body(), nullptr, false);
  if (!body.is_object() || !body.contains("code") || !body["code"].is_number_integer()) return nullptr;
  return body["code"];
}

}  // namespace

void audit_entry::finish(const web::response& answer) {
  if (finished_.exchange(true)) return;
  line_json line = line_;
  line["status"] = answer.status();
  line["sent"] = verdict_.has_value();
  line["code"] = outcome_code(answer, verdict_);
  line["ticket"] = verdict_ && verdict_->ticket != 0 ? line_json(verdict_->ticket) : line_json(nullptr);
  line["duration_ms"] = std::chrono::duration<double, std::milli>(clock::now() - started_).count();
  // A body that is not UTF-8 is kept with its bad bytes replaced rather than
  // not kept at all.
  file_->append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

audit_trail::audit_trail(std::shared_ptr<korvex::audit::audit_file> file, std::string gateway)
    : file_(std::move(file)), gateway_(std::move(gateway)) {}

std::shared_ptr<audit_entry> audit_trail::begin(const web::request& req, std::uint64_t login) const {
  std::shared_ptr<audit_entry> entry(new audit_entry());
  entry->file_ = file_;
  entry->started_ = clock::now();
  line_json& line = entry->line_;
  line["time"] = utc_time(std::chrono::system_clock::now());
  line["gateway"] = gateway_;
  line["login"] = login != 0 ? line_json(login) : line_json(nullptr);
  if (login != 0) {
    add_token_names(line, req);
  } else {
    line["jti"] = nullptr;
    line["kid"] = nullptr;
  }
  line["address"] = req.client_address().to_string();
  line["method"] = web::method_name(req.method());
  line["path"] = req.path();
  line["idempotency_key"] = optional_text(req, idempotency_header);
  line["body"] = req.body().substr(0, audited_body_bytes);
  line["body_bytes"] = req.body().size();
  return entry;
}

void audit_trail::refused(const web::request& req, std::uint64_t login, const web::response& answer) const {
  begin(req, login)->finish(answer);
}

}  // namespace api
