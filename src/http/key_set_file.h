#pragma once
// Keeps a token verifier's keys in step with a JWK Set file that operators
// edit to rotate keys: read at start, then again whenever it changes or when
// asked, without a restart.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/token_verifier.h"

namespace api {

class key_set_file {
 public:
  // Reads `path` and gives `verifier` its keys, beside `secret` (the
  // configured HMAC key, for tokens that name no key in the file). Throws
  // jwk_set_error when the file cannot be read or used: a start without the
  // keys it was told to use must fail.
  key_set_file(std::filesystem::path path, std::optional<std::string> secret, std::shared_ptr<token_verifier> verifier);

  // Reads the file and uses it when its text changed since the last read,
  // or whenever `forced`. A file that cannot be read or used leaves the keys
  // as they are and logs why, once per change: an edit half-written or
  // mistyped must not lock every client out.
  void refresh(bool forced);

 private:
  // The file's text; nothing when it cannot be read.
  std::optional<std::string> read() const;
  // Gives the verifier the keys of `text`, or throws jwk_set_error.
  void use(const std::optional<std::string>& text);

  const std::filesystem::path path_;
  const std::optional<std::string> secret_;
  const std::shared_ptr<token_verifier> verifier_;
  // The text last read: comparing whole texts (a few kilobytes, a few times a
  // second) sees every edit, even two within one tick of the file times.
  std::optional<std::string> last_text_;
};

}  // namespace api
