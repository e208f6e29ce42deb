// The application beside a migration run, for the stall table of bench/run.sh: a reader sends a
// plain query on a table every few milliseconds and keeps the longest it waited, while a report
// holds a read on the same table in an open transaction for <hold> ms out of every <hold + gap>.
// A table that does not exist yet is looked for again. Runs until its standard input closes,
// then prints "longest_ms <n> queries <n> holds <n>".
//   kovrin_bench_stall postgres <conninfo> <table> <hold ms> <gap ms>
//   kovrin_bench_stall mysql <host> <port> <user> <password> <database> <table> <hold ms> <gap ms>
#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<bool> done{false};

// One session of either client: run a statement, true when the server accepted it.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool run(const std::string& sql) = 0;
};

class PgSession : public Session {
 public:
  explicit PgSession(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str()), &PQfinish) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      std::fprintf(stderr, "connect: %s", PQerrorMessage(conn_.get()));
      std::exit(1);
    }
  }
  bool run(const std::string& sql) override {
    PGresult* r = PQexec(conn_.get(), sql.c_str());
    const auto status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  }

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

class MySession : public Session {
 public:
  MySession(const char* host, unsigned port, const char* user, const char* password, const char* db)
      : conn_(mysql_init(nullptr), &mysql_close) {
    if (!mysql_real_connect(conn_.get(), host, user, *password ? password : nullptr, db, port, nullptr, 0)) {
      std::fprintf(stderr, "connect: %s\n", mysql_error(conn_.get()));
      std::exit(1);
    }
  }
  bool run(const std::string& sql) override {
    const bool ok = mysql_query(conn_.get(), sql.c_str()) == 0;
    if (MYSQL_RES* r = mysql_store_result(conn_.get())) mysql_free_result(r);
    return ok;
  }

 private:
  std::unique_ptr<MYSQL, decltype(&mysql_close)> conn_;
};

void sleepUnlessDone(milliseconds ms) {
  const auto until = Clock::now() + ms;
  while (!done && Clock::now() < until) std::this_thread::sleep_for(std::min(ms, milliseconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  const bool pg = argc == 6 && std::string(argv[1]) == "postgres";
  if (!pg && !(argc == 10 && std::string(argv[1]) == "mysql")) {
    std::fprintf(stderr, "usage: see the head of bench/stall_reader.cpp\n");
    return 2;
  }
  const std::string table = argv[pg ? 3 : 7];
  const milliseconds hold(std::atoi(argv[pg ? 4 : 8])), gap(std::atoi(argv[pg ? 5 : 9]));
  const std::function<std::unique_ptr<Session>()> open = [&]() -> std::unique_ptr<Session> {
    if (pg) return std::make_unique<PgSession>(argv[2]);
    return std::make_unique<MySession>(argv[2], static_cast<unsigned>(std::atoi(argv[3])), argv[4], argv[5], argv[6]);
  };
  auto reader = open();
  auto report = open();

  long longest = 0, queries = 0, holds = 0;
  std::thread reading([&] {
    while (!done) {
      const auto started = Clock::now();
      const bool answered = reader->run("SELECT 1 FROM " + table + " LIMIT 1");
      const long took = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
      longest = std::max(longest, took);
      queries += answered ? 1 : 0;
      sleepUnlessDone(answered ? milliseconds(5) : milliseconds(20));
    }
  });
  std::thread reporting([&] {
    while (!done) {
      report->run(pg ? "BEGIN" : "START TRANSACTION");
      const bool read = report->run("SELECT count(*) FROM " + table);
      if (read) {
        ++holds;
        sleepUnlessDone(hold);
      }
      report->run(pg ? "ROLLBACK" : "COMMIT");
      sleepUnlessDone(read ? gap : milliseconds(20));
    }
  });
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  done = true;
  reading.join();
  reporting.join();
  std::printf("longest_ms %ld queries %ld holds %ld\n", longest, queries, holds);
  return 0;
}
