#include "support/server_major.h"

#include <mutex>
#include <stdexcept>

namespace kovrin::testing {

namespace {

constexpr const char* kUnknownCheck = "unrecognized configuration parameter \"client_connection_check_interval\"";

constexpr const char* kNoCheckNotice =
    "the PostgreSQL server lacks client_connection_check_interval (PostgreSQL 14 or newer has it): the server does "
    "not notice a run that is killed while its migration text waits, and that text may still commit";

const PostgresMajor kMajors[] = {
    // major, checks client, parameters detail, refused start-up, start-up notice, connections per run
    {13, false, "parameters: ", kUnknownCheck, kNoCheckNotice, 3},
    {14, true, "parameters: ", "", "", 1},
    {15, true, "parameters: ", "", "", 1},
    {16, true, "parameters: ", "", "", 1},
    {17, true, "Parameters: ", "", "", 1},
    {18, true, "Parameters: ", "", "", 1},
};

}  // namespace

const PostgresMajor& postgresMajor(int major) {
  for (const auto& row : kMajors)
    if (row.major == major) return row;
  throw std::runtime_error("PostgreSQL " + std::to_string(major) + " is not in the table of tested majors");
}

int testServerMajor(const ScratchDatabase& db) {
  static std::once_flag asked;
  static int major = 0;
  std::call_once(asked, [&] { major = std::stoi(db.scalar("SHOW server_version_num").value_or("0")) / 10000; });
  return major;
}

const PostgresMajor& testServerRow(const ScratchDatabase& db) { return postgresMajor(testServerMajor(db)); }

std::string withoutStartupNotice(const ScratchDatabase& db, const std::string& err) {
  if (db.dialect() != Dialect::postgres) return err;
  const std::string notice = testServerRow(db).startupNotice;
  if (notice.empty()) return err;
  const auto end = err.find('\n');
  const std::string first = err.substr(0, end);
  // The logger's prefix: date and time, then a blank.
  const auto blank = first.find(' ', first.find(' ') + 1);
  if (blank == std::string::npos || first.substr(blank + 1) != notice) return err;
  return end == std::string::npos ? "" : err.substr(end + 1);
}

}  // namespace kovrin::testing
