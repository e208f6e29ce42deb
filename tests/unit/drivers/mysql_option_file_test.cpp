// Reading credentials out of MySQL client option files, on files written here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/mysql/my_option_file.h"

namespace {

using kovrin::mysql::readOptionFiles;

// Runs readOptionFiles on real files in a fresh temporary directory and compares the user,
// password, warnings and error text it returns. A test writes its files through write(), which
// returns the full path, then passes a list of paths to read in order and, as second argument, one
// file named explicitly. The two are held to different rules: a listed file that is missing or
// world-writable is passed over and the read still succeeds, while the same trouble with the named
// file fails the call.
class OptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place with
    // the name it created.
    char tmpl[] = "/tmp/kovrin-optfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string write(const std::string& name, const std::string& content, mode_t mode = 0600) {
    // The name may hold a subdirectory, as in "conf.d/10-a.cnf", but the test has to mkdir it
    // first: nothing here creates it, and a failed open goes unreported.
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is set and before anything reads it.
    std::ofstream(path) << content;
    // Set apart from creation because the umask trims the mode of a new file: under umask 022 a
    // file meant to be 0666 would end up 0644 and not count as world-writable.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(OptionFiles, TakesUserAndPasswordFromTheClientGroups) {
  // The contents are escaped twice: a\\sb\\\\c\\td is a\sb\\c\td in the file and must be read as
  // "a b\c", a tab, then "d". An unknown escape such as \q keeps its backslash.
  struct Case {
    const char* content;
    const char* user;      // nullptr: none found
    const char* password;  // nullptr: none found
  } cases[] = {
      {"[client]\nuser=app\npassword=s3cret\n", "app", "s3cret"},
      {"[client]\n  user = app  \n\tpassword\t=\ts3cret  # a comment\n", "app", "s3cret"},
      {"[client]\npassword=\"with # and spaces \"\n", nullptr, "with # and spaces "},
      {"[client]\npassword='single \"quoted\"'\n", nullptr, "single \"quoted\""},
      {"[client]\npassword=a\\sb\\\\c\\td\n", nullptr, "a b\\c\td"},
      {"[client]\npassword='it\\'s'\n", nullptr, "it's"},
      {"[client]\npassword=a\\\"b\\qc\n", nullptr, "a\"b\\qc"},
      {"[client]\npassword=x#y\n", nullptr, "x"},
      {"[client-mariadb]\npassword=m\n[client-server]\nuser=s\n", "s", "m"},
      {"# comment\n; comment\n[mysqld]\npassword=server\n[client]\npassword=client\n[mysqldump]\npassword=dump\n",
       nullptr, "client"},
      {"[client]\npassword\n", nullptr, nullptr},  // a bare password asks for a prompt
      {"[client]\npassword=\n", nullptr, ""},
      {"[client]\npassword=first\npassword=second\n", nullptr, "second"},
      {"[client]\nuser_name=x\nport=3307\nhost=elsewhere\n", nullptr, nullptr},
      {"password=outside any group\n", nullptr, nullptr},
      // Group names as the clients match them: any letter case, blanks before the ']' dropped.
      {"[CLIENT]\npassword=upper\n", nullptr, "upper"},
      {"[Client-MariaDB]\nuser=mixed\n", "mixed", nullptr},
      {"[client ]\npassword=trailing\n", nullptr, "trailing"},
      {"[ client]\npassword=leading\n", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same my.cnf, and opening it truncates it, so nothing carries over
    // from the case before.
    auto found = readOptionFiles({write("my.cnf", c.content)}, "");
    ASSERT_TRUE(found.ok()) << c.content;
    EXPECT_EQ(found.value.user.value_or("<none>"), c.user ? c.user : "<none>") << c.content;
    EXPECT_EQ(found.value.password.value_or("<none>"), c.password ? c.password : "<none>") << c.content;
  }
}

TEST_F(OptionFiles, LaterFilesWinAndIncludesAreFollowed) {
  const std::string system = write("system.cnf", "[client]\nuser=sys\npassword=sys\n");
  mkdir((dir_ + "/conf.d").c_str(), 0700);
  write("conf.d/10-a.cnf", "[client]\npassword=from-a\n");
  write("conf.d/20-b.cnf", "[client]\npassword=from-b\n");
  write("conf.d/30-c.txt", "[client]\npassword=not-a-cnf\n");
  const std::string home = write("home.cnf", "!includedir " + dir_ + "/conf.d\n[client]\nuser=home\n");
  // The user goes from sys to home. The password goes from sys to from-a to from-b, as the
  // directory's files are taken in name order and the .txt file is left out.
  auto found = readOptionFiles({system, dir_ + "/missing.cnf", home}, "");
  ASSERT_TRUE(found.ok()) << found.error.text();
  EXPECT_EQ(found.value.user.value_or("-"), "home");
  EXPECT_EQ(found.value.password.value_or("-"), "from-b");

  // The include is a relative path and the test never changes its working directory, so it has to
  // be resolved against the directory of named.cnf.
  const std::string named = write("named.cnf", "!include extra.cnf\n");
  write("extra.cnf", "[client]\npassword=named\n");
  auto withNamed = readOptionFiles({system, home}, named);
  ASSERT_TRUE(withNamed.ok()) << withNamed.error.text();
  // The list alone gives from-b, so this also shows that the named file is read after the list and
  // wins.
  EXPECT_EQ(withNamed.value.password.value_or("-"), "named");
}

TEST_F(OptionFiles, IgnoresWorldWritableFilesAndRefusesABadNamedFile) {
  const std::string open = write("open.cnf", "[client]\npassword=anyone\n", 0666);
  auto skipped = readOptionFiles({open}, "");
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped.value.password.has_value());
  EXPECT_EQ(skipped.value.warnings,
            (std::vector<std::string>{"option file " + open + " is world-writable and therefore ignored"}));
  // Named once however often it is met.
  const std::string twice = write("twice.cnf", "!include " + open + "\n!include " + open + "\n");
  // The open file is met three times, once in the list and twice through includes, yet one warning
  // is expected.
  auto once = readOptionFiles({open, twice}, "");
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once.value.warnings.size(), 1u);

  auto named = readOptionFiles({}, open);
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error.text(), "x-mysql-option-file: " + open + " is world-writable and therefore ignored");
  auto missing = readOptionFiles({}, dir_ + "/nope.cnf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.text(), "x-mysql-option-file: open " + dir_ + "/nope.cnf: no such file or directory");
}

