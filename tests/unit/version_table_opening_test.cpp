// How opening makes sure that the version table exists: looked for without the lock, and
// created under it only when missing (looked for again there first).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "fake_driver.h"

namespace {

using Calls = std::vector<std::string>;

struct Case {
  const char* name;
  std::vector<bool> found;  // what each look answers, in turn
  const char* failing;      // the driver operation that fails; empty: none
  bool createFails;
  Calls calls;          // driver operations: "exists" is a look
  std::string failure;  // the outcome's text; empty: success
};

const Case kCases[] = {
    {"TableThere", {true}, "", false, {"exists"}, ""},
    {"TableMissing", {false, false}, "", false, {"exists", "lock", "exists", "create", "unlock"}, ""},
    {"CreatedMeanwhile", {false, true}, "", false, {"exists", "lock", "exists", "unlock"}, ""},
    {"LockRefused", {false}, "lock", false, {"exists", "lock"}, "lock failed"},
    {"CreateFailsAndIsUnlocked",
     {false, false},
     "",
     true,
     {"exists", "lock", "exists", "create", "unlock"},
     "create failed"},
    {"UnlockFailureJoined",
     {false, false},
     "unlock",
     true,
     {"exists", "lock", "exists", "create", "unlock"},
     "create failed\nunlock failed"},
    {"LookFails", {false}, "exists", false, {"exists"}, "exists failed"},
};

class EnsureVersionTable : public ::testing::TestWithParam<Case> {};

TEST_P(EnsureVersionTable, TakesTheLockOnlyToCreate) {
  const Case& c = GetParam();
  auto script = std::make_shared<fake::DriverScript>();
  if (*c.failing) script->failOnCall[c.failing] = 1;
  if (c.createFails) script->failOnCall["create"] = 1;
  script->tableFound = c.found;
  fake::Driver driver(script);
  const kovrin::Error outcome = kovrin::prepareVersionTable(driver);
  EXPECT_EQ(outcome.text(), c.failure);
  EXPECT_EQ(script->calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Opening, EnsureVersionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
