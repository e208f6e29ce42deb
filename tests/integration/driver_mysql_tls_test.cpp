// TLS profiles of the MySQL connection string against a MariaDB server that accepts only
// TLS, with a CA made for it. The same server shows the connect attributes the tool's
// sessions carry.
#include <gtest/gtest.h>

#include <string>

#include "support/driver_fixture.h"
#include "support/server_url.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

// The server of the mysql_tls fixture set (scripts/servers.sh start mysql-tls): it accepts only
// TLS over TCP and plain connections on its socket, where the test's own administration goes.
// Certificates: ca (signs server and client), other-ca (signs nothing we use), garbage.pem.
class TlsServer {
 public:
  TlsServer()
      : tcp_(kovrin::testing::mysqlTestServer("KOVRIN_TEST_MYSQL_TLS_DSN")),
        certs_(kovrin::testing::requiredEnv("KOVRIN_TEST_MYSQL_TLS_CERTS")),
        db_(Dialect::mysql, "root@unix(" + kovrin::testing::requiredEnv("KOVRIN_TEST_MYSQL_TLS_SOCKET") + ")/") {
    db_.exec("CREATE USER IF NOT EXISTS certuser@127.0.0.1 REQUIRE X509; GRANT ALL ON `" + db_.name() +
             "`.* TO certuser@127.0.0.1");
  }
  std::string dsn(const std::string& user, const std::string& query) const {
    auto as = tcp_;
    as.user = user;
    return as.forDatabase(db_.name(), query);
  }
  std::string file(const std::string& name) const { return certs_ + "/" + name; }
  const ScratchDatabase& db() const { return db_; }

 private:
  kovrin::testing::MysqlServerDsn tcp_;
  std::string certs_;
  ScratchDatabase db_;
};

TEST(MysqlTlsProfile, ConnectsOnlyWithTheRightRootsAndClientCertificate) {
  TlsServer server;
  const std::string ca = "x-tls-ca=" + server.file("ca.pem");
  const std::string otherCa = "x-tls-ca=" + server.file("other-ca.pem");
  const std::string clientPair =
      "x-tls-cert=" + server.file("client.pem") + "&x-tls-key=" + server.file("client-key.pem");
  struct Case {
    std::string user;
    std::string query;
    bool opens;
    std::string failure;  // start of the failure text when it does not open
  } cases[] = {
      {"root", "", false, "failed to open database: "},  // plain connections are refused
      {"root", "tls=false", false, "failed to open database: "},
      {"root", "tls=kovrin&" + ca, true, ""},
      {"root", "tls=Kovrin-Two&x-tls-insecure-skip-verify=false&" + ca, true, ""},
      {"root", "tls=wrongroots&" + otherCa, false, "failed to open database: "},
      {"root", "tls=wrongroots-skip&x-tls-insecure-skip-verify=true&" + otherCa, true, ""},
      {"root", "tls=true", false, "failed to open database: "},  // the system's roots do not know this CA
      {"root", "tls=skip-verify", true, ""},
      {"root", "tls=SKIP-VERIFY&" + otherCa, true, ""},  // the x-tls- options are ignored then
      {"certuser", "tls=nocert&" + ca, false, "failed to open database: "},
      {"certuser", "tls=withcert&" + ca + "&" + clientPair, true, ""},
      {"root", "tls=garbage&x-tls-ca=" + server.file("garbage.pem"), false,
       "failed to open database: failed to append PEM"},
      {"root", "tls=half&" + ca + "&x-tls-cert=" + server.file("client.pem"), false,
       "failed to open database: To use TLS client authentication, both x-tls-cert and x-tls-key must not be empty"},
      {"root",
       "tls=mismatch&" + ca + "&x-tls-cert=" + server.file("client.pem") +
           "&x-tls-key=" + server.file("server-key.pem"),
       false, "failed to open database: tls: failed to load private key"},
      {"root", "tls=badword&" + ca + "&x-tls-insecure-skip-verify=maybe", false,
       "failed to open database: parsing \"maybe\" as a boolean: invalid syntax"},
      {"root", "tls=preferred&" + otherCa, true, ""},  // TLS when offered, unverified; x-tls- ignored
  };
  for (const auto& c : cases) {
    auto opened = kovrin::openDriver(server.dsn(c.user, c.query), kovrin::testing::unstopped());
    if (!c.opens) {
      ASSERT_FALSE(opened.ok()) << c.query;
      EXPECT_EQ(opened.error.text().rfind(c.failure, 0), 0u) << c.query << ": " << opened.error.text();
      continue;
    }
    ASSERT_TRUE(opened.ok()) << c.query << ": " << opened.error.text();
    // The session is encrypted, and usable.
    auto& d = opened.value;
    ASSERT_FALSE(
        d->runText("CREATE TABLE IF NOT EXISTS tls_probe (v varchar(64));\n"
                   "INSERT INTO tls_probe SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                   "WHERE VARIABLE_NAME = 'Ssl_version';"));
    ASSERT_FALSE(d->writeVersion(1, false));
    auto v = d->readVersion();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value.version, 1);
  }
  // Every session that opened was encrypted.
  int opened = 0;
  for (const auto& c : cases) opened += c.opens;
  EXPECT_EQ(server.db().scalar("SELECT CONCAT(COUNT(*), ' ', SUM(v LIKE 'TLS%')) FROM tls_probe"),
            std::to_string(opened) + " " + std::to_string(opened));

  // The tool's sessions name themselves.
  auto named = kovrin::openDriver(server.dsn("root", "tls=skip-verify"), kovrin::testing::unstopped());
  ASSERT_TRUE(named.ok());
  EXPECT_NE(server.db().scalar("SELECT COUNT(*) FROM performance_schema.session_connect_attrs "
                               "WHERE ATTR_NAME = 'program_name' AND ATTR_VALUE = 'kovrin-migrate'"),
            "0");
}

}  // namespace
}  // namespace driver_testing
