#include "engine/postgres/pg_drop.h"

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"

namespace kovrin::postgres {

Error dropTables(VersionTable& versionTable) {
  Context& ctx = versionTable.context();
  RoundTrip how;
  how.refusedOnceStopped = true;
  auto list = ctx.conn.query(sql::listTables, {}, how);
  if (!list.ok()) return driverError(sql::listTables, "", list.error);
  std::vector<std::string> names;
  for (int i = 0; i < list.rows(); ++i)
    if (!list.isNull(i, 0) && !list.text(i, 0).empty()) names.push_back(list.text(i, 0));
  for (const auto& name : names) {
    const std::string drop = sql::dropTable(quotePostgresIdentifier(name));
    RoundTrip dropping = how;
    dropping.wait = ctx.side.watched(ctx.observer, ctx.serverPid, "the table " + name);
    if (auto r = ctx.conn.query(drop, {}, dropping); !r.ok()) return driverError(drop, "", r.error);
  }
  // A version table in another schema survives the drop; a version row describing the
  // dropped tables must not.
  auto current = ctx.conn.query(sql::currentSchema, {}, how);
  if (!current.ok()) return driverError(sql::currentSchema, "", current.error);
  bool inCurrentSchema = current.rows() > 0 && !current.isNull(0, 0) && current.text(0, 0) == versionTable.schema();
  if (!inCurrentSchema) {
    const std::string truncate = sql::truncate(versionTable.quoted());
    auto r = ctx.conn.query(truncate, {}, versionTable.watched(true));
    if (!r.ok() && !(r.server && r.server->sqlstate == "42P01")) return driverError(truncate, "", r.error);
  }
  return {};
}

}  // namespace kovrin::postgres
