/*
 * Keeps the revocations of a gateway without Redis in a JSON file. read_list loads and checks the
 * file once, at construction. revoke builds the next list under a lock, publishes it and then
 * rewrites the whole file. The lock keeps the list and the file writes in the order the
 * revocations came.
 */
#include "revocation/file_revocations.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/durable_file.h"

namespace korvex::revocation {
namespace {

revocation_list read_list(const std::filesystem::path& path) {
  std::error_code missing;
  // Only a definite "does not exist" counts as empty; an error while checking goes on to the read,
  // which then throws.
  if (!std::filesystem::exists(path, missing) && !missing) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Bad JSON parses here to a discarded value, which is not an object and so is refused below.
  const auto document = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) throw std::runtime_error(path.string() + " is not a JSON object");
  std::map<std::string, std::int64_t, std::less<>> fields;
  for (const auto& [field, kept_until] : document.items()) {
    if (!kept_until.is_number_integer()) throw std::runtime_error(path.string() + ": \"" + field + "\" has no time");
    fields.emplace(field, kept_until.get<std::int64_t>());
  }
  try {
    return revocation_list(std::move(fields));
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

}  // namespace

file_revocations::file_revocations(std::filesystem::path path, publisher publish, clock now)
    : path_(std::move(path)), publish_(std::move(publish)), now_(std::move(now)), list_(read_list(path_)) {
  publish_(std::make_shared<const revocation_list>(list_));
}

void file_revocations::revoke(const entry& added) {
  const std::lock_guard guard(lock_);
  // Expired entries are dropped before the limit check, so only live entries count against
  // entry_limit; a refusal leaves list_ as it was.
  auto next = list_.with(added).trimmed(now_());
  if (next.size() > entry_limit) throw store_error("the revocation list is full", false);
  list_ = std::move(next);
  publish_(std::make_shared<const revocation_list>(list_));
  try {
    // list_ already holds the entry, so even after a failed write the next successful write also
    // saves it.
    platform::replace_file_durably(path_, nlohmann::json(list_.fields()).dump() + "\n");
  } catch (const std::exception& error) {
    throw store_error(std::string("not saved, in force here until a restart: ") + error.what(), true);
  }
}

}  // namespace korvex::revocation
