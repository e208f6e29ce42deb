// MySQL credentials kept out of the connection string: the option files (~/.my.cnf
// under a scratch HOME, x-mysql-option-file) and MYSQL_PWD, against an account that
// has a password. Values written in the connection string win.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/server_url.h"
#include "support/test_db.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

// Opens the MySQL driver, in process and through the tool, as an account whose password sits in an
// option file or MYSQL_PWD, and checks which source was used. SetUp makes a scratch database, the
// account and an empty HOME; a test writes its files there before it opens a connection.
// In-process openings that succeed are mostly confirmed by asking the session for its account,
// refused ones by the error text. HOME and MYSQL_PWD belong to the whole process, so TearDown
// resets both.
constexpr const char* kPassword = "pa ss#wo\"rd";

class MysqlOptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ScratchDatabase>(Dialect::mysql);
    // Accounts are server-wide, so the name is derived from the scratch database's: "of" plus its
    // last 12 characters. With a shorter name the subtraction would wrap and substr would throw.
    user_ = "of" + db_->name().substr(db_->name().size() - 12);
    // The password is kPassword written out again as an SQL literal; the two have to change
    // together.
    db_->exec("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY 'pa ss#wo\"rd'; GRANT ALL ON `" + db_->name() +
              "`.* TO '" + user_ + "'@'%'");
    address_ = kovrin::testing::parseMysqlDsn(db_->mysqlServer()).location(db_->name());
    // mkdtemp writes the chosen suffix over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kovrin-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    if (const char* h = std::getenv("HOME")) savedHome_ = h;
    setenv("HOME", home_.c_str(), 1);
    // An inherited MYSQL_PWD could stand in for the missing password in the cases that expect
    // "using password: NO".
    unsetenv("MYSQL_PWD");
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    unsetenv("MYSQL_PWD");
    std::system(("rm -rf " + home_).c_str());
    // The account lives outside the database and would outlast it on the server.
    db_->exec("DROP USER '" + user_ + "'@'%'");
  }
  std::string write(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const std::string path = home_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a caller opens the file.
    std::ofstream(path) << content;
    // The umask trims the mode at creation, 0666 to 0644 under 022, but does not apply to chmod;
    // the world-writable tests depend on that.
    chmod(path.c_str(), mode);
    return path;
  }
  // "pa ss#wo\"rd" as an option file value.
  static std::string passwordLine(const char* password = kPassword) {
    // Quoted because a bare '#' would start a comment: kPassword becomes password='pa ss#wo"rd'. A
    // backslash in a password would go out unescaped.
    std::string quoted = "'";
    for (const char* p = password; *p; ++p) quoted += *p == '\'' ? "\\'" : std::string(1, *p);
    return std::string("password=") + quoted + "'\n";
  }
  // runText hands back just an error, so the session's answer goes into a table that db_ then
  // reads. On failure the error text is returned instead and shows up in the caller's comparison.
  std::string currentUser(kovrin::Driver& d) {
    // Fresh table names, who_0, who_1 and so on, let a loop call this repeatedly in one database.
    static int probe = 0;
    const std::string table = "who_" + std::to_string(probe++);
    if (auto e = d.runText("CREATE TABLE " + table + " AS SELECT CURRENT_USER() AS u;")) return e.text();
    return db_->scalar("SELECT u FROM " + table).value_or("");
  }

  std::unique_ptr<ScratchDatabase> db_;
  std::string user_, address_, home_, savedHome_;
};

TEST_F(MysqlOptionFiles, CredentialsComeFromTheFilesWhenTheStringHasNoPassword) {
  struct Case {
    const char* name;
    std::string myCnf;        // ~/.my.cnf, empty: none
    std::string credentials;  // before the "@" of the connection string, empty: no "@"
    std::string query;
    bool opens;
    const char* failure;  // when it does not open: part of the message
  } cases[] = {
      {"no file", "", user_, "", false, "(using password: NO)"},
      {"password from ~/.my.cnf", "[client]\n" + passwordLine(), user_, "", true, ""},
      {"user and password from ~/.my.cnf", "[client]\nuser=" + user_ + "\n" + passwordLine(), "", "", true, ""},
      {"other groups are not read", "[mysqld]\n" + passwordLine(), user_, "", false, "(using password: NO)"},
      {"group names in any letter case", "[CLIENT]\n" + passwordLine(), user_, "", true, ""},
      {"the string's password wins", "[client]\n" + passwordLine(), user_ + ":wrong", "", false,
       "(using password: YES)"},
      {"the string's user wins", "[client]\nuser=nobody_here\n" + passwordLine(), user_, "", true, ""},
      {"the named file wins over ~/.my.cnf", "[client]\n" + passwordLine("wrong"), user_,
       "x-mysql-option-file=" + home_ + "/named.cnf", true, ""},
      {"a missing named file", "", user_, "x-mysql-option-file=" + home_ + "/missing.cnf", false,
       "failed to open database: x-mysql-option-file: open "},
  };
  // Stays in place for all the cases, but is used just where the query names it.
  write("named.cnf", "[client]\n" + passwordLine());
  for (const auto& c : cases) {
    // Removes the previous case's file; where there is none, the failure does not matter.
    unlink((home_ + "/.my.cnf").c_str());
    if (!c.myCnf.empty()) write(".my.cnf", c.myCnf);
    std::string dsn = "mysql://" + (c.credentials.empty() ? "" : c.credentials + "@") + address_;
    if (!c.query.empty()) dsn += "?" + c.query;
    auto opened = kovrin::openDriver(dsn, kovrin::testing::unstopped());
    // An assertion that ends the test, because the branch below dereferences opened.value.
    ASSERT_EQ(opened.ok(), c.opens) << c.name << ": " << (opened.ok() ? "" : opened.error.text());
    if (c.opens) {
      EXPECT_EQ(currentUser(*opened.value), user_ + "@%") << c.name;
    } else {
      EXPECT_NE(opened.error.text().find(c.failure), std::string::npos) << c.name << ": " << opened.error.text();
      // "ss#wo" is a piece of kPassword: a refusal must not quote the password.
      EXPECT_EQ(opened.error.text().find("ss#wo"), std::string::npos) << c.name << ": " << opened.error.text();
    }
  }
}

