/*
 * Holds the parts of the lease lock that need no server. forThisRun() gathers a random token and a
 * description of this process into the claim, and leaseTableName() derives the lock table's name.
 * For messages, leaseHolder() turns a row into a holder; lostCause() uses it to explain a
 * takeover, and lostLease() wraps such a cause into the error that ends the run.
 */
#include "engine/shared/lease.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "engine/failure_kinds.h"
#include "engine/shared/duration.h"

namespace kovrin {

namespace {

constexpr size_t kTokenBytes = 16;

}  // namespace

// The system's random source (the kernel's generator, as for keys), without a fallback: a
// token that others could guess would let their run take this run's lease for its own.
Result<std::string> randomToken() {
  unsigned char bytes[kTokenBytes];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // until the buffer is full.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::make("no random token for the run: getrandom failed");
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

namespace {

std::string hostName() {
  char name[256] = "";
  // The array starts zeroed and its last byte is never offered, so even a name that was cut short
  // ends in a NUL.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// The end of a UTF-8 text cut to at most `length` units (bytes or characters), never inside a character.
size_t cutPoint(const std::string& text, size_t length, bool inBytes) {
  size_t units = 0, at = 0;
  while (at < text.size()) {
    size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    // Counts a whole character at a time: with 58 bytes allowed, a two-byte character starting at
    // byte 57 is left out entirely.
    units += inBytes ? next - at : 1;
    if (units > length) break;
    at = next;
  }
  return at;
}

}  // namespace

Result<LeaseClaim> LeaseClaim::forThisRun(std::string name, std::chrono::milliseconds length) {
  auto token = randomToken();
  if (!token.ok()) return token.error;
  LeaseClaim claim;
  claim.name = std::move(name);
  claim.owner = token.value;
  claim.host = hostName();
  claim.pid = getpid();
  claim.program = program_invocation_short_name;
  claim.started = utcNow();
  claim.length = length;
  return claim;
}

std::string leaseTableName(const std::string& versionTable, NameLimit limit) {
  static const std::string suffix = "_lock";
  // With PostgreSQL's 63 bytes the suffix leaves 58, so a 60-byte ASCII name loses its last two
  // before "_lock" is added.
  const size_t room = limit.length > suffix.size() ? limit.length - suffix.size() : 0;
  return versionTable.substr(0, cutPoint(versionTable, room, limit.inBytes)) + suffix;
}

LockHolder leaseHolder(const LeaseRow& row) {
  LockHolder holder;
  holder.session = "process " + row.pid + " on host " + row.host;
  holder.application = row.program;
  holder.since = row.taken;
  // The time left is rounded up to whole seconds, so a live lease never reads "in 0s": 40500 ms
  // gives 41s.
  if (!row.expires.empty())
    holder.expires =
        row.expires +
        (row.msLeft > 0 ? " (in " + durationText(std::chrono::seconds((row.msLeft + 999) / 1000)) + ")" : " (expired)");
  return holder;
}

// Expects a check whose `held` is false. The missing row must be ruled out first, since the later
// cases read it; a row still ours can then only have expired.
std::string lostCause(const LeaseCheck& check) {
  if (!check.row)
    return "it is gone (its row was deleted: another run took the lease over and released it, or it was deleted by "
           "hand)";
  if (check.row->ours) return "it expired at " + check.row->expires + " before it was renewed";
  return "it was taken over by " + describeSession(leaseHolder(*check.row));
}

Error lostLease(const std::string& table, const std::string& cause) {
  return Error::ofKind("lost the database lock (the lease in " + table + "): " + cause +
                           "\nthis run stops and writes nothing more; another run may hold the lock now: check "
                           "`version` before forcing anything",
                       LockLost);
}

}  // namespace kovrin
