// Two runs on one PostgreSQL database exclude each other whatever form their connection
// strings name the database in: the URL path, the path percent-encoded, a dbname parameter,
// PGDATABASE, a service of a service file, or a keyword/value string. The first lock's key follows the connection
// string (a path keeps its '/'); the second, from the database's own name, is shared by all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/server_url.h"

namespace reliability {
namespace {

// Starts the tool as separate processes on one scratch database and watches the server's blocked
// sessions to see who waits for whom. `forms()` maps a form's name to a function that turns the
// database and its service file into an Invocation, which `start()` launches. The parameterized
// test fixes the first run's form and loops over the second's, 36 pairs in total, reusing one
// database per first form; the last test launches twelve runs together and checks the recorded
// version writes.
constexpr double kBlockSeconds = 30;

struct Invocation {
  std::string dsn;
  std::vector<std::string> environment;
};

// The admin URL's scheme, user, host and port, and its parameters.
struct Server {
  std::string head;
  std::string query;
  std::string host;
  std::string port;
  std::string user;
};

Server server() {
  const auto u = kovrin::testing::pgTestServer();
  return {u.head(), u.query, u.host, u.port, u.user};
}

std::string withQuery(const std::string& base, const std::string& query) {
  return query.empty() ? base : base + "?" + query;
}

// Encodes letters and digits too, which need no escaping, so no byte of the name stands in the URL
// as itself: `ab` becomes `%61%62`. The unsigned char matters, since a negative char would print
// as eight hex digits and be cut off by the four-byte buffer.
std::string percentEncodedEveryByte(const std::string& text) {
  std::string out;
  char buf[4];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}

// A service file of its own for each database, removed with the object.
class ServiceFile {
 public:
  explicit ServiceFile(const ScratchDatabase& db) : path_("/tmp/" + db.name() + ".pg_service.conf") {
    const Server s = server();
    std::ofstream out(path_);
    out << "[kovrin_forms]\nhost=" << s.host << "\nport=" << s.port << "\ndbname=" << db.name() << "\n";
    if (!s.user.empty()) out << "user=" << s.user << "\n";
    out << "sslmode=disable\n";
  }
  ~ServiceFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using FormOf = std::function<Invocation(const ScratchDatabase&, const ServiceFile&)>;

const std::map<std::string, FormOf>& forms() {
  static const std::map<std::string, FormOf> all = {
      {"path",
       [](const ScratchDatabase& db, const ServiceFile&) {
         const Server s = server();
         return Invocation{withQuery(s.head + "/" + db.name(), s.query), {}};
       }},
      {"encoded",
       [](const ScratchDatabase& db, const ServiceFile&) {
         const Server s = server();
         return Invocation{withQuery(s.head + "/" + percentEncodedEveryByte(db.name()), s.query), {}};
       }},
      {"dbname",
       [](const ScratchDatabase& db, const ServiceFile&) {
         const Server s = server();
         return Invocation{withQuery(s.head, "dbname=" + db.name() + (s.query.empty() ? "" : "&" + s.query)), {}};
       }},
      {"pgdatabase",
       [](const ScratchDatabase& db, const ServiceFile&) {
         const Server s = server();
         return Invocation{withQuery(s.head, s.query), {"PGDATABASE=" + db.name()}};
       }},
      {"service",
       [](const ScratchDatabase&, const ServiceFile& file) {
         return Invocation{"postgres://?service=kovrin_forms", {"PGSERVICEFILE=" + file.path()}};
       }},
      {"keyword_value",
       [](const ScratchDatabase& db, const ServiceFile&) {
         const Server s = server();
         std::string parameters = s.query;
         // Turns `a=1&b=2` into `a=1 b=2`, since keyword/value strings separate with spaces; an
         // empty query just leaves a trailing space.
         std::replace(parameters.begin(), parameters.end(), '&', ' ');
         return Invocation{"host=" + s.host + " port=" + s.port + " dbname=" + db.name() +
                               (s.user.empty() ? "" : " user=" + s.user) + " " + parameters,
                           {}};
       }},
  };
  return all;
}

std::unique_ptr<ToolProcess> start(const Invocation& how, const std::vector<std::string>& command) {
  std::vector<std::string> args = {"-driver=postgres", "-dsn=" + how.dsn};
  args.insert(args.end(), command.begin(), command.end());
  return std::make_unique<ToolProcess>(args, how.environment);
}

class LockForms : public ::testing::TestWithParam<std::string> {};

// The first run holds the lock inside step 2131, which alters `servers` (locked here); the second,
// `force 2130` in another form, must wait until the first has finished, then proceed.
TEST_P(LockForms, ASecondRunInAnyFormWaitsForTheFirst) {
  auto db = migratedDatabase(Dialect::postgres);
  ServiceFile file(*db);
  // Each pass of the loop needs version 2130 at its start: this sets it for the first, and the
  // second run's `force 2130` restores it for the next. Step 2131 therefore has to succeed again
  // on a schema that already has it.
  ASSERT_EQ(db->migrate({"force", "2130"}).status, 0);
  const Invocation first = forms().at(GetParam())(*db, file);
  for (const auto& [secondName, secondForm] : forms()) {
    SCOPED_TRACE(GetParam() + " then " + secondName);
    HeldConnection holder(*db);
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE \"servers\" IN ACCESS EXCLUSIVE MODE");
    // Started after the table lock is held, or step 2131 could finish before the second run
    // begins.
    auto up = start(first, {"up"});
    // The predicate also ends when the process exits, so a failed run is reported at once instead
    // of after 30 seconds; the assertion that follows tells the two cases apart.
    ASSERT_TRUE(
        eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !up->running(); }));
    ASSERT_TRUE(up->running()) << up->wait(5).err;
    auto force = start(secondForm(*db, file), {"force", "2130"});
    EXPECT_TRUE(
        eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::toolLock).empty() || !force->running(); }));
    EXPECT_TRUE(force->running()) << "the second run did not wait: " << force->wait(5).err;
    // Still the first run's dirty mark: had `force` got through, the row would read 2130/false.
    EXPECT_EQ(versionRow(*db), "2131/true");
    // Releases the table lock. Step 2131 cannot go on before this, so both waits have to come
    // after it.
    holder.exec("COMMIT");
    ToolRun upEnd = up->wait(60);
    EXPECT_EQ(upEnd.status, 0) << upEnd.err;
    ToolRun forceEnd = force->wait(60);
    EXPECT_EQ(forceEnd.status, 0) << forceEnd.err;
    EXPECT_EQ(versionRow(*db), "2130/false");
  }
}

