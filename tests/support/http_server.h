// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection, one
// request per connection, answers chosen by path.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nx::test {

struct SeenRequest {
  std::string path;
  std::vector<std::string> headers;  // "Name: value" as sent
  bool tls = false;                  // the connection began with a TLS handshake instead
};

class HttpServer {
 public:
  // One accepted connection, for a handler to answer.
  class Conn {
   public:
    // False once the client has gone or the server stops.
    bool send(const std::string& bytes);
    // Waits until the client closes its end or the server stops.
    void hold();
    bool stopping() const;

   private:
    friend class HttpServer;
    Conn(int fd, const HttpServer* server) : fd_(fd), server_(server) {}
    int fd_;
    const HttpServer* server_;
  };
  using Handler = std::function<void(Conn&)>;

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  void on(const std::string& path, Handler handler);
  std::vector<SeenRequest> requests();

  // A complete answer with a Content-Length.
  static Handler reply(int status, const std::string& body, const std::string& extra_headers = "");

 private:
  void serve(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<SeenRequest> seen_;
  // Connections' threads; those that ended are joined at the next accept, so a test of
  // thousands of requests keeps no stacks (and no mappings a fork copies) behind.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> threads_;
  std::thread accept_;
};

}  // namespace nx::test
