// No failure shows the connection string's password, whatever the command and wherever
// it fails: a table of failing runs of the real binary, each with a connection string that
// carries a password (plain, full of URL delimiters, and too short to be found by search),
// checked over everything the run printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "support/reliability_support.h"
#include "support/server_url.h"

namespace reliability {
namespace {

struct Password {
  const char* name;
  std::string text;
};

const Password kPasswords[] = {
    {"plain", "Kv7pAss9wordX"},
    {"delimiters", "p@ss:w/rd?&=+%x#y"},
    {"short", "Zq9"},
};

std::string percentEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The test servers' addresses, to write connection strings with a user and password of our own.
std::string pgHostPort() { return kovrin::testing::pgTestServer().hostPort(); }

std::string myAddress() {
  const auto d = kovrin::testing::mysqlTestServer();
  return d.protocol + "(" + d.address + ")";
}

// A MySQL account that logs in with the password and may work on the scratch database.
class MysqlAccount {
 public:
  MysqlAccount(const ScratchDatabase& admin, const std::string& password)
      : admin_(admin), user_("kvrel_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)) {
    admin_.exec("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY '" + escaped(password) + "'");
  }
  ~MysqlAccount() {
    try {
      admin_.exec("DROP USER IF EXISTS '" + user_ + "'@'%'");
    } catch (const std::exception&) {
    }
  }
  const std::string& user() const { return user_; }
  void grant(const std::string& privileges) {
    admin_.exec("GRANT " + privileges + " ON `" + admin_.name() + "`.* TO '" + user_ + "'@'%'");
  }

 private:
  static std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  static inline int counter_ = 0;
  const ScratchDatabase& admin_;
  std::string user_;
};

struct Target {
  const ScratchDatabase& db;
  std::string dsn;  // with the password
};

struct FailureCase {
  const char* name;
  std::vector<std::string> command;
  int status;
  std::function<void(const Target&)> setup;  // runs before the command; may be empty
  std::string query = "";                    // extra connection-string parameters
  std::string database = "";                 // another database name than the scratch one
  bool wrongPassword = false;                // MySQL only: log in with another password
  bool mayNotCreate = false;                 // MySQL only: the account may not create tables
};

// Below the last version, so that up steps and meets the dirty mark.
void forceDirty(const Target& t) {
  auto up = t.db.migrate({"up"});
  auto forced = t.db.migrate({"force", "2120"});
  if (up.status != 0 || forced.status != 0) throw std::runtime_error("up or force failed: " + up.err + forced.err);
  t.db.exec("UPDATE schema_migrations SET dirty = true");
}

// Step 2121 fails: PostgreSQL finds a withdrawals table without the column it indexes; the
// MySQL account may write the version table but not create tables.
void failingStep(const Target& t) {
  if (t.db.dialect() == Dialect::postgres) {
    t.db.exec("CREATE TABLE withdrawals (x int)");
    return;
  }
  (void)t.db.migrate({"version"});  // the version table exists before the account's run
}

const std::vector<FailureCase>& failureCases() {
  static const std::vector<FailureCase> cases = {
      {"up on a dirty database", {"up"}, 1, forceDirty},
      {"down without a version", {"down"}, 1, {}},
      {"down by zero steps", {"down", "0"}, 1, {}},
      {"force below -1", {"force", "-2"}, 1, {}},
      {"force without a number", {"force", "x"}, 1, {}},
      {"a migration that fails", {"up"}, 1, failingStep, "", "", false, true},
      {"unknown command", {"sideways"}, 2, {}},
      {"bad engine option", {"version"}, 2, {}, "x-statement-timeout=abc"},
      {"database that does not exist", {"version"}, 2, {}, "", "kvrel_no_such_database"},
      {"wrong password", {"version"}, 2, {}, "", "", true},
  };
  return cases;
}

class ReliabilitySecrets : public ::testing::TestWithParam<Dialect> {};

TEST_P(ReliabilitySecrets, NoFailureShowsThePassword) {
  const Dialect d = GetParam();
  for (const Password& password : kPasswords) {
    for (const FailureCase& c : failureCases()) {
      if (c.wrongPassword && d == Dialect::postgres) continue;  // the test server trusts local logins
      SCOPED_TRACE(std::string(password.name) + " password, " + c.name);
      ScratchDatabase db(d);
      const std::string database = c.database.empty() ? db.name() : c.database;
      std::string dsn;
      std::unique_ptr<MysqlAccount> account;
      if (d == Dialect::postgres) {
        dsn = "postgres://postgres:" + percentEncode(password.text) + "@" + pgHostPort() + "/" + database +
              "?sslmode=disable" + (c.query.empty() ? "" : "&" + c.query);
      } else {
        account = std::make_unique<MysqlAccount>(db, password.text);
        account->grant(c.mayNotCreate ? "SELECT, INSERT, UPDATE, DELETE" : "ALL");
        const std::string written = c.wrongPassword ? "Wr0ng" + password.text : password.text;
        dsn = "mysql://" + account->user() + ":" + percentEncode(written) + "@" + myAddress() + "/" + database +
              (c.query.empty() ? "" : "?" + c.query);
      }
      if (c.setup) c.setup(Target{db, dsn});

      std::vector<std::string> args = {std::string("-driver=") + kovrin::testing::dialectName(d), "-dsn=" + dsn};
      args.insert(args.end(), c.command.begin(), c.command.end());
      const ToolRun run = kovrin::testing::runTool(args, 120);
      EXPECT_EQ(run.status, c.status) << run.err;
      const std::string printed = run.out + run.err;
      for (const std::string& form : {password.text, percentEncode(password.text)})
        EXPECT_EQ(printed.find(form), std::string::npos) << "the output shows " << form << ":\n" << printed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilitySecrets, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(kovrin::testing::dialectName(info.param)); });

}  // namespace
}  // namespace reliability
