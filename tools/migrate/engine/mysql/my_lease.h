// The lease's statements on MySQL (engine/shared/lease.h): the lock table beside the version
// table, the take (a read, and where the lease is free an INSERT ... ON DUPLICATE KEY UPDATE that
// takes over an expired row), the proof inside a version write, the release, and the renewal on
// a connection of its own. On a Galera cluster a certification conflict is an attempt that
// another run decided: held, try again; every read waits for what the cluster committed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/mysql/my_connection.h"
#include "engine/shared/lease.h"

namespace kovrin::mysql {

class MyLeaseStatements : public LeaseStatements {
 public:
  // The lock table `table` of the connection's database; renewals connect with the
  // connection's configuration, and wait for the cluster's writes when `cluster`.
  MyLeaseStatements(Connection& conn, std::string table, bool cluster);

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
  // The row as it is now; none when there is no row. `missing` turns true for a missing table.
  Result<std::optional<LeaseRow>> read(const LeaseClaim& claim, const WaitPlan& plan, bool& missing);
  Error createTable();
  Error onAnyConnection(const std::string& statement, const std::vector<Param>& params);

  Connection& conn_;
  std::string table_;
  std::string quoted_;
  bool cluster_;
  // A plan lists the lock table's creation with the first take only: that take would create it.
  mutable bool createPlanned_ = false;
};

}  // namespace kovrin::mysql
