/*
 * Renders a planned run as commented SQL text or as a JSON document, sending nothing itself. Both
 * forms walk the recorded operations in order, and the statements within each. The text gives
 * every operation a heading and puts its own remarks behind "-- ", so that they read as SQL
 * comments among the statements. The JSON flattens the statements into one array, where each entry
 * names the operation it came from. The state of the database comes from the inspection made
 * before the planned command, not from the plan.
 */
#include "cmd/migrate/plan_report.h"

#include "engine/lock_holder.h"

namespace cli {
namespace {

using kovrin::PlannedKind;
using kovrin::PlannedOperation;

// The state is shown only when a row is written. Version -1 while dirty does keep a row, so it
// reads "-1 dirty" and not "no version".
std::string markName(const kovrin::VersionMark& mark) {
  if (!mark.writesRow) return "no version";
  return std::to_string(mark.state.version) + (mark.state.dirty ? " dirty" : " clean");
}

// Joins the marks in the order they are written: version 2131 marked dirty and then clean gives
// "2131 dirty, 2131 clean".
std::string marksName(const PlannedOperation& operation) {
  std::string names;
  for (const kovrin::VersionMark& mark : operation.marks) names += (names.empty() ? "" : ", ") + markName(mark);
  return names;
}

// The comment line that heads an operation's statements.
std::string heading(const PlannedOperation& operation) {
  switch (operation.kind) {
    case PlannedKind::opening:
      return "open the session";
    case PlannedKind::versionTableCheck:
      return "look for the version table";
    case PlannedKind::createVersionTable:
      return "create the version table";
    case PlannedKind::lock:
      return "take the database lock";
    case PlannedKind::unlock:
      return "release the database lock";
    case PlannedKind::readVersion:
      return "read the version";
    case PlannedKind::writeVersions:
      return "write the version: " + marksName(operation);
    // Leaves the switch for the return below, which needs the file name and has a fallback when
    // that is empty.
    case PlannedKind::runText:
      break;
  }
  return "run " + (operation.file.empty() ? std::string("a migration text") : operation.file);
}

// The operation's name in the JSON document.
const char* operationName(PlannedKind kind) {
  switch (kind) {
    case PlannedKind::opening:
      return "open";
    case PlannedKind::versionTableCheck:
      return "check-version-table";
    case PlannedKind::createVersionTable:
      return "create-version-table";
    case PlannedKind::lock:
      return "lock";
    case PlannedKind::unlock:
      return "unlock";
    case PlannedKind::readVersion:
      return "read-version";
    case PlannedKind::writeVersions:
      return "write-version";
    case PlannedKind::runText:
      break;
  }
  return "migration";
}

// Puts the value in single quotes and doubles each one inside it: it's becomes 'it''s'.
std::string sqlLiteral(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A statement of the tool's own, ended with ";" and followed by its parameters as a comment.
std::string bookkeeping(const kovrin::DriverStatement& statement) {
  std::string line = statement.text;
  // back() must not be called on an empty string, so emptiness is tested first.
  if (line.empty() || line.back() != ';') line += ";";
  if (!statement.parameters.empty()) {
    // Parameters are sent apart from the text, so they follow it as a comment: the values 2131 and
    // false give " -- parameters: '2131', 'false'".
    line += " -- parameters:";
    for (size_t i = 0; i < statement.parameters.size(); ++i)
      line += (i ? ", " : " ") + sqlLiteral(statement.parameters[i]);
  }
  return line + "\n";
}

// A migration text as it is sent, ending with a line break.
std::string migrationText(const kovrin::DriverStatement& statement) {
  std::string text = statement.text;
  // An empty text still leaves a visible line in the plan, and the return keeps back() below from
  // being called on an empty string.
  if (text.empty()) return "-- (an empty text)\n";
  if (text.back() != '\n') text += "\n";
  return text;
}

// Without a line break find returns npos, and substr then gives the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string planText(const PlannedRun& run) {
  const kovrin::Inspection& seen = run.before.seen;
  std::string out = "-- kovrin-migrate plan: " + run.command + "\n";
  // The order of the tests matters: the row means nothing until the table is known to exist. A
  // version of -1 counts as "no version" only while clean; when dirty it reads "version -1,
  // dirty".
  std::string database = !seen.versionTableExists ? "no version table yet"
                         : seen.row.version < 0 && !seen.row.dirty
                             ? "no version"
                             : "version " + std::to_string(seen.row.version) + (seen.row.dirty ? ", dirty" : ", clean");
  out += "-- the database: " + database + "; newest embedded version " + std::to_string(run.before.newest) + "\n";
  if (seen.lockHolder)
    out += "-- " + kovrin::describeLockHolder(*seen.lockHolder) + ": " + firstLine(run.command) +
           " waits for it where it takes the lock\n";
  out += "-- " + run.command +
         " would send these statements in this order, each assumed to succeed; the plan sent none of its writes\n";
  for (const PlannedOperation& operation : run.plan.operations) {
    // An operation without statements keeps its heading, so the step stays visible in the
    // sequence.
    out += "\n-- " + heading(operation) + (operation.statements.empty() ? ": nothing is sent\n" : "\n");
    for (const kovrin::DriverStatement& statement : operation.statements)
      out += operation.kind == PlannedKind::runText ? migrationText(statement) : bookkeeping(statement);
  }
  out += "\n";
  // Log lines are cut to their first line, because a second one would stand outside the "-- "
  // comment.
  for (const std::string& line : run.logged) out += "-- " + run.command + " would log: " + firstLine(line) + "\n";
  // A failure takes precedence: a report that is also filled is not shown, and when both are empty
  // no closing line is added.
  if (!run.failure.empty())
    out += "-- " + run.command + " would fail (status 1)\n";
  else if (!run.report.empty())
    out += "-- " + run.command + " would print: " + firstLine(run.report) + "\n";
  return out;
}

// Unlike the text, this keeps log lines, report and failure message whole. An operation that sends
// nothing leaves no entry here.
Json planJson(const PlannedRun& run) {
  Json document = Json::object();
  document.set("command", run.command);
  addDatabaseMembers(document, run.before);
  Json statements = Json::array();
  for (const PlannedOperation& operation : run.plan.operations) {
    for (const kovrin::DriverStatement& statement : operation.statements) {
      Json entry = Json::object();
      entry.set("operation", operationName(operation.kind));
      if (operation.kind == PlannedKind::runText) entry.set("file", operation.file);
      // The marks belong to the operation, so its full list is repeated on each of its statements:
      // two marks sent as four statements appear in four entries.
      if (operation.kind == PlannedKind::writeVersions) {
        Json marks = Json::array();
        // A mark that writes no row has a null version, but its dirty flag is still given.
        for (const kovrin::VersionMark& mark : operation.marks)
          marks.push(Json::object()
                         .set("version", mark.writesRow ? Json(mark.state.version) : Json(nullptr))
                         .set("dirty", mark.state.dirty));
        entry.set("marks", std::move(marks));
      }
      entry.set("text", statement.text);
      Json parameters = Json::array();
      for (const std::string& parameter : statement.parameters) parameters.push(parameter);
      entry.set("parameters", std::move(parameters));
      statements.push(std::move(entry));
    }
  }
  document.set("statements", std::move(statements));
  Json logged = Json::array();
  for (const std::string& line : run.logged) logged.push(line);
  document.set("log", std::move(logged));
  document.set("report", run.report);
  // Null stands for success, so a reader need not tell an empty message from a missing one.
  document.set("error", run.failure.empty() ? Json(nullptr) : Json(run.failure));
  return document;
}

}  // namespace cli
