#include "engine/postgres/pg_version_table.h"

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"
#include "engine/shared/version_table.h"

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

Result<VersionState> VersionTable::read() {
  const std::string q = sql::readVersion(quoted());
  auto r = ctx_.conn.query(q, {}, watched());
  if (!r.ok()) {
    if (r.server && r.server->sqlstate == "42P01") return VersionState{};  // undefined_table
    return driverError(q, "", r.error);
  }
  if (r.rows() == 0) return VersionState{};
  if (r.rows() > 1) return manyVersionRows(quoted());
  auto version = codec::parseInt(r.text(0, 0));
  if (!version.ok()) return driverError(q, "", version.error);
  return VersionState{version.value, r.text(0, 1) == "t"};
}

Result<bool> VersionTable::exists() {
  auto count = ctx_.conn.query(sql::versionTableCount, {schema_, table_}, watched(true));
  if (!count.ok()) return driverError(sql::versionTableCount, "", count.error);
  return count.rows() > 0 && count.text(0, 0) == "1";
}

Error VersionTable::ensure(Locker& locker) {
  return ensureVersionTable(
      locker, [this] { return exists(); },
      [this]() -> Error {
        const std::string create = sql::createVersionTable(quoted());
        if (auto r = ctx_.conn.query(create, {}, watched(true)); !r.ok()) return driverError(create, "", r.error);
        return {};
      });
}

}  // namespace kovrin::postgres
