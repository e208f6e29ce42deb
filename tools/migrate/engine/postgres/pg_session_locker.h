// The database lock on a direct connection: the two advisory locks of the run's session.
#pragma once

#include "engine/postgres/pg_advisory_locker.h"

namespace kovrin::postgres {

class SessionLocker : public AdvisoryLocker {
 public:
  SessionLocker(Context& context, LockKeys keys) : AdvisoryLocker(context, std::move(keys)) {}
  Error unlock() override;

 private:
  Statement lockStatement(const std::string& key) const override;
  Error releaseKey(const std::string& key, const std::string& pid, bool& sent) override;
};

}  // namespace kovrin::postgres
