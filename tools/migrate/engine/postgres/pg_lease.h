// The lease's statements on PostgreSQL (engine/shared/lease.h): the lock table beside the
// version table, the take (one INSERT ... ON CONFLICT that takes over an expired row), the
// proof inside a version write, the release, and the renewal on a connection of its own. Each
// is one statement, so that the lease holds through a pooler in transaction mode too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/postgres/pg_context.h"
#include "engine/postgres/pg_startup.h"
#include "engine/shared/lease.h"

namespace kovrin::postgres {

class PgLeaseStatements : public LeaseStatements {
 public:
  // The lock table `table` in `schema`; renewals connect to `target`.
  PgLeaseStatements(Context& context, Target target, const std::string& schema, std::string table);

  const std::string& table() const override { return table_; }
  Result<LeaseAttempt> take(const LeaseClaim& claim, LockDeadline deadline) override;
  Result<LeaseCheck> confirm(const LeaseClaim& claim) override;
  Error release(const LeaseClaim& claim) override;
  Error dropTable() override;
  std::unique_ptr<LeaseRenewal> renewal(const Stop& quit) const override;
  std::optional<LeaseRow> current(const LeaseClaim& claim) const override;
  std::vector<DriverStatement> takeStatements(const LeaseClaim& claim) const override;
  std::vector<DriverStatement> confirmStatements(const LeaseClaim& claim) const override;
  std::vector<DriverStatement> releaseStatements(const LeaseClaim& claim) const override;

 private:
  // Creates the lock table; a run that creates it at the same moment is no failure.
  Error createTable();
  Error onAnyConnection(const std::string& statement, const std::vector<std::string>& params);

  Context& ctx_;
  Target target_;
  std::string table_;   // as messages name it
  std::string quoted_;  // q(schema).q(table)
  // A plan lists the lock table's creation with the first take only: that take would create it.
  mutable bool createPlanned_ = false;
};

}  // namespace kovrin::postgres
