/*
 * Turns an inspected database and its version listing into the status text, the status JSON and an
 * exit code. The advice lines come from one helper used by both forms, and the pending count in
 * the text comes from the same helper as the exit code, so these agree. The members that describe
 * the database are written into a document the caller supplies, which lets another report place
 * them among its own. Nothing here queries the database.
 */
#include "cmd/migrate/status_report.h"

#include <algorithm>

#include "cmd/migrate/command_table.h"
#include "engine/lock_holder.h"

namespace cli {
namespace {

using kovrin::ListedState;
using kovrin::ListedVersion;

// Pads on the right and never cuts: "9" at width 4 gets three blanks, while a longer text comes
// back whole.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// A listed version that is not in the embedded set has no file; the dash keeps its column filled.
std::string fileOf(const ListedVersion& listed) { return listed.file.empty() ? "-" : listed.file; }

size_t pendingCount(const DatabaseState& state) {
  return static_cast<size_t>(std::count_if(state.listing.begin(), state.listing.end(),
                                           [](const ListedVersion& v) { return v.state == ListedState::pending; }));
}

std::string rowLine(const DatabaseState& state) {
  const kovrin::VersionState& row = state.seen.row;
  if (!state.seen.versionTableExists) return "version row: none (no version table yet)";
  // Version -1 while clean means that no row is kept. While dirty the row exists, so that case
  // goes on to the full line below.
  if (row.version < 0 && !row.dirty) return "version row: none";
  std::string line = "version row: version=" + std::to_string(row.version) + " dirty=" + (row.dirty ? "true" : "false");
  if (row.version < 0) line += " (a step below the first version did not complete)";
  return line;
}

// What an operator does next, when something is wrong with the row.
std::vector<std::string> notes(const DatabaseState& state) {
  const kovrin::VersionState& row = state.seen.row;
  std::vector<std::string> lines;
  if (row.dirty)
    lines.push_back("the step to " + (row.version < 0 ? std::string("no version") : std::to_string(row.version)) +
                    " did not complete: finish or undo it by hand, then force the last complete version "
                    "(kovrin-migrate help force)");
  // No version leaves nothing to compare with the embedded set. The return also protects the cast
  // below, where -1 would become the largest uint64_t and seem newer than any embedded version.
  if (row.version < 0) return lines;
  const auto version = static_cast<uint64_t>(row.version);
  // A newest of 0 means an empty set, so nothing is called beyond it. With newest 2130, a row at
  // 2131 gets this note only, even if its listing entry has no file; a row at 2125 without a file
  // gets the other.
  if (state.newest != 0 && version > state.newest)
    lines.push_back("database version " + std::to_string(version) + " is beyond the newest embedded version " +
                    std::to_string(state.newest) + ": this program is older than the schema");
  else if (std::any_of(state.listing.begin(), state.listing.end(),
                       [&](const ListedVersion& v) { return v.version == version && v.file.empty(); }))
    lines.push_back("version " + std::to_string(version) +
                    " is not in the embedded set: up and down fail until a version of the set is forced");
  return lines;
}

Json holderJson(const std::optional<kovrin::LockHolder>& holder) {
  // A free lock becomes a JSON null, so the member is present either way.
  if (!holder) return nullptr;
  Json json = Json::object();
  json.set("session", holder->session);
  json.set("application", holder->application);
  json.set("client", holder->client);
  json.set("since", holder->since);
  json.set("state", holder->state);
  // A lease's holder (x-lock=lease) also says when the lease runs out.
  if (!holder->expires.empty()) json.set("expires", holder->expires);
  json.set("description", kovrin::describeSession(*holder));
  return json;
}

// A negative version becomes null. The dirty flag is a separate member, so an unfinished step to
// no version still shows as null with dirty true.
Json versionOrNull(int64_t version) { return version < 0 ? Json(nullptr) : Json(version); }

}  // namespace

std::string statusText(const DatabaseState& state) {
  // The widths need a pass of their own, since the first line cannot be padded before the longest
  // entry is known: versions 9 and 2131 give a width of 4.
  size_t versionWidth = 0, fileWidth = 0;
  for (const ListedVersion& listed : state.listing) {
    versionWidth = std::max(versionWidth, std::to_string(listed.version).size());
    fileWidth = std::max(fileWidth, fileOf(listed).size());
  }
  std::string out;
  for (const ListedVersion& listed : state.listing)
    out += padded(std::to_string(listed.version), versionWidth) + "  " + padded(fileOf(listed), fileWidth) + "  " +
           kovrin::stateName(listed.state) + "\n";
  // The blank line separates the listing from the summary, and is left out when there is no
  // listing.
  if (!out.empty()) out += "\n";
  out += rowLine(state) + "\n";
  out += "newest embedded version: " + std::to_string(state.newest) +
         ", pending: " + std::to_string(pendingCount(state)) + "\n";
  for (const std::string& line : notes(state)) out += line + "\n";
  out += state.seen.lockHolder ? kovrin::describeLockHolder(*state.seen.lockHolder) + "\n" : "database lock: free\n";
  return out;
}

// Adds to the document without clearing it, so members set earlier, such as the command of a plan,
// stay in front.
void addDatabaseMembers(Json& document, const DatabaseState& state) {
  document.set("version", versionOrNull(state.seen.row.version));
  document.set("dirty", state.seen.row.dirty);
  document.set("version_table_exists", state.seen.versionTableExists);
  document.set("newest_embedded", state.newest);
  // Keeps the order of the listing. With nothing pending the member is an empty array, not null.
  Json pending = Json::array();
  for (const ListedVersion& listed : state.listing)
    if (listed.state == ListedState::pending)
      pending.push(Json::object().set("version", listed.version).set("file", listed.file));
  document.set("pending", std::move(pending));
  document.set("lock_holder", holderJson(state.seen.lockHolder));
}

Json statusJson(const DatabaseState& state) {
  Json document = Json::object();
  addDatabaseMembers(document, state);
  Json versions = Json::array();
  // Every listed version appears here, pending or not. One without a file has null where the text
  // shows a dash.
  for (const ListedVersion& listed : state.listing)
    versions.push(Json::object()
                      .set("version", listed.version)
                      .set("file", listed.file.empty() ? Json(nullptr) : Json(listed.file))
                      .set("state", kovrin::stateName(listed.state)));
  document.set("versions", std::move(versions));
  Json advice = Json::array();
  for (const std::string& line : notes(state)) advice.push(line);
  document.set("notes", std::move(advice));
  return document;
}

int gateStatus(const DatabaseState& state) {
  // Dirty outranks pending: a dirty row with three versions pending gives kDirty.
  if (state.seen.row.dirty) return kDirty;
  return pendingCount(state) > 0 ? kPending : kSuccess;
}

}  // namespace cli
