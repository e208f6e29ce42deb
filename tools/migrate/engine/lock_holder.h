// Who holds the database lock a run waits for, as both drivers describe it to the operator.
#pragma once

#include <chrono>
#include <string>

namespace kovrin {

// When a run that waits for a lock first names what holds it up, and how often it says so again.
constexpr std::chrono::seconds kFirstHolderNotice{3};
constexpr std::chrono::seconds kHolderNoticeEvery{30};

struct LockHolder {
  std::string session;      // "server process 1234" (PostgreSQL), "connection 17" (MySQL)
  std::string application;  // application_name or program_name; may be empty
  std::string client;       // client address; may be empty (a local socket)
  std::string since;        // when the holder's session (or its current state) began; may be empty
  std::string state;        // "active", "idle", "idle in transaction", a MySQL command; may be empty
  std::string expires;      // when a lease runs out: "2026-12-21 01:03:03+00 (in 41s)"; empty for a session lock
};

// "server process 1234 (application kovrin-migrate, client 127.0.0.1, since 2026-12-21
// 01:02:03+00, state idle)", "process 4711 on host ci-7 (application kovrin-migrate, since ...,
// expires ...)"; parts that are empty are left out.
std::string describeSession(const LockHolder& holder);

// "database lock held by " and the session described.
std::string describeLockHolder(const LockHolder& holder);

}  // namespace kovrin
