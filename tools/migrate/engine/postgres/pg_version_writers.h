// The two version writers, chosen with the lock strategy at opening. On a direct connection
// every mark's transaction travels in one flight; through a pooler each mark goes statement by
// statement, with the lock strategy's proof inside the transaction that it runs on the server
// connection that holds the lock (a proof that fails must stop the write before the truncate,
// which a flight cannot do).
#pragma once

#include "engine/locker.h"
#include "engine/postgres/pg_version_table.h"

namespace kovrin::postgres {

class PipelinedWriter : public VersionWriter {
 public:
  explicit PipelinedWriter(VersionTable& table) : table_(table) {}
  Error write(const std::vector<VersionMark>& marks) override;
  std::vector<Statement> statements(const std::vector<VersionMark>& marks) const override;

 private:
  VersionTable& table_;
};

class ConfirmingWriter : public VersionWriter {
 public:
  ConfirmingWriter(VersionTable& table, Locker& locker) : table_(table), locker_(locker) {}
  Error write(const std::vector<VersionMark>& marks) override;
  std::vector<Statement> statements(const std::vector<VersionMark>& marks) const override;

 private:
  Error writeOne(const VersionMark& mark);
  VersionTable& table_;
  Locker& locker_;
};

}  // namespace kovrin::postgres
