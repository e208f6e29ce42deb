// A loopback TCP proxy that stands for a network link between a client and a database server:
// every chunk of bytes is delivered a fixed delay after it arrived, in each direction, and the
// client's flights are counted. A flight is what the client sends between two answers of the
// server, so the count is the number of round trips the client waited for (a pipeline of
// several statements sent at once is one flight).
//
//   kovrin_bench_link_proxy <listen port> <server host> <server port> <delay ms> <stats file>
//
// For every connection that ends, one line "flights <n>" is appended to the stats file. The
// proxy runs until it is killed; it listens on 127.0.0.1 only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

struct Link {
  int client = -1;
  int server = -1;
  std::deque<Chunk> toServer, toClient;
  bool clientClosed = false, serverClosed = false;
  bool lastFromClient = false;
  long flights = 0;
};

int listenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

int connectTo(const char* host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host, &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void noDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool writeAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <listen port> <server host> <server port> <delay ms> <stats file>\n", argv[0]);
    return 2;
  }
  const int listenPort = std::atoi(argv[1]);
  const char* serverHost = argv[2];
  const int serverPort = std::atoi(argv[3]);
  const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
  const std::string statsFile = argv[5];
  std::signal(SIGPIPE, SIG_IGN);

  int listener = listenOn(listenPort);
  std::list<Link> links;
  std::vector<char> buffer(1 << 16);

  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::vector<std::pair<Link*, bool>> owners{{nullptr, false}};  // (link, is client side)
    auto next = Clock::time_point::max();
    for (auto& l : links) {
      if (!l.clientClosed) fds.push_back({l.client, POLLIN, 0}), owners.push_back({&l, true});
      if (!l.serverClosed) fds.push_back({l.server, POLLIN, 0}), owners.push_back({&l, false});
      if (!l.toServer.empty() && l.toServer.front().due < next) next = l.toServer.front().due;
      if (!l.toClient.empty() && l.toClient.front().due < next) next = l.toClient.front().due;
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    poll(fds.data(), fds.size(), timeout);

    if (fds[0].revents & POLLIN) {
      int client = accept(listener, nullptr, nullptr);
      if (client >= 0) {
        int server = connectTo(serverHost, serverPort);
        if (server < 0) {
          close(client);
        } else {
          noDelay(client);
          noDelay(server);
          links.push_back(Link{client, server, {}, {}, false, false, false, 0});
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto [link, fromClient] = owners[i];
      ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n <= 0) {
        (fromClient ? link->clientClosed : link->serverClosed) = true;
        continue;
      }
      Chunk chunk{Clock::now() + delay, std::string(buffer.data(), static_cast<size_t>(n))};
      if (fromClient) {
        if (!link->lastFromClient) ++link->flights;
        link->lastFromClient = true;
        link->toServer.push_back(std::move(chunk));
      } else {
        link->lastFromClient = false;
        link->toClient.push_back(std::move(chunk));
      }
    }
    const auto now = Clock::now();
    for (auto it = links.begin(); it != links.end();) {
      Link& l = *it;
      while (!l.toServer.empty() && l.toServer.front().due <= now) {
        if (!writeAll(l.server, l.toServer.front().bytes)) l.serverClosed = true;
        l.toServer.pop_front();
      }
      while (!l.toClient.empty() && l.toClient.front().due <= now) {
        if (!writeAll(l.client, l.toClient.front().bytes)) l.clientClosed = true;
        l.toClient.pop_front();
      }
      // A side that closed ends the link once what it sent has been delivered.
      bool drained = (l.clientClosed && l.toServer.empty()) || (l.serverClosed && l.toClient.empty());
      if (drained) {
        close(l.client);
        close(l.server);
        if (FILE* f = std::fopen(statsFile.c_str(), "a")) {
          std::fprintf(f, "flights %ld\n", l.flights);
          std::fclose(f);
        }
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
}
