// A TCP proxy between the tool and a test server that counts the statements the client sends
// and can stop the client exactly between two of them: statement n+1 is held back, unsent,
// while the server has finished statement n (the client sends the next one only after the
// answer to the last). The test then kills the client or cuts the connection.
//
// A statement is what the server logs as one: PostgreSQL, a simple query or one extended-protocol
// exchange up to its Sync; MySQL, one command packet (query, prepare, execute, close, ...).
// Plain TCP only; a client that asks for TLS is not understood.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

class WireProxy {
 public:
  static constexpr size_t kNever = std::numeric_limits<size_t>::max();

  // Listens on a free loopback port and forwards every connection to host:port.
  WireProxy(Dialect dialect, std::string host, int port);
  ~WireProxy();
  WireProxy(const WireProxy&) = delete;
  WireProxy& operator=(const WireProxy&) = delete;

  int port() const { return listenPort_; }

  // Forward n statements, then hold the next one back. kNever forwards everything.
  void holdAfter(size_t n);
  // Waits until a statement is held; false when the time ran out first.
  bool waitHeld(int timeoutSeconds);
  // Closes every connection on both sides; a held statement is never sent.
  void cut();
  // Closes, on both sides, each open connection whose statements so far (as statements()
  // names them) `which` picks; the others go on. Returns how many were closed.
  size_t cutConnections(const std::function<bool(const std::vector<std::string>&)>& which);
  // From now on nothing more is forwarded either way, and new connections are taken and never
  // answered: a server that hangs, as far as the client can tell.
  void silence();
  // New connections are refused from now on (the listening socket is shut); those that are
  // open go on.
  void refuseNew();

  size_t forwarded() const { return forwarded_.load(); }
  size_t connections() const { return connections_.load(); }
  // Every byte the client sent before its first statement (startup or handshake packets).
  std::string preamble() const;
  // The statements forwarded so far, each by its SQL text where the message carries one
  // (PostgreSQL: simple query, or the Parse of an exchange; MySQL: query or prepare), otherwise
  // "#" and the MySQL command byte.
  std::vector<std::string> statements() const;

 private:
  void acceptLoop();
  void pumpClient(int client, int server, size_t link);
  void pumpServer(int server, int client);
  bool forward(int to, const std::string& bytes);
  // Blocks while the proxy is silent, until the connections are cut; false then.
  bool passSilence();
  // Blocks while this statement must be held; false when the connection was cut meanwhile.
  bool admitStatement();

  Dialect dialect_;
  std::string host_;
  int serverPort_;
  int listenFd_ = -1;
  int listenPort_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  std::vector<int> sockets_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t holdAt_ = kNever;
  bool held_ = false;
  bool cut_ = false;
  bool silent_ = false;
  bool stopping_ = false;
  std::string preamble_;
  std::vector<std::string> statements_;
  // Each forwarded connection: its two sockets and its own statements.
  struct Link {
    int client, server;
    std::vector<std::string> statements;
    bool cut = false;
  };
  std::vector<Link> links_;
  std::atomic<size_t> forwarded_{0};
  std::atomic<size_t> connections_{0};
};

// The database's server address as host and port, from its connection string; false when the
// server is not reached over TCP.
bool serverAddress(const ScratchDatabase& db, std::string& host, int& port);
// The database's connection string (with `query`, as ScratchDatabase::dsn takes it) with the
// server address replaced by the proxy's.
std::string dsnThrough(const ScratchDatabase& db, const WireProxy& proxy, const std::string& query = "");

}  // namespace kovrin::testing
