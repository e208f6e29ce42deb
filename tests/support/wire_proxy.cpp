#include "support/wire_proxy.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/server_url.h"

namespace kovrin::testing {

namespace {

uint32_t bigEndian32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint32_t(uint8_t(b[at + 3]));
}

int connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Reads what is there (at least one byte); false at end of stream or on an error.
bool readSome(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got > 0) {
      into.append(buf, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

std::string cString(const std::string& b, size_t at) {
  if (at >= b.size()) return "";
  return std::string(b.c_str() + at);
}

// The SQL text that starts a statement, as far as the message carries one.
std::string labelOf(Dialect dialect, const std::string& message) {
  if (dialect == Dialect::postgres) {
    if (message[0] == 'Q') return cString(message, 5);
    if (message[0] == 'P') {
      std::string name = cString(message, 5);
      return cString(message, 5 + name.size() + 1);
    }
    return std::string("#") + message[0];
  }
  uint8_t command = uint8_t(message[4]);
  if (command == 0x03 || command == 0x16) return message.substr(5);
  return "#" + std::to_string(command);
}

// A PostgreSQL statement inside a pipeline is executed as it arrives, but its answer waits for
// the pipeline's end: the server may still be working on it when the proxy holds the next one.
// Waits (bounded) until the backend behind `serverSocket` has run `statement` and waits for
// more input, so that a stop between two pipelined statements is as exact as between two
// exchanges.
void waitUntilServerRan(int serverSocket, const std::string& statement) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(serverSocket, reinterpret_cast<sockaddr*>(&local), &len) != 0) return;
  const char* admin = std::getenv("KOVRIN_TEST_PG_URL");
  if (!admin) return;
  std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(admin), &PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return;
  const std::string port = std::to_string(ntohs(local.sin_port));
  const char* params[] = {port.c_str()};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(c.get(), "SELECT query, wait_event FROM pg_stat_activity WHERE client_port = $1::int", 1, nullptr,
                     params, nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) == 0) return;  // gone already
    if (statement == PQgetvalue(r.get(), 0, 0) && std::string(PQgetvalue(r.get(), 0, 1)) == "ClientRead") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool serverAddress(const ScratchDatabase& db, std::string& host, int& port) {
  if (db.dialect() == Dialect::postgres) {
    const auto u = parsePgUrl(db.dsn());
    host = u.host;
    port = std::stoi(u.port);
    return true;
  }
  const auto d = parseMysqlDsn(db.mysqlServer());
  if (d.protocol != "tcp") return false;
  host = d.host();
  port = static_cast<int>(d.port());
  return true;
}

std::string dsnThrough(const ScratchDatabase& db, const WireProxy& proxy, const std::string& query) {
  std::string host;
  int port = 0;
  if (!serverAddress(db, host, port)) throw std::runtime_error("the test server is not reached over TCP");
  std::string dsn = db.dsn(query);
  const std::string from = host + ":" + std::to_string(port);
  return dsn.replace(dsn.find(from), from.size(), "127.0.0.1:" + std::to_string(proxy.port()));
}

WireProxy::WireProxy(Dialect dialect, std::string host, int port)
    : dialect_(dialect), host_(std::move(host)), serverPort_(port) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("proxy: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 8) != 0)
    throw std::runtime_error(std::string("proxy: bind/listen failed: ") + strerror(errno));
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  listenPort_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

WireProxy::~WireProxy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cut();
  shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  close(listenFd_);
  for (auto& t : pumps_) t.join();
  for (int fd : sockets_) close(fd);
}

void WireProxy::holdAfter(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdAt_ = n;
  held_ = false;
  changed_.notify_all();
}

bool WireProxy::waitHeld(int timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [this] { return held_; });
}

void WireProxy::cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_ = true;
  for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  changed_.notify_all();
}

size_t WireProxy::cutConnections(const std::function<bool(const std::vector<std::string>&)>& which) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t closed = 0;
  for (Link& link : links_) {
    if (link.cut || !which(link.statements)) continue;
    link.cut = true;
    shutdown(link.client, SHUT_RDWR);
    shutdown(link.server, SHUT_RDWR);
    ++closed;
  }
  return closed;
}

void WireProxy::silence() {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = true;
  changed_.notify_all();
}

void WireProxy::refuseNew() { shutdown(listenFd_, SHUT_RDWR); }

bool WireProxy::passSilence() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return cut_ || !silent_; });
  return !cut_;
}

std::vector<std::string> WireProxy::statements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statements_;
}

std::string WireProxy::preamble() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preamble_;
}

