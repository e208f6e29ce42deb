// A recording driver for protocol tests: every call is appended to a shared log,
// the version row lives in memory, and any operation can be told to fail or stall.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/failure_kinds.h"
#include "engine/file_tree.h"
#include "engine/outcomes.h"
#include "engine/stop.h"

namespace fake {

struct DriverScript {
  kovrin::VersionState row;  // the version table's content
  std::string tableName = "schema_migrations";
  bool textIsOneTransaction = true;          // a failed text left nothing behind
  bool tableExists = true;                   // the version table is there
  std::vector<bool> tableFound;              // what the looks for it answer, in turn, before tableExists
  std::optional<kovrin::LockHolder> holder;  // who holds the lock, when someone does
  std::map<std::string, int> failOnCall;     // operation -> which call (1-based) fails
  int failOnAnyCall = 0;                     // which driver call of any kind (1-based) fails; 0: none
  std::map<std::string, std::string> failureText;
  std::map<std::string, kovrin::Error> failureIs;      // operation -> the outcome its failure answers is() for
  std::chrono::milliseconds lockDelay{0};              // how long the lock takes to be granted
  std::optional<std::chrono::milliseconds> lockLimit;  // what the last lock call was given to wait
  std::function<void(const std::string& op)> onCall;   // runs as each operation starts (and is under way)
  // As a real driver, the fake sends no text once this stop is requested: the call is recorded
  // as "run <text> (not sent)" and fails with the NotSent kind. beforeSend runs just before
  // the fake looks (a stop that comes between the engine's look and the driver's).
  const kovrin::Stop* stop = nullptr;
  std::function<void(const std::string& op)> beforeSend;
  std::vector<std::string> calls;  // "lock", "write 2 true", "run <text>", ...
  std::map<std::string, int> counts;
  int total = 0;  // driver calls of every kind so far
  std::mutex mutex;
};

class Driver : public kovrin::Driver {
 public:
  explicit Driver(std::shared_ptr<DriverScript> script) : s_(std::move(script)) {}

  // Waits for the grant at most until the deadline, as a driver cancels its attempt there.
  kovrin::Error lock(kovrin::LockDeadline deadline) override {
    const auto now = std::chrono::steady_clock::now();
    auto grantedAt = now + s_->lockDelay;
    {
      std::lock_guard<std::mutex> guard(s_->mutex);
      s_->lockLimit.reset();
      if (deadline) s_->lockLimit = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
    }
    if (deadline && *deadline < grantedAt) {
      std::this_thread::sleep_until(*deadline);
      record("lock", "lock timeout");
      return kovrin::LockTimeout;
    }
    if (s_->lockDelay.count() > 0) std::this_thread::sleep_until(grantedAt);
    return record("lock", "lock");
  }
  kovrin::Error unlock() override { return record("unlock", "unlock"); }
  kovrin::Result<kovrin::VersionState> readVersion() override {
    if (kovrin::Error failure = record("read", "read")) return failure;
    return s_->row;
  }
  kovrin::Error writeVersions(const std::vector<kovrin::VersionMark>& marks) override {
    for (const kovrin::VersionMark& mark : marks) {
      const kovrin::VersionState& state = mark.state;
      if (kovrin::Error failure =
              record("write", "write " + std::to_string(state.version) + (state.dirty ? " true" : " false")))
        return failure;
      // In one transaction: remove the row, then insert the mark's row when it has one.
      s_->row = mark.writesRow ? state : kovrin::VersionState{};
    }
    return {};
  }
  kovrin::Error runText(std::string_view text) override { return record("run", "run " + std::string(text), true); }
  kovrin::Error dropTables() override { return record("drop", "drop"); }
  std::string versionTableName() const override { return s_->tableName; }
  bool failedTextLeavesNothing() const override { return s_->textIsOneTransaction; }
  kovrin::Result<bool> versionTableExists() override {
    if (kovrin::Error failure = record("exists", "exists")) return failure;
    if (!s_->tableFound.empty()) {
      const bool found = s_->tableFound.front();
      s_->tableFound.erase(s_->tableFound.begin());
      return found;
    }
    return s_->tableExists;
  }
  kovrin::Error createVersionTable() override {
    if (kovrin::Error failure = record("create", "create")) return failure;
    s_->tableExists = true;
    return {};
  }
  std::optional<kovrin::LockHolder> lockHolder() override { return s_->holder; }

