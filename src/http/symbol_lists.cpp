#include "http/symbol_lists.h"

#include <mutex>

#include "json/entity_json.h"

namespace api {

symbol_lists::symbol_lists(std::shared_ptr<korvex::mt5_manager> manager) : manager_(std::move(manager)) {}

void symbol_lists::append_text_for(std::uint64_t login, std::string& out) {
  const std::u16string group = manager_->get_group_name(login);
  const std::uint64_t connection = manager_->connection_changes();
  if (append_kept(group, connection, out)) return;
  std::string text = korvex::symbol_list_text(manager_->get_group_symbols(group));
  out += text;
  keep(group, {connection, std::move(text)});
}

bool symbol_lists::append_kept(std::u16string_view group, std::uint64_t connection, std::string& out) const {
  // Copied under the lock straight into the answer: the text is small, and
  // readers on both I/O threads then share no reference count.
  std::shared_lock lock(mutex_);
  const auto found = groups_.find(group);
  if (found == groups_.end() || found->second.connection != connection) return false;
  out += found->second.text;
  return true;
}

void symbol_lists::keep(const std::u16string& group, written entry) {
  std::unique_lock lock(mutex_);
  const auto found = groups_.find(group);
  if (found != groups_.end()) {
    // A request that read an older count may finish last: it never
    // replaces what a later connection wrote.
    if (found->second.connection <= entry.connection) found->second = std::move(entry);
  } else if (groups_.size() < max_groups) {
    groups_.emplace(group, std::move(entry));
  }
}

}  // namespace api
