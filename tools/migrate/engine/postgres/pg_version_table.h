// The PostgreSQL version table: where it is, reading its row, finding and creating it, and
// the two ways of writing marks into it (pg_version_writers.h). Every round trip on it names
// the session that holds it up after a few seconds, and ends on a stop.
#pragma once

#include <string>

#include "engine/driver.h"
#include "engine/locker.h"
#include "engine/postgres/pg_context.h"

namespace kovrin::postgres {

class VersionTable {
 public:
  VersionTable(Context& context, std::string schema, std::string table)
      : ctx_(context), schema_(std::move(schema)), table_(std::move(table)) {}

  const std::string& schema() const { return schema_; }
  const std::string& name() const { return table_; }
  std::string quoted() const;  // q(schema).q(table)

  Result<VersionState> read();
  Result<bool> exists();
  Error create();
  // What read(), exists() and create() send.
  Statement readStatement() const;
  Statement existsStatement() const;
  Statement createStatement() const;
  // A round trip on the table: it says who locks the table while it waits.
  RoundTrip watched(bool refusedOnceStopped = false) const;

  Context& context() { return ctx_; }

 private:
  Context& ctx_;
  std::string schema_;
  std::string table_;
};

// How marks reach the version table: each mark its own transaction, the table emptied, then
// the mark's row inserted when it has one; in order, stopping at the first failure.
class VersionWriter {
 public:
  virtual ~VersionWriter() = default;
  virtual Error write(const std::vector<VersionMark>& marks) = 0;
  // What write() sends for `marks`, in order.
  virtual std::vector<Statement> statements(const std::vector<VersionMark>& marks) const = 0;
};

}  // namespace kovrin::postgres
