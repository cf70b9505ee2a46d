#pragma once
// The earlier format of the data folder, a snapshot ("state.json") and a
// journal of change sets ("journal-*.log", earlier_format.h), turned once
// into the database.

#include "engine/records.h"

#include <filesystem>
#include <vector>

namespace sim {

// When the database is not there and the folder holds the earlier files:
// recovers the state from them as the engine used to (accounts of the world
// it lacks added before the journal is applied), writes all of it, history
// included, into a database built under another name and renamed into
// place once complete, then renames the earlier files with the suffix
// ".imported". A crash on the way leaves the earlier files as they were and
// the import is done again. Throws std::runtime_error when they cannot be
// read or the database cannot be written.
void import_earlier_format(const std::filesystem::path& folder, const std::filesystem::path& database,
                           const std::vector<user_record>& accounts);

}  // namespace sim
