// Waiting in a test for the event it expects, not for a fixed time.
#pragma once

#include <chrono>
#include <random>
#include <thread>

namespace kovrin::testing {

// Polls `condition` every 100 to 200 ms for at most `seconds`; true when it held. Not faster, and
// not in step: InnoDB refreshes what information_schema.INNODB_TRX shows only once nobody read
// it for 100 ms, so tests that poll it side by side at one fixed pace can keep it stale forever.
template <class Condition>
bool eventually(double seconds, Condition condition) {
  thread_local std::minstd_rand jitter{std::random_device{}()};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + jitter() % 101));
  }
}

}  // namespace kovrin::testing
