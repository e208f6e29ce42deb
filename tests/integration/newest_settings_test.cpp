// The settings store of a fresh database at the newest version: 53 rows, ids 1 to 43
// as the files give them, the later ones generated in the order the versions run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/seeded_settings.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

// Migrates an empty scratch database up, once per dialect, and compares the stored settings with
// kSettings. Each expected and each fetched row is flattened to one text joined by " | ", so a
// mismatch shows the whole row. Values the list leaves null are masked on both sides, and two keys
// get looser checks of their own.
std::string line(const Setting& s, const std::string& value) {
  // A null updatedAt means the row must carry its creation time in both columns.
  return std::to_string(s.id) + " | " + s.category + " | " + s.key + " | " + value + " | " + s.type + " | " + s.desc +
         " | " + s.createdAt + " | " + (s.updatedAt ? s.updatedAt : s.createdAt);
}

class FinalSettings : public ::testing::TestWithParam<Dialect> {};

TEST_P(FinalSettings, FreshDatabaseHoldsTheFiftyThreeRows) {
  ScratchDatabase db(GetParam());
  auto run = db.migrate({"up"}, "", 600);
  ASSERT_EQ(run.status, 0) << run.err;

  // The order by id matters, since rows are paired with kSettings by index; to_char fixes three
  // fractional digits.
  const char* q =
      GetParam() == Dialect::postgres
          ? "SELECT id, category, key, value, type, \"desc\", to_char(created_at, 'YYYY-MM-DD HH24:MI:SS.MS'), "
            "to_char(updated_at, 'YYYY-MM-DD HH24:MI:SS.MS') FROM \"system\" ORDER BY id"
          : "SELECT id, category, `key`, value, type, `desc`, created_at, updated_at FROM `system` ORDER BY id";
  auto rows = db.query(q);
  // Stops here on a mismatch, because the loop indexes kSettings by row number.
  ASSERT_EQ(rows.size(), kSettings.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Setting& want = kSettings[i];
    const std::string value = rows[i][3].value_or("<null>");
    std::string got;
    // Column 3 is the value: with no expected one it becomes "*", whatever was stored.
    for (size_t j = 0; j < rows[i].size(); ++j)
      got += (j ? " | " : "") + (j == 3 && !want.value ? std::string("*") : rows[i][j].value_or("<null>"));
    EXPECT_EQ(got, line(want, want.value ? want.value : "*"));
    if (want.key == std::string("NodeSecret")) {
      // A NULL fails too, as "<null>" has 6 characters.
      EXPECT_EQ(value.size(), 8u) << value;
    }
    if (want.key == std::string("SiteDesc")) {
      EXPECT_NE(value.find("Kovrin"), std::string::npos) << value;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, FinalSettings, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing
