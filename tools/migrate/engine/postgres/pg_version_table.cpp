/*
 * Sends the version table's statements over the context's connection and turns the replies into a
 * state, a flag or an error. Each operation takes its SQL from the matching ...Statement() method,
 * so what those return is what gets sent, and goes out with the options watched() builds.
 */
#include "engine/postgres/pg_version_table.h"

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

std::string VersionTable::quoted() const {
  return quotePostgresIdentifier(schema_) + "." + quotePostgresIdentifier(table_);
}

RoundTrip VersionTable::watched(bool refusedOnceStopped) const {
  RoundTrip how;
  how.wait = ctx_.side.watched(ctx_.observer, ctx_.serverPid, "the version table " + table_);
  how.refusedOnceStopped = refusedOnceStopped;
  return how;
}

Statement VersionTable::readStatement() const { return {sql::readVersion(quoted()), {}}; }
// The names go as plain parameters here because they are values to compare; the other two
// statements need them quoted inside the SQL, where PostgreSQL accepts no parameter.
Statement VersionTable::existsStatement() const { return {sql::versionTableCount, {schema_, table_}}; }
Statement VersionTable::createStatement() const { return {sql::createVersionTable(quoted()), {}}; }

Result<VersionState> VersionTable::read() {
  const Statement q = readStatement();
  auto r = ctx_.conn.query(q.text, q.parameters, watched());
  if (!r.ok()) {
    // Checked before the general failure, so a missing table reads the same as an empty one: the
    // default state.
    if (r.server && r.server->sqlstate == "42P01") return VersionState{};  // undefined_table
    return driverError(q.text, "", r.error);
  }
  if (r.rows() == 0) return VersionState{};
  if (r.rows() > 1) return manyVersionRows(quoted());
  auto version = codec::parseInt(r.text(0, 0));
  if (!version.ok()) return driverError(q.text, "", version.error);
  // "t" is PostgreSQL's text form of a true boolean.
  return VersionState{version.value, r.text(0, 1) == "t"};
}

Result<bool> VersionTable::exists() {
  const Statement count = existsStatement();
  auto r = ctx_.conn.query(count.text, count.parameters, watched(true));
  if (!r.ok()) return driverError(count.text, "", r.error);
  return r.rows() > 0 && r.text(0, 0) == "1";
}

Error VersionTable::create() {
  const Statement create = createStatement();
  if (auto r = ctx_.conn.query(create.text, create.parameters, watched(true)); !r.ok())
    return driverError(create.text, "", r.error);
  return {};
}

}  // namespace kovrin::postgres