// A directory whose files include the directory again: each file is read once, and the loop
// is named once, where reading every file again at every level takes time exponential in
// the depth.
TEST_F(OptionFiles, ASelfIncludingDirectoryIsReadOnceAndNamedOnce) {
  mkdir((dir_ + "/loop.d").c_str(), 0700);
  for (int i = 1; i <= 5; ++i)
    write("loop.d/f" + std::to_string(i) + ".cnf",
          "[client]\npassword=f" + std::to_string(i) + "\n!includedir " + dir_ + "/loop.d\n");
  const std::string top = write("top.cnf", "!includedir " + dir_ + "/loop.d\n");
  const auto started = std::chrono::steady_clock::now();
  // Five files that each reread the directory would mean 5^10, nearly ten million, reads at the
  // tenth level alone, hence the time limit.
  auto found = readOptionFiles({top}, "");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(found.ok()) << found.error.text();
  EXPECT_LT(took, std::chrono::seconds(1));
  // The loop is met in f1, yet f2 to f5 must still be read, with f5 last.
  EXPECT_EQ(found.value.password.value_or("-"), "f5");
  EXPECT_EQ(found.value.warnings,
            (std::vector<std::string>{"option files include one another in a loop ('!includedir " + dir_ +
                                      "/loop.d' in " + dir_ + "/loop.d/f1.cnf at line 3): each file is read once"}));
}

// The clients' limit: a file ten includes deep is read, its own include is not.
TEST_F(OptionFiles, IncludesStopAtTheClientsRecursionLimitWithAWarning) {
  // chain11.cnf has to exist: reading it would give u11, so u10 shows that the limit stopped the
  // chain and not a missing file.
  for (int i = 0; i <= 11; ++i)
    write("chain" + std::to_string(i) + ".cnf",
          "[client]\nuser=u" + std::to_string(i) + "\n!include " + dir_ + "/chain" + std::to_string(i + 1) + ".cnf\n");
  auto found = readOptionFiles({dir_ + "/chain0.cnf"}, "");
  ASSERT_TRUE(found.ok()) << found.error.text();
  EXPECT_EQ(found.value.user.value_or("-"), "u10");
  EXPECT_EQ(found.value.warnings, (std::vector<std::string>{"skipping '!include " + dir_ +
                                                            "/chain11.cnf' directive as maximum include recursion "
                                                            "level was reached in file " +
                                                            dir_ + "/chain10.cnf at line 3"}));
}

}  // namespace
