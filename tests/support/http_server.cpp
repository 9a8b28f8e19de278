/*
 * Serves the test HTTP server: an accept thread polls the loopback listening socket and gives each
 * connection a worker thread, which reads one request head, records it in seen_ and runs the
 * handler routed by its path. Routes, recorded requests and workers share mu_; every loop polls in
 * 50 ms steps and checks stop_, so the destructor ends them all soon after setting it.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace nx::test {

bool HttpServer::Conn::stopping() const { return server_->stop_; }

// Waits for write room in 50 ms polls so a stop is seen; a poll timeout loops again, and a send of
// zero or less ends with false, MSG_NOSIGNAL keeping SIGPIPE away when the peer has gone.
bool HttpServer::Conn::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stopping()) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

void HttpServer::Conn::hold() {
  char buf[256];
  while (!stopping()) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    if (recv(fd_, buf, sizeof buf, 0) <= 0) return;
  }
}

HttpServer::HttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0, as a{} leaves it, lets the kernel choose a free port, which getsockname reads
  // back into a.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("test http server: no socket");
  port_ = ntohs(a.sin_port);
  accept_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      // Finished workers are joined here, under mu_, before the new one is added.
      std::erase_if(threads_, [](Worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      threads_.push_back({std::thread([this, fd, done] {
                            serve(fd);
                            done->store(true);
                          }),
                          done});
    }
  });
}

HttpServer::~HttpServer() {
  // The accept thread is joined first, so no worker is added after the list is swapped out; the
  // workers then end through stop_.
  stop_ = true;
  accept_.join();
  std::vector<Worker> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& w : threads) w.thread.join();
  close(listen_fd_);
}

std::string HttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

std::vector<SeenRequest> HttpServer::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

HttpServer::Handler HttpServer::reply(int status, const std::string& body, const std::string& extra_headers) {
  // Shared, not copied: a handler is copied for every request, and a release's body is
  // megabytes that the tests ask for hundreds of times.
  auto shared = std::make_shared<const std::string>(body);
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n";
  return [shared, head](Conn& c) { c.send(head) && c.send(*shared); };
}

void HttpServer::serve(int fd) {
  // A reply's head and body go out as they are sent, never held for the other's ACK.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, std::size_t(n));
    if (!head.empty() && head[0] == 0x16) break;  // a TLS client hello
  }
  SeenRequest req;
  req.tls = !head.empty() && head[0] == 0x16;
  Handler handler;
  if (!req.tls && head.find("\r\n\r\n") != std::string::npos) {
    std::size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    // For "GET /a?b HTTP/1.1", sp1 is 3 and sp2 is 8, so path is "/a?b"; the route lookup below
    // drops the query, leaving "/a".
    if (sp1 != std::string::npos && sp2 > sp1) req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Header lines are taken until the empty line that ends the head, where next equals at.
    for (std::size_t at = eol + 2, next; (next = head.find("\r\n", at)) != std::string::npos && next > at;
         at = next + 2)
      req.headers.push_back(head.substr(at, next - at));
  }
  {
    std::lock_guard lock(mu_);
    if (!req.tls && !req.path.empty()) {
      std::string route = req.path.substr(0, req.path.find('?'));
      auto it = routes_.find(route);
      if (it != routes_.end()) handler = it->second;
    }
    // Every connection is recorded, TLS ones and those without a parsed path included.
    seen_.push_back(req);
  }
  Conn c(fd, this);
  // A routed request gets its handler and an unrouted one a 404; a TLS hello or an incomplete head
  // gets no answer.
  if (handler)
    handler(c);
  else if (!req.tls && !req.path.empty())
    reply(404, "not here")(c);
  close(fd);
}

}  // namespace nx::test
