// TLS profiles of the MySQL connection string against a MariaDB server of the
// test's own that accepts only TLS, with a CA made here. The same server shows the
// connect attributes the tool's sessions carry.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/driver_fixture.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

std::string shell(const std::string& script) {
  std::string out;
  FILE* p = popen(("bash -c '" + script + "' 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  if (status != 0) throw std::runtime_error("command failed: " + script + "\n" + out);
  return out;
}

unsigned freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Certificates: ca (signs server and client), other-ca (signs nothing we use).
// The server keeps its temporary files to itself: a starting server clears its tmpdir,
// which must not be the one other servers on this machine use.
class TlsServer {
 public:
  TlsServer() {
    char tmpl[] = "/tmp/kovrin-tls-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    port_ = freePort();
    shell("set -e; cd " + dir_ +
          "; subj() { echo \"/CN=$1\"; }"
          "; openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout ca-key.pem -out ca.pem -subj /CN=kovrin-test-ca"
          "; openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout other-ca-key.pem -out other-ca.pem -subj "
          "/CN=other-ca"
          "; printf \"subjectAltName=IP:127.0.0.1,DNS:localhost\\n\" > san.ext"
          "; openssl req -newkey rsa:2048 -nodes -keyout server-key.pem -out server.csr -subj /CN=127.0.0.1"
          "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -extfile san.ext "
          "-out server.pem"
          "; openssl req -newkey rsa:2048 -nodes -keyout client-key.pem -out client.csr -subj /CN=kovrin-client"
          "; openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 -out client.pem"
          "; echo not a certificate > garbage.pem"
          "; mkdir data tmp; mariadb-install-db --no-defaults --datadir=" +
          dir_ + "/data --tmpdir=" + dir_ +
          "/tmp --user=$(id -un)"
          " --auth-root-authentication-method=normal --skip-test-db > install.log 2>&1"
          "; (setsid mariadbd --no-defaults --datadir=" +
          dir_ + "/data --socket=" + dir_ + "/my.sock --port=" + std::to_string(port_) +
          " --bind-address=127.0.0.1 --pid-file=" + dir_ + "/my.pid --log-error=" + dir_ + "/my.log --tmpdir=" + dir_ +
          "/tmp --user=$(id -un) --skip-name-resolve --innodb-buffer-pool-size=32M --require-secure-transport=ON "
          "--performance-schema=ON"
          " --ssl-ca=" +
          dir_ + "/ca.pem --ssl-cert=" + dir_ + "/server.pem --ssl-key=" + dir_ +
          "/server-key.pem </dev/null >/dev/null 2>&1 &)"
          "; for i in $(seq 1 120); do mariadb-admin --no-defaults -uroot --socket=" +
          dir_ +
          "/my.sock ping >/dev/null 2>&1 && break; sleep 0.5; done"
          "; mariadb --no-defaults -uroot --socket=" +
          dir_ +
          "/my.sock -e \"CREATE DATABASE app;"
          " CREATE USER certuser@127.0.0.1 REQUIRE X509; GRANT ALL ON app.* TO certuser@127.0.0.1;\"");
  }
  ~TlsServer() {
    std::ifstream pid(dir_ + "/my.pid");
    long n = 0;
    if (pid >> n && n > 0) {
      kill(static_cast<pid_t>(n), SIGTERM);
      for (int i = 0; i < 100 && kill(static_cast<pid_t>(n), 0) == 0; ++i) usleep(100000);
    }
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dsn(const std::string& user, const std::string& query) const {
    return "mysql://" + user + "@tcp(127.0.0.1:" + std::to_string(port_) + ")/app?" + query;
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  unsigned port_ = 0;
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
  auto seen = shell("mariadb --no-defaults -uroot --socket=" + server.file("my.sock") +
                    " -N -e \"SELECT CONCAT(COUNT(*), \\\" \\\", SUM(v LIKE \\\"TLS%\\\")) FROM app.tls_probe\"");
  EXPECT_EQ(seen, std::to_string(opened) + " " + std::to_string(opened) + "\n");

  // The tool's sessions name themselves.
  auto named = kovrin::openDriver(server.dsn("root", "tls=skip-verify"), kovrin::testing::unstopped());
  ASSERT_TRUE(named.ok());
  auto program = shell("mariadb --no-defaults -uroot --socket=" + server.file("my.sock") +
                       " -N -e \"SELECT COUNT(*) FROM performance_schema.session_connect_attrs"
                       " WHERE ATTR_NAME = \\\"program_name\\\" AND ATTR_VALUE = \\\"kovrin-migrate\\\"\"");
  EXPECT_NE(program, "0\n");
}

}  // namespace
}  // namespace driver_testing