// The values must be keys of `forms()`, whose `at()` throws on an unknown one. A form added to the
// map is tried as the second run by itself, but as the first only once it is listed here. They
// also become test name suffixes, hence `keyword_value` with an underscore.
INSTANTIATE_TEST_SUITE_P(FirstRun, LockForms,
                         ::testing::Values("path", "encoded", "dbname", "pgdatabase", "service", "keyword_value"),
                         [](const auto& info) { return info.param; });

TEST(LockFormsConcurrent, UpRunsMixingFormsApplyEachVersionOnce) {
  ScratchDatabase db(Dialect::postgres);
  ServiceFile file(db);
  recordVersionWrites(db);
  std::vector<std::unique_ptr<ToolProcess>> runs;
  for (int round = 0; round < 2; ++round)
    for (const auto& [name, form] : forms()) runs.push_back(start(form(db, file), {"up"}));
  for (auto& run : runs) {
    ToolRun end = run->wait(240);
    const std::string err = withoutLogPrefix(end.err);
    // Twelve runs queue for one lock, so a late one may give up; exit 1 is accepted only with the
    // lock timeout message.
    EXPECT_TRUE(end.status == 0 || (end.status == 1 && isLockTimeout(err, "up"))) << end.status << "\n" << end.err;
    if (end.status == 0) {
      EXPECT_EQ(end.out, versionReport(kovrin::testing::newestVersion(), false));
    }
  }
  auto writes = takeVersionWrites(db);
  EXPECT_TRUE(stepsNeverOverlap(writes));
  EXPECT_EQ(describe(writes), describe(eachVersionOnce())) << "every version dirty then clean, once, in order";
  EXPECT_EQ(versionRow(db), kovrin::testing::newest() + "/false");
}

}  // namespace
}  // namespace reliability
