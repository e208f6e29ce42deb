#include "engine/postgres/pg_session_locker.h"

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

Statement SessionLocker::lockStatement(const std::string& key) const { return {sql::lock, {key}}; }

Error SessionLocker::releaseKey(const std::string& key, const std::string&, bool& sent) {
  const Statement unlock = unlockStatement(key);
  return releaseAnswer(ctx_.conn.query(unlock.text, unlock.parameters), sent);
}

Error SessionLocker::unlock() {
  if (!locked_) return NotLocked;
  if (ctx_.conn.closed()) return releasedWithTheConnection();
  bool sent = true;
  Error failure;
  if (twoKeys()) {
    // Both unlocks travel in one flight, the database's own key first. A failed first
    // statement makes the server skip the second: it is then sent alone, as one by one it
    // would have been sent anyway.
    auto replies = ctx_.conn.pipeline(unlockStatements());
    failure = releaseAnswer(replies.at(0), sent);
    if (replies.size() > 1)
      failure = Error::join(failure, releaseAnswer(replies[1], sent));
    else
      failure = Error::join(failure, releaseKey(keys_.first, firstPid_, sent));
  } else {
    failure = releaseKey(keys_.first, firstPid_, sent);
  }
  // A statement that failed leaves the lock as it was; an answer of false leaves nothing to release.
  if (sent) locked_ = false;
  return failure;
}

}  // namespace kovrin::postgres
