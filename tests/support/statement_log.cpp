#include "support/statement_log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/server_major.h"

namespace kovrin::testing {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string pgLogPath() {
  if (auto explicitPath = env("KOVRIN_TEST_PG_LOG"); !explicitPath.empty()) return explicitPath;
  if (auto dir = env("KOVRIN_TEST_SERVERS_DIR"); !dir.empty()) return dir + "/pg.log";
  return "";
}

std::string pgQuoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

uint64_t fileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot open the server log " + path);
  return static_cast<uint64_t>(in.tellg());
}

// One record of the PostgreSQL log: a prefixed first line and the tab-indented lines after it.
struct PgRecord {
  int64_t pid;
  std::string database;
  std::string level;
  std::string message;
};

// Prefix "%m [%p] %q%d ": time stamp, zone, [pid], then the database for session processes.
const std::regex& pgRecordStart() {
  static const std::regex re(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+ \[(\d+)\] (?:(\S+) )?([A-Z][A-Z0-9]*):  (.*)$)");
  return re;
}

std::vector<PgRecord> readPgRecords(const std::string& path, uint64_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open the server log " + path);
  in.seekg(static_cast<std::streamoff>(from));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lastBreak = all.rfind('\n');
  all.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);  // a line still being written waits

  std::vector<PgRecord> records;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, pgRecordStart())) {
      records.push_back({std::stoll(m[1]), m[2], m[3], m[4]});
    } else if (!records.empty() && !line.empty() && line[0] == '\t') {
      records.back().message += "\n" + line.substr(1);
    }
  }
  return records;
}

std::vector<LoggedStatement> pgStatements(const std::vector<PgRecord>& records, const std::string& database,
                                          const PostgresMajor& major, size_t& refusedStartups) {
  static const std::regex execute(R"(^execute [^:]*: ([\s\S]*)$)");
  const std::string parameters = major.parametersDetail;
  const std::string refused = major.refusedStartup;
  std::vector<LoggedStatement> out;
  std::map<int64_t, size_t> lastExecute;  // pid -> index in out
  for (auto& r : records) {
    if (r.database != database) continue;
    std::smatch m;
    if (r.level == "LOG" && r.message.rfind("statement: ", 0) == 0) {
      out.push_back({r.pid, "query", r.message.substr(11), ""});
      lastExecute.erase(r.pid);
    } else if (r.level == "LOG" && std::regex_match(r.message, m, execute)) {
      out.push_back({r.pid, "execute", m[1], ""});
      lastExecute[r.pid] = out.size() - 1;
    } else if (r.level == "DETAIL" && r.message.rfind(parameters, 0) == 0 && lastExecute.count(r.pid)) {
      out[lastExecute[r.pid]].params = r.message.substr(parameters.size());
    } else if (r.level == "FATAL" && !refused.empty() && r.message == refused) {
      ++refusedStartups;  // a connection attempt refused before its session began
    } else if (r.level == "ERROR" || r.level == "FATAL") {
      out.push_back({r.pid, "error", r.message, ""});
      lastExecute.erase(r.pid);
    }
  }
  return out;
}

int64_t myConnectionId(const ScratchDatabase& db) { return std::stoll(*db.scalar("SELECT CONNECTION_ID()")); }

}  // namespace

std::optional<std::string> statementLogUnavailable(Dialect dialect) {
  if (dialect == Dialect::mysql) {
    // The general log is switched on for the whole server: only on servers the suite started.
    if (env("KOVRIN_TEST_SERVERS_DIR").empty())
      return std::string(
          "the server-wide general log is used only on the suite's scratch servers "
          "(KOVRIN_TEST_SERVERS_DIR)");
    return std::nullopt;
  }
  if (pgLogPath().empty())
    return std::string("no PostgreSQL server log: set KOVRIN_TEST_SERVERS_DIR or KOVRIN_TEST_PG_LOG");
  return std::nullopt;
}

StatementLog::StatementLog(const ScratchDatabase& db) : db_(db) {
  if (db_.dialect() == Dialect::postgres) {
    auto prefix = db_.scalar("SHOW log_line_prefix").value_or("");
    if (prefix.find("%d") == std::string::npos || prefix.find("%p") == std::string::npos)
      throw std::runtime_error("the PostgreSQL server's log_line_prefix must hold %p and %d, it is '" + prefix + "'");
    db_.exec("ALTER DATABASE " + pgQuoteIdent(db_.name()) + " SET log_statement = 'all'");
    pgMajor_ = &testServerRow(db_);
  } else {
    // The general log is server-wide. It is switched on and left on: tests running in parallel
    // read it too, and the scratch server ends with the suite.
    auto output = db_.scalar("SELECT @@GLOBAL.log_output").value_or("");
    if (output.find("TABLE") == std::string::npos)
      db_.exec("SET GLOBAL log_output = '" +
               (output.empty() || output == "NONE" ? std::string("TABLE") : output + ",TABLE") + "'");
    db_.exec("SET GLOBAL general_log = 1");
  }
  mark();
}

void StatementLog::mark() {
  if (db_.dialect() == Dialect::postgres)
    pgOffset_ = fileSize(pgLogPath());
  else
    myFirstThread_ = myConnectionId(db_);
}

std::vector<LoggedStatement> StatementLog::take() {
  if (db_.dialect() == Dialect::postgres) {
    refusedStartups_ = 0;
    return pgStatements(readPgRecords(pgLogPath(), pgOffset_), db_.name(), *pgMajor_, refusedStartups_);
  }

  const int64_t last = myConnectionId(db_);
  const std::string on = " on " + db_.name() + " ";
  std::vector<Row> rows;
  std::set<int64_t> sessions;
  // A client's last commands (the close of a prepared statement, which has no answer, and the
  // quit) can reach the log after the client has ended: wait a little for each session's quit.
  for (int tries = 0; tries < 60; ++tries) {
    rows = db_.query("SELECT thread_id, command_type, argument FROM mysql.general_log WHERE thread_id > " +
                     std::to_string(myFirstThread_) + " AND thread_id < " + std::to_string(last));
    // Threads of this database: their connect line names it.
    sessions.clear();
    std::set<int64_t> ended;
    for (auto& r : rows) {
      if (r[1] && *r[1] == "Connect" && r[2] && r[2]->find(on) != std::string::npos) sessions.insert(std::stoll(*r[0]));
      if (r[1] && *r[1] == "Quit") ended.insert(std::stoll(*r[0]));
    }
    if (std::includes(ended.begin(), ended.end(), sessions.begin(), sessions.end())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<LoggedStatement> out;
  for (auto& r : rows) {
    int64_t thread = std::stoll(*r[0]);
    if (!sessions.count(thread) || *r[1] == "Connect" || *r[1] == "Quit") continue;
    out.push_back({thread, *r[1], r[2].value_or(""), ""});
  }
  return out;
}

}  // namespace kovrin::testing
