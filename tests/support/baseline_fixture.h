// A fresh database of one dialect, moved by the engine over the embedded migration set,
// for the tests of the baseline versions 1 and 2.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/outcomes.h"
#include "migrate/session.h"
#include "support/engine_session.h"
#include "support/test_db.h"

namespace kovrin::testing::baseline {

class BaselineTest : public ::testing::TestWithParam<Dialect> {
 protected:
  BaselineTest() : db(GetParam()) {}

  bool pg() const { return db.dialect() == Dialect::postgres; }

  // Each operation opens a session of its own, as one run of the tool does.
  migrate::Session session() const { return openEngineSession(db); }
  kovrin::Error step(int64_t n) const { return session().Migrate->stepBy(n); }
  kovrin::Error force(int64_t version) const { return session().Migrate->forceVersion(version); }

  // "<version> clean|dirty", or "none".
  std::string state() const {
    auto s = session();
    const VersionMark mark = readMark(s);
    if (mark.version == -1) return "none";
    return std::to_string(mark.version) + (mark.dirty ? " dirty" : " clean");
  }

  // Versions 1 and 2 applied, whatever later versions the set holds.
  void upToBaseline() {
    if (auto err = step(2)) throw std::runtime_error("up to version 2: " + err.text());
    if (state() != "2 clean") throw std::runtime_error("up to version 2 ended at " + state());
  }

  std::string q(const std::string& name) const { return pg() ? "\"" + name + "\"" : "`" + name + "`"; }

  // Runs SQL on the test connection; MySQL texts are read and written as utf8mb4.
  void exec(const std::string& sql) const { db.exec(pg() ? sql : "SET NAMES utf8mb4; " + sql); }
  std::vector<Row> query(const std::string& sql) const { return db.query(pg() ? sql : "SET NAMES utf8mb4; " + sql); }
  std::string scalar(const std::string& sql) const {
    auto rows = query(sql);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<null>";
    return *rows[0][0];
  }

  // Inserts one row and returns the id the database gave it.
  int64_t insertReturningId(const std::string& table, const std::string& columns, const std::string& values) const {
    const std::string insert = "INSERT INTO " + q(table) + " (" + columns + ") VALUES (" + values + ")";
    return std::stoll(scalar(pg() ? insert + " RETURNING " + q("id") : insert + "; SELECT LAST_INSERT_ID()"));
  }

  ScratchDatabase db;
};

inline std::string dialectParamName(const ::testing::TestParamInfo<Dialect>& info) { return dialectName(info.param); }

#define KOVRIN_BASELINE_DIALECTS(suite)                                                                                \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite,                                                                            \
                           ::testing::Values(::kovrin::testing::Dialect::postgres, ::kovrin::testing::Dialect::mysql), \
                           ::kovrin::testing::baseline::dialectParamName)

}  // namespace kovrin::testing::baseline
