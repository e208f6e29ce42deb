/*
 * Paces the repeated attempts of one step and words how they ended. The constructor starts the
 * clock of the total bound, so the object has to be made as the first attempt starts and kept for
 * the whole step. Each locked-out attempt goes to afterLockedOut, which sleeps and counts the next
 * attempt, or ends the series. The count, the total's flag and the last useful sighting stay in
 * the object, and the failure texts are built from them.
 */
#include "engine/shared/lock_retries.h"

#include <algorithm>
#include <random>

namespace kovrin {

namespace {

std::string millisecondsWords(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

LockRetries::Random entropyRandom() {
  // Shared, because std::function copies its callable: every copy then draws on from one engine
  // instead of repeating the same sequence.
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

std::string describeLockedOut(const LockedOut& seen) {
  if (seen.table.empty() && !seen.holder) return "a table lock (its holder was not seen)";
  std::string words = seen.table.empty() ? "a table lock" : "table " + seen.table;
  if (seen.holder && seen.holderGuessed)
    words += ", probably held by the oldest open transaction of another session: " + describeSession(*seen.holder);
  else if (seen.holder)
    words += ", locked by " + describeSession(*seen.holder);
  return words;
}

std::chrono::milliseconds retryPause(std::chrono::milliseconds limit, int64_t retry, double random) {
  // Doubling past the longest pause only has to reach it: 2^16 times any limit above 0 does.
  const int64_t doublings = std::clamp<int64_t>(retry, 0, 16);
  // For a limit of 200 ms, retry 1 gives 400 and so a pause of 200 to 400 ms; retry 8 would give
  // 51200, is cut to 30000, and pauses 15 to 30 s.
  const int64_t full = std::min<int64_t>(kLongestPause.count(), limit.count() << doublings);
  const double half = static_cast<double>(full) / 2;
  return std::chrono::milliseconds(static_cast<int64_t>(half + std::clamp(random, 0.0, 1.0) * half));
}

LockRetries::LockRetries(const TableLockWait& wait, Observer& observer, const Stop& stop, Random random)
    : wait_(wait),
      observer_(observer),
      stop_(stop),
      random_(random ? std::move(random) : entropyRandom()),
      firstStarted_(Clock::now()) {}

static bool seenSomething(const LockedOut& seen) { return !seen.table.empty() || seen.holder; }

LockRetries::Next LockRetries::afterLockedOut(const LockedOut& seen) {
  // A look-up that found nothing must not erase what an earlier attempt saw, since blocker() falls
  // back on it.
  if (seenSomething(seen)) seenBefore_ = seen;
  if (attempt_ >= wait_.attempts()) return Next::exhausted;
  const auto wait = retryPause(wait_.limit, attempt_, random_());
  const auto nextStart = Clock::now() + wait;
  // Checked before the pause, so no time is slept for an attempt that may not start: with a total
  // of 10 s, a pause of 3 s drawn after 8 s ends the series at once.
  if (nextStart > firstStarted_ + wait_.total) {
    totalRanOut_ = true;
    return Next::exhausted;
  }
  observer_.notice(describeLockedOut(seen) + ": the migration text gave up its wait after " + limitWords() +
                   " with nothing applied; attempt " + std::to_string(attempt_ + 1) + " of " +
                   std::to_string(wait_.attempts()) + " in " + millisecondsWords(wait));
  // The count goes up only after a full pause, so when stopped or exhausted it still equals the
  // attempts really made, as whyGivenUp() reports.
  if (!stop_.sleepUntil(nextStart)) return Next::stopped;
  ++attempt_;
  observer_.attemptStarted(attempt_, wait_.attempts());
  return Next::again;
}

std::string LockRetries::whyGivenUp() const {
  const std::string attempts =
      "after " + std::to_string(attempt_) + (attempt_ == 1 ? " attempt" : " attempts") + " of " + limitWords();
  if (totalRanOut_)
    return attempts + " (the next would have started more than " + millisecondsWords(wait_.total) +
           " after the first: " + std::string(tableLockTotalOption.info.name) + ")";
  return attempts + " (" + std::string(tableLockRetriesOption.info.name) + "=" + std::to_string(wait_.retries) + ")";
}

// May return the argument itself, so the result must not outlive `seen`.
const LockedOut& LockRetries::blocker(const LockedOut& seen) const { return seenSomething(seen) ? seen : seenBefore_; }

std::string LockRetries::gaveUpWords(const LockedOut& seen) const {
  return "; " + describeLockedOut(blocker(seen)) + ": gave up " + whyGivenUp() + "; nothing of the text was applied";
}

std::string LockRetries::stoppedWords(const LockedOut& seen) const {
  return "interrupted by " + stop_.signalName() +
         " while the text waited to be tried again; it had given up waiting for " + describeLockedOut(blocker(seen)) +
         " with nothing applied";
}

std::string LockRetries::limitWords() const { return millisecondsWords(wait_.limit); }

}  // namespace kovrin
