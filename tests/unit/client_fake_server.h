// A small scripted HTTP/1.1 server on 127.0.0.1 for client tests: answers
// come from a handler, every request is recorded. Keep-alive connections are
// served on their own threads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// Answers real socket connections from inside the test process. An acceptor thread starts one
// thread for each connection, and that thread loops: read a head and body, record the request, ask
// the handler for a reply, write it. The mutex guards the recorded requests, the handler and the
// list of threads, which the test and the server's threads share. Waits are cut into short slices
// with a look at the stop flag between them, so the destructor can join every thread even while
// clients hold connections open.
class FakeServer {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool has(const std::string& h) const { return headers.count(h) != 0; }
    // The lookup is exact, so h must be given in lower case. An absent header and an empty one
    // both give ""; has() tells them apart.
    std::string header(const std::string& h) const {
      auto it = headers.find(h);
      return it == headers.end() ? "" : it->second;
    }
  };
  struct Reply {
    Reply(int status = 200, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {},
          int delayMs = 0, bool truncate = false, bool close = false)
        : status(status), body(std::move(body)), headers(std::move(headers)), delayMs(delayMs),
          truncate(truncate), close(close) {}
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;        // wait before answering
    bool truncate = false;  // announce the full length, send half, close
    bool close = false;     // close without answering
    // Any value above 0 wins over both `body` and `truncate`, because serve() takes that branch
    // first.
    size_t fillBytes = 0;   // instead of `body`: this many "x" bytes, streamed
  };
  using Handler = std::function<Reply(const Seen&)>;

  FakeServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, so servers can run side by side; getsockname below
    // reads back which one it was.
    addr.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: the socket is already listening, so a client may connect as soon as the
    // constructor returns.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeServer() {
    stop_ = true;
    // The acceptor goes first, so that no connection thread can be added after the list is taken.
    acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The threads are joined without the lock, since serve() needs it to record a request and
      // would otherwise block the join.
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    ::close(listen_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void setHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
  }
  // Answers taken in order; once used up, the last one repeats.
  void script(std::vector<Reply> replies) {
    // The handler is copied for each request, so the list and the counter live behind shared
    // pointers; a counter held by value would start again at 0 in every copy. The list must hold
    // at least one reply.
    auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto next = std::make_shared<size_t>(0);
    setHandler([shared, next](const Seen&) {
      // With three replies the fourth request finds the counter at 3, and min(3, 2) picks the last
      // one again.
      size_t i = std::min(*next, shared->size() - 1);
      ++*next;
      return (*shared)[i];
    });
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // A timeout or an error goes back to the loop condition, so a stop is noticed within about
      // 50 ms.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval tv{0, 200000};  // lets a blocked send notice a stop
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::lock_guard<std::mutex> lock(mu_);
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until `want` bytes are buffered or the peer closes / we stop.
  bool fill(int fd, std::string& buf, size_t want) {
    char tmp[65536];
    while (buf.size() < want) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r <= 0) continue;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
  }

  // On success headEnd is the offset of the blank line, and buf may already hold body bytes or the
  // next request. False is also the usual end of a keep-alive connection, when the client closes
  // between requests.
  bool readHead(int fd, std::string& buf, size_t& headEnd) {
    char tmp[65536];
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r <= 0) continue;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
  }

  bool sendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
      // the whole test process.
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      // The send timeout set in acceptLoop() shows up as EAGAIN, and the same bytes are tried
      // again until the server stops.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !stop_) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    // Kept across requests, because bytes read past the end of one request belong to the next.
    std::string buf;
    while (!stop_) {
      size_t headEnd = 0;
      if (!readHead(fd, buf, headEnd)) break;
      Seen s;
      std::string head = buf.substr(0, headEnd);
      buf.erase(0, headEnd + 4);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      size_t sp1 = first.find(' ');
      size_t sp2 = first.find(' ', sp1 + 1);
      s.method = first.substr(0, sp1);
      // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target is the 2 characters from
      // offset 4.
      s.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t c = line.find(':');
        if (c != std::string::npos) {
          std::string name = line.substr(0, c);
          for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          std::string value = line.substr(c + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // A repeated header keeps its last value.
          s.headers[name] = value;
        }
        pos = e + 2;
      }
      size_t length = s.has("content-length") ? std::stoul(s.header("content-length")) : 0;
      // A request whose body breaks off ends here, before it is recorded, so seen() lists complete
      // requests.
      if (!fill(fd, buf, length)) break;
      s.body = buf.substr(0, length);
      buf.erase(0, length);

      Handler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(s);
        // Copied so that it runs without the lock. Connections may therefore call it at the same
        // time, and it must guard any state it changes.
        h = handler_;
      }
      Reply r = h ? h(s) : Reply(200, "{}");
      for (int waited = 0; waited < r.delayMs && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stop_ || r.close) break;
      // The full length is announced even for a truncated reply, which is how the client can tell
      // that bytes are missing.
      const size_t answerLength = r.fillBytes ? r.fillBytes : r.body.size();
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                        std::to_string(answerLength) + "\r\n";
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      out += "\r\n";
      if (r.fillBytes) {
        sendAll(fd, out);
        // Sent in pieces of 1 MiB, so a huge answer is not built in memory first.
        const std::string chunk(1 << 20, 'x');
        size_t sent = 0;
        while (sent < r.fillBytes && !stop_) {
          size_t n = std::min(chunk.size(), r.fillBytes - sent);
          if (!sendAll(fd, chunk.substr(0, n))) break;
          sent += n;
        }
        continue;
      }
      if (r.truncate) {
        out += r.body.substr(0, r.body.size() / 2);
        sendAll(fd, out);
        break;
      }
      out += r.body;
      sendAll(fd, out);
    }
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<Seen> seen_;
  Handler handler_;
};

}  // namespace testing_support