// Content and account match a case that opens above; the mode alone differs, so "using password:
// NO" shows the file was passed over.
TEST_F(MysqlOptionFiles, AWorldWritableFileIsIgnored) {
  write(".my.cnf", "[client]\n" + passwordLine(), 0666);
  auto opened = kovrin::openDriver("mysql://" + user_ + "@" + address_, kovrin::testing::unstopped());
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error.text().find("(using password: NO)"), std::string::npos) << opened.error.text();
}

// The clients warn about a file anyone may write; so does the tool, once, on standard error.
TEST_F(MysqlOptionFiles, AWorldWritableFileIsNamedOnceOnStandardError) {
  const std::string open = write(".my.cnf", "[client]\npassword=anyone\n", 0666);
  // The ignored file is now reached twice, as ~/.my.cnf and through this include, which is what
  // could double the warning. The password that works comes from this file.
  write("named.cnf", "!include " + open + "\n[client]\n" + passwordLine());
  auto run = kovrin::testing::runTool(
      {"-driver=mysql", "-dsn=mysql://" + user_ + "@" + address_ + "?x-mysql-option-file=" + home_ + "/named.cnf",
       "version"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string warning = "option file " + open + " is world-writable and therefore ignored\n";
  const auto first = run.err.find(warning);
  EXPECT_NE(first, std::string::npos) << run.err;
  // Searches on from just past the first hit. Had there been none, npos + 1 wraps to 0 and the
  // whole text is searched again, without a crash.
  EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;
}

// A directory whose files include it again: read at every level, five files took minutes to
// open; each file is read once now, and the loop is named.
TEST_F(MysqlOptionFiles, ASelfIncludingDirectoryOpensAtOnce) {
  mkdir((home_ + "/conf.d").c_str(), 0700);
  // The password stands in 5.cnf alone, so the run succeeds only if the loop met in 1.cnf does not
  // end the reading of the directory.
  for (int i = 1; i <= 5; ++i)
    write("conf.d/" + std::to_string(i) + ".cnf",
          "[client]\n" + std::string(i == 5 ? passwordLine() : "") + "!includedir " + home_ + "/conf.d\n");
  write(".my.cnf", "!includedir " + home_ + "/conf.d\n");
  // Killed after ten seconds, where reading every file again at every level takes minutes.
  auto run = kovrin::testing::runTool({"-driver=mysql", "-dsn=mysql://" + user_ + "@" + address_, "version"}, 10);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("option files include one another in a loop ('!includedir " + home_ + "/conf.d' in " + home_ +
                         "/conf.d/1.cnf at line "),
            std::string::npos)
      << run.err;
}

TEST_F(MysqlOptionFiles, MysqlPwdServesWhenNoFileHasAPassword) {
  // The test's own helper connections would read it too: set only around the opening.
  setenv("MYSQL_PWD", kPassword, 1);
  auto opened = kovrin::openDriver("mysql://" + user_ + "@" + address_, kovrin::testing::unstopped());
  // Written after the first opening, which must find no file. The right password is still in
  // MYSQL_PWD, so the second opening fails only if the file's wrong one is preferred.
  write(".my.cnf", "[client]\n" + passwordLine("wrong"));
  auto fileFirst = kovrin::openDriver("mysql://" + user_ + "@" + address_, kovrin::testing::unstopped());
  unsetenv("MYSQL_PWD");
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  EXPECT_EQ(currentUser(*opened.value), user_ + "@%");
  EXPECT_FALSE(fileFirst.ok()) << "a file's password comes before MYSQL_PWD";
}

TEST_F(MysqlOptionFiles, TheToolRunsWithThePasswordOnlyInTheFile) {
  write(".my.cnf", "[client]\n" + passwordLine());
  auto run = kovrin::testing::runTool({"-driver=mysql", "-dsn=mysql://" + user_ + "@" + address_, "up"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The status alone would not show that migrations ran; the version row, newest and not dirty,
  // does.
  EXPECT_EQ(driver_testing::versionRows(*db_), kovrin::testing::newest() + "/false");
}

}  // namespace
}  // namespace driver_testing
