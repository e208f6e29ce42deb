#include "engine/postgres/pg_drop.h"

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"

namespace kovrin::postgres {

namespace {

// The drops cascade; what depends on the schema's tables from elsewhere (a view of another
// schema over one of them) is not the schema's to remove: the drop is refused as a whole.
Error refuseDependentsOutsideSchema(Connection& conn, const RoundTrip& how) {
  auto found = conn.query(sql::dependentsOutsideSchema, {}, how);
  if (!found.ok()) return driverError(sql::dependentsOutsideSchema, "", found.error);
  if (found.rows() == 0) return {};
  std::string names;
  for (int i = 0; i < found.rows(); ++i) names += (i == 0 ? "" : ", ") + found.text(i, 0);
  return Error::make("objects outside the current schema depend on its tables and would be dropped with them: " +
                     names + "; nothing was dropped (drop or change those objects first)");
}

}  // namespace

Error dropTables(VersionTable& versionTable, const std::string& kept) {
  Context& ctx = versionTable.context();
  RoundTrip how;
  how.refusedOnceStopped = true;
  if (Error refused = refuseDependentsOutsideSchema(ctx.conn, how)) return refused;
  auto list = ctx.conn.query(sql::listTables, {}, how);
  if (!list.ok()) return driverError(sql::listTables, "", list.error);
  std::vector<std::string> names;
  for (int i = 0; i < list.rows(); ++i)
    if (!list.isNull(i, 0) && !list.text(i, 0).empty() && list.text(i, 0) != kept) names.push_back(list.text(i, 0));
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
