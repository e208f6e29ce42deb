// How opening makes sure that the version table exists: looked for without the lock, and
// created under it only when missing (looked for again there first).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/shared/version_table.h"
#include "fake_driver.h"

namespace {

using Calls = std::vector<std::string>;

struct Case {
  const char* name;
  std::vector<bool> found;  // what each look answers, in turn
  const char* failing;      // the driver operation that fails; empty: none
  bool createFails;
  Calls calls;          // driver operations, with "look" and "create" in between
  std::string failure;  // the outcome's text; empty: success
};

const Case kCases[] = {
    {"TableThere", {true}, "", false, {"look"}, ""},
    {"TableMissing", {false, false}, "", false, {"look", "lock", "look", "create", "unlock"}, ""},
    {"CreatedMeanwhile", {false, true}, "", false, {"look", "lock", "look", "unlock"}, ""},
    {"LockRefused", {false}, "lock", false, {"look", "lock"}, "lock failed"},
    {"CreateFailsAndIsUnlocked",
     {false, false},
     "",
     true,
     {"look", "lock", "look", "create", "unlock"},
     "create failed"},
    {"UnlockFailureJoined",
     {false, false},
     "unlock",
     true,
     {"look", "lock", "look", "create", "unlock"},
     "create failed\nunlock failed"},
};

class EnsureVersionTable : public ::testing::TestWithParam<Case> {};

TEST_P(EnsureVersionTable, TakesTheLockOnlyToCreate) {
  const Case& c = GetParam();
  auto script = std::make_shared<fake::DriverScript>();
  if (*c.failing) script->failOnCall[c.failing] = 1;
  fake::Driver driver(script);
  size_t looks = 0;
  auto look = [&]() -> kovrin::Result<bool> {
    script->calls.push_back("look");
    return c.found.at(looks++);
  };
  auto create = [&]() -> kovrin::Error {
    script->calls.push_back("create");
    return c.createFails ? kovrin::Error::make("create failed") : kovrin::Error{};
  };
  const kovrin::Error outcome = kovrin::ensureVersionTable(driver, look, create);
  EXPECT_EQ(outcome.text(), c.failure);
  EXPECT_EQ(script->calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Opening, EnsureVersionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
