// No failure shows a password from the connection string: neither the drivers'
// opening failures nor anything the tool prints.
#include <gtest/gtest.h>

#include "support/driver_fixture.h"
#include "support/server_url.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

constexpr const char* kPassword = "Pa55w0rdZq";

// The admin connection's address parts, to build strings with a password of our own.
struct Server {
  std::string pgHostPort;  // "127.0.0.1:56432"
  std::string myAddress;   // "tcp(127.0.0.1:56306)"
};

Server servers() {
  const auto my = kovrin::testing::mysqlTestServer();
  return {kovrin::testing::pgTestServer().hostPort(), my.protocol + "(" + my.address + ")"};
}

void expectNoSecret(const std::string& text, const std::string& what) {
  EXPECT_EQ(text.find(kPassword), std::string::npos) << what << "\n" << text;
  EXPECT_EQ(text.find("Pa55"), std::string::npos) << what << "\n" << text;
}

TEST(ConnectionSecrets, OpeningFailuresNeverShowThePassword) {
  const Server s = servers();
  const std::string pw = kPassword;
  const std::vector<std::string> urls = {
      "postgres://postgres:" + pw + "@127.0.0.1:1/db?sslmode=disable",
      "postgres://postgres:" + pw + " x@" + s.pgHostPort + "/db",
      "postgres://postgres:" + pw + "\"@" + s.pgHostPort + "/db",
      "postgres://postgres:" + pw + "%zz@" + s.pgHostPort + "/db",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + ":x/db",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + "/db#frag",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + "/db?no_such_param=1",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + "/db?sslmode=bogus",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + "/no_such_database_x?sslmode=disable",
      "postgres://postgres:" + pw + "@" + s.pgHostPort + "/db?x-statement-timeout=abc",
      "postgres:postgres:" + pw + "@" + s.pgHostPort + "/db",
      "mysql://root:" + pw + "@" + s.myAddress + "/db",
      "mysql://root:" + pw + "@tcp(127.0.0.1:1)/db",
      "mysql://root:" + pw + "@" + s.myAddress,
      "mysql://root:" + pw + "@udp(127.0.0.1:1)/db",
      "mysql://root:" + pw + "%zz@" + s.myAddress + "/db",
      "mysql://root:" + pw + "@" + s.myAddress + "/db?x-no-lock=yes",
      "mysql://root:" + pw + "@" + s.myAddress + "/db?tls=custom&x-tls-ca=/nonexistent",
      "mysql://root:" + pw + "@" + s.myAddress + "/db?timeout=forever",
      "mysql://root:" + pw + "@" + s.myAddress + "/db?a=%zz",
      "mysql://root:" + pw + "@" + s.myAddress + "/db?no_such_variable=1",
      "postgres://user:pass@host://" + pw,
      "postgres://postgres@" + s.pgHostPort + "/db?password=" + pw + "&sslmode=bogus",
      "postgres://host=127.0.0.1 user=postgres password=" + pw + " dbname=x",
      // sslpassword= is the TLS key's password: a secret like the password.
      "postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw + "#frag",
      "postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw + "%zz",
      "postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw + "&sslmode=bogus",
      "postgres://postgres@" + s.pgHostPort + "/db?SSLPASSWORD=" + pw,
  };
  for (const auto& url : urls) {
    auto opened = kovrin::openDriver(url, kovrin::testing::unstopped());
    ASSERT_FALSE(opened.ok()) << url;
    expectNoSecret(opened.error.text(), url);
  }
}

TEST(ConnectionSecrets, ToolOutputNeverShowsThePassword) {
  const Server s = servers();
  const std::string pw = kPassword;
  const std::vector<std::vector<std::string>> runs = {
      {"-dsn=postgres://postgres:" + pw + "@127.0.0.1:1/db", "version"},
      {"-dsn=postgres://postgres:" + pw + " x@" + s.pgHostPort + "/db", "version"},
      {"---dsn=postgres://postgres:" + pw + "@" + s.pgHostPort + "/db", "version"},
      {"---dsn=root:" + pw + "@" + s.myAddress + "/db", "version"},
      {"---dsn", "root:" + pw + "@" + s.myAddress + "/db"},
      {"-driver=mysql", "-dsn=root:" + pw + "@" + s.myAddress + "/db", "up"},
      {"-driver=mysql", "-dsn=root:" + pw + "@" + s.myAddress + "/db?x-no-lock=maybe", "up"},
      {"-driver=mysql", "-dsn=root:" + pw + "://@" + s.myAddress + "/db", "up"},
      {"-driver=nosuch", "-dsn=root:" + pw + "@" + s.myAddress + "/db", "up"},
      {"-dsn=host=127.0.0.1 user=postgres password=" + pw + " dbname=x", "version"},
      {"---dsn=postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw, "version"},
      {"-dsn=postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw + "#frag", "version"},
      {"-dsn=postgres://postgres@" + s.pgHostPort + "/db?sslpassword=" + pw + "%zz", "version"},
  };
  for (const auto& args : runs) {
    auto run = kovrin::testing::runTool(args, 60);
    EXPECT_NE(run.status, 0) << args[0];
    expectNoSecret(run.out + run.err, args[0] + " " + args[1]);
  }
}

}  // namespace
}  // namespace driver_testing