void WireProxy::acceptLoop() {
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    int n = poll(&p, 1, 200);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (n <= 0) continue;
    int client = accept(listenFd_, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    {
      // A silent server takes the connection and never answers.
      std::lock_guard<std::mutex> lock(mutex_);
      if (silent_) {
        ++connections_;
        sockets_.push_back(client);
        continue;
      }
    }
    int server = connectTo(host_, serverPort_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (server < 0 || cut_) {
      close(client);
      if (server >= 0) close(server);
      continue;
    }
    ++connections_;
    sockets_.push_back(client);
    sockets_.push_back(server);
    const size_t link = links_.size();
    links_.push_back({client, server, {}, false});
    pumps_.emplace_back([this, client, server, link] { pumpClient(client, server, link); });
    pumps_.emplace_back([this, client, server] { pumpServer(server, client); });
  }
}

bool WireProxy::forward(int to, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool WireProxy::admitStatement() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (forwarded_.load() == holdAt_) {
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return cut_ || holdAt_ != forwarded_.load(); });
    held_ = false;
  }
  return !cut_;
}

void WireProxy::pumpServer(int server, int client) {
  std::string buf;
  while (readSome(server, buf)) {
    if (!passSilence() || !forward(client, buf)) break;
    buf.clear();
  }
  shutdown(client, SHUT_RDWR);
}

// Splits the client's stream into messages, and forwards each; a message that starts a
// statement waits in admitStatement first.
void WireProxy::pumpClient(int client, int server, size_t link) {
  std::string buf;
  bool startup = true;       // PostgreSQL: untyped startup packets still to come
  bool inStatement = false;  // PostgreSQL: inside an extended-protocol exchange
  bool greeted = false;      // MySQL: the handshake response has gone
  auto done = [&] {
    shutdown(server, SHUT_RDWR);
    shutdown(client, SHUT_RDWR);
  };
  for (;;) {
    // Take one complete message off the front of buf, reading more as needed.
    size_t size = 0;
    bool startsStatement = false, endsStatement = false;
    bool nextInPipeline = false;  // PostgreSQL: a Parse that follows a statement not yet synced
    for (;;) {
      if (dialect_ == Dialect::postgres) {
        if (startup && buf.size() >= 4) {
          size = bigEndian32(buf, 0);
          if (buf.size() >= size && size >= 8) {
            uint32_t code = bigEndian32(buf, 4);
            // SSL and GSS encryption requests are answered with one byte and a startup follows.
            if (code != 80877103 && code != 80877104) startup = false;
            break;
          }
        } else if (!startup && buf.size() >= 5) {
          size = 1 + bigEndian32(buf, 1);
          if (buf.size() >= size) {
            char type = buf[0];
            bool statementPart = std::strchr("QPBDECHFS", type) != nullptr;
            nextInPipeline = type == 'P' && inStatement;
            startsStatement = statementPart && (!inStatement || nextInPipeline);
            endsStatement = type == 'Q' || type == 'S';
            inStatement = statementPart && !endsStatement;
            break;
          }
        }
      } else if (buf.size() >= 4) {
        size = 4 + (uint32_t(uint8_t(buf[0])) | (uint32_t(uint8_t(buf[1])) << 8) | (uint32_t(uint8_t(buf[2])) << 16));
        if (buf.size() >= size) {
          uint8_t sequence = uint8_t(buf[3]);
          // Commands open a new exchange with sequence number 0; COM_QUIT (1) is no statement.
          startsStatement = greeted && sequence == 0 && size > 4 && uint8_t(buf[4]) != 1;
          endsStatement = startsStatement;
          if (sequence != 0) greeted = true;
          break;
        }
      }
      if (!readSome(client, buf)) return done();
    }
    std::string message = buf.substr(0, size);
    buf.erase(0, size);
    if (nextInPipeline) {
      // The statement before this one has gone whole; make sure the server has run it before
      // this one may be held back.
      std::string previous;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = statements_.empty() ? "" : statements_.back();
      }
      ++forwarded_;
      if (forwarded_.load() == holdAt_) waitUntilServerRan(server, previous);
    }
    if (!passSilence()) return done();
    if (startsStatement && !admitStatement()) return done();
    if (startsStatement) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (links_[link].cut) return done();
      statements_.push_back(labelOf(dialect_, message));
      links_[link].statements.push_back(statements_.back());
    }
    if (forwarded_.load() == 0 && !startsStatement && !inStatement) {
      std::lock_guard<std::mutex> lock(mutex_);
      preamble_ += message;
    }
    if (!forward(server, message)) return done();
    if (endsStatement) ++forwarded_;
  }
}

}  // namespace kovrin::testing
