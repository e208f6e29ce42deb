// What plan prints, as text or as one JSON document: the database as the plan found it, then
// every statement the planned command would send, in order and grouped by the driver operation
// that sends it, and what the command would then log and print.
#pragma once

#include <string>
#include <vector>

#include "cmd/migrate/json.h"
#include "cmd/migrate/status_report.h"
#include "engine/plan_recorder.h"

namespace cli {

struct PlannedRun {
  std::string command;  // the command planned with its argument: "up", "down 3", "force 2125"
  const kovrin::Plan& plan;
  DatabaseState before;
  std::vector<std::string> logged;  // the lines the command would log, in order
  std::string report;               // what it would print on standard output
  std::string failure;              // its fatal message; empty when it would succeed
};

std::string planText(const PlannedRun& run);
Json planJson(const PlannedRun& run);

}  // namespace cli
