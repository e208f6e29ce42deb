// The program's command layer run over a fake database that holds versions 1 and 2: what it
// printed, what it logged (withoutStamps), and whether and how it opened the session.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/migrate/commands.h"
#include "fake_driver.h"
#include "migrate/session.h"
#include "unit_dialects.h"

namespace unit {

struct ProgramRun {
  int status = -1;
  std::string out, err;
  std::shared_ptr<fake::DriverScript> script = std::make_shared<fake::DriverScript>();
  bool opened = false;
  migrate::Opening opening = migrate::Opening::prepare;
};

inline ProgramRun runProgram(const std::vector<std::string>& args, kovrin::VersionState row = {},
                             std::function<void(fake::DriverScript&)> setUp = nullptr, std::ostream* report = nullptr,
                             const cli::RunOptions& options = {}) {
  static const fake::Tree tree({{"sql/postgres/00001_a.up.sql", "up1"},
                                {"sql/postgres/00001_a.down.sql", "down1"},
                                {"sql/postgres/00002_b.up.sql", "up2"},
                                {"sql/postgres/00002_b.down.sql", "down2"}});
  ProgramRun run;
  run.script->row = row;
  if (setUp) setUp(*run.script);
  std::ostringstream out, err;
  run.status = cli::run(
      args, report ? *report : out, err, unit::dialects(),
      [&](const std::string&, const std::string&, const kovrin::Stop& stop, kovrin::Observer& observer,
          migrate::Opening opening) -> kovrin::Result<migrate::Session> {
        run.opened = true;
        run.opening = opening;
        auto index = kovrin::MigrationIndex::build(tree, "sql/postgres");
        // The fake database has its version table: a prepared session has nothing to prepare.
        if (opening != migrate::Opening::prepare)
          return migrate::startSession(std::move(index.value), std::make_unique<fake::Driver>(run.script), {1, 2}, stop,
                                       observer, opening);
        migrate::Session session;
        session.Migrate =
            std::make_unique<kovrin::Engine>(std::move(index.value), std::make_unique<fake::Driver>(run.script), stop);
        session.Migrate->observe(observer);
        session.Versions = {1, 2};
        return session;
      },
      options);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// The logger's date and time prefix, removed so that messages compare exactly.
inline std::string withoutStamps(const std::string& text) {
  return std::regex_replace(text, std::regex(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? )"), "$1");
}

}  // namespace unit
