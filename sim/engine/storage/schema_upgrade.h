#pragma once
// Databases written by an earlier version of the store, brought to this one
// once, at the start that finds them (create_schema).
//
// The first version kept history orders and deals in two tables, each with
// an index by (login, time_msc) beside it (and the deals one by position):
// a trade's commit wrote a page of each table and of each index. This
// version keeps both in one table (store_tables.h).

#include "engine/storage/store_sqlite.h"

#include <cstdint>

namespace sim {

inline constexpr std::int64_t first_schema_version = 1;

// The version that meta holds; 0 for a database without tables yet.
std::int64_t schema_version_of(connection& db);

// Within the caller's write transaction: the history orders, then the
// deals, each in the order they were added, moved into the history table,
// so that every page of history reads as it did; the earlier tables
// dropped and the version raised. A failure throws and, the transaction
// rolled back, leaves the database of the first version as it was.
void upgrade_from_first_version(connection& db);

}  // namespace sim
