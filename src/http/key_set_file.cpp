/*
 * Loads a JWK Set file into a token verifier and reloads it on change. read fetches the text, use
 * parses it and hands the verifier a new token_keys beside the configured secret, and refresh
 * compares the text with the last one read, keeping the old keys when use throws.
 */
#include "http/key_set_file.h"

#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>

#include "http/jwk_set.h"

namespace api {

key_set_file::key_set_file(std::filesystem::path path, std::optional<std::string> secret,
                           std::shared_ptr<token_verifier> verifier)
    : path_(std::move(path)), secret_(std::move(secret)), verifier_(std::move(verifier)) {
  last_text_ = read();
  use(last_text_);
}

std::optional<std::string> key_set_file::read() const {
  std::ifstream file(path_, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Reading an unopened stream yields empty text, so the open check decides whether the file was
  // read. An empty but readable file passes on and fails in parse_jwk_set.
  if (!file.is_open() || file.bad()) {
    return std::nullopt;
  }
  return text;
}

void key_set_file::use(const std::optional<std::string>& text) {
  if (!text) {
    throw jwk_set_error("cannot read " + path_.string());
  }
  jwk_set set = parse_jwk_set(*text);
  for (const std::string& skipped : set.skipped) {
    spdlog::warn("token keys: {} left out: {}", path_.string(), skipped);
  }
  const std::size_t count = set.keys.size();
  verifier_->replace_keys(std::make_shared<const token_keys>(secret_, std::move(set.keys)));
  spdlog::info("token keys: {} key(s) from {}", count, path_.string());
}

void key_set_file::refresh(bool forced) {
  std::optional<std::string> text = read();
  if (!forced && text == last_text_) {
    return;
  }
  last_text_ = std::move(text);
  try {
    use(last_text_);
  } catch (const std::exception& error) {
    spdlog::error("token keys: {} not used, the previous keys stay: {}", path_.string(), error.what());
  }
}

}  // namespace api