  // Each operation "sends" the line it records, so a plan lists the calls the fake would log.
  std::vector<kovrin::DriverStatement> statementsOf(kovrin::Operation operation) const override {
    switch (operation) {
      case kovrin::Operation::opening:
        return {{"open", {}}};
      case kovrin::Operation::versionTableCheck:
        return {{"exists", {}}};
      case kovrin::Operation::createVersionTable:
        return {{"create", {}}};
      case kovrin::Operation::lock:
        return {{"lock", {}}};
      case kovrin::Operation::unlock:
        return {{"unlock", {}}};
      case kovrin::Operation::readVersion:
        break;
    }
    return {{"read", {}}};
  }
  std::vector<kovrin::DriverStatement> statementsOfWrite(const std::vector<kovrin::VersionMark>& marks) const override {
    std::vector<kovrin::DriverStatement> statements;
    for (const kovrin::VersionMark& mark : marks)
      statements.push_back({"write", {std::to_string(mark.state.version), mark.state.dirty ? "true" : "false"}});
    return statements;
  }
  std::vector<kovrin::DriverStatement> statementsOfText(std::string_view text) const override {
    return {{"run " + std::string(text), {}}};
  }

 private:
  kovrin::Error record(const std::string& op, const std::string& call, bool refusedOnceStopped = false) {
    if (s_->beforeSend) s_->beforeSend(op);
    if (refusedOnceStopped && s_->stop && s_->stop->requested()) {
      std::lock_guard<std::mutex> guard(s_->mutex);
      s_->calls.push_back(call + " (not sent)");
      ++s_->total;
      return kovrin::Error::ofKind("interrupted by " + s_->stop->signalName() + ": not sent", kovrin::NotSent);
    }
    if (s_->onCall) s_->onCall(op);
    std::lock_guard<std::mutex> guard(s_->mutex);
    s_->calls.push_back(call);
    int n = ++s_->counts[op];
    const bool failsHere = ++s_->total == s_->failOnAnyCall;
    auto it = s_->failOnCall.find(op);
    if (failsHere || (it != s_->failOnCall.end() && it->second == n)) {
      auto text = s_->failureText.count(op) ? s_->failureText[op] : op + " failed";
      if (s_->failureIs.count(op)) return kovrin::Error::ofKind(text, s_->failureIs[op]);
      return kovrin::Error::make(text);
    }
    return {};
  }
  std::shared_ptr<DriverScript> s_;
};

// An in-memory file tree: path -> text; directories are implied by the paths.
class Tree : public kovrin::FileTree {
 public:
  explicit Tree(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  kovrin::Result<std::vector<kovrin::DirEntry>> list(const std::string& dir) const override {
    std::map<std::string, bool> entries;
    const std::string prefix = dir + "/";
    for (const auto& [path, text] : files_) {
      if (path.rfind(prefix, 0) != 0) continue;
      std::string rest = path.substr(prefix.size());
      auto slash = rest.find('/');
      entries[rest.substr(0, slash)] = slash != std::string::npos;
    }
    if (entries.empty()) return kovrin::Error::make("open " + dir + ": file does not exist");
    std::vector<kovrin::DirEntry> out;
    for (const auto& [name, isDir] : entries) out.push_back({name, isDir});
    return out;
  }
  kovrin::Result<std::string> read(const std::string& path) const override {
    auto it = files_.find(path);
    if (it == files_.end()) return kovrin::Error::make("open " + path + ": file does not exist");
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace fake
