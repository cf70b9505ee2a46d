#include "engine/storage/schema_upgrade.h"

#include "engine/storage/store_tables.h"

namespace sim {

std::int64_t schema_version_of(connection& db) {
  statement has_meta(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
  if (!has_meta.step()) return 0;
  has_meta.run();
  statement version(db, "SELECT value FROM meta WHERE key = ?1");
  const std::int64_t found = version.bind(meta_key::schema_version).step() ? version.integer(0) : 0;
  version.run();
  return found;
}

void upgrade_from_first_version(connection& db) {
  // The position index keeps its name in this version.
  db.exec("DROP INDEX deals_by_position");
  create_history_table(db);
  // The ids are numbered anew, each kind's rows in their earlier order,
  // which is all the answers depend on.
  db.exec(R"sql(
INSERT INTO history(kind, login, time_msc, ticket, record)
  SELECT 0, login, time_msc, ticket, record FROM history_orders ORDER BY id;
INSERT INTO history(kind, login, time_msc, ticket, position_id, entry, record)
  SELECT 1, login, time_msc, ticket, position_id, entry, record FROM deals ORDER BY id;
DROP TABLE history_orders;
DROP TABLE deals;
)sql");
  statement version(db, "UPDATE meta SET value = ?2 WHERE key = ?1");
  version.bind(meta_key::schema_version, schema_version).run();
}

}  // namespace sim
