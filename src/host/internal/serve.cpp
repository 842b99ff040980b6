// Serving the provider as a plug-in process: handshake with the launcher,
// the listener, automatic mutual TLS, companion services and shutdown.
#include "host/serve.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "host/internal/grpc_service.h"
#include "host/text.h"
#include "runtime/log.h"
#include "host/internal/tls.h"
#include "plugin.grpc.pb.h"

namespace host {

namespace {

constexpr const char* kCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
constexpr const char* kCookieValue = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
constexpr const char* kNotAPluginText =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";
constexpr int kProtocolVersion = 6;
constexpr int kMaxMessageBytes = 256 << 20;
// Terraform kills the process 2 s after asking it to shut down.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
constexpr auto kShutdownDeadline = std::chrono::milliseconds(1500);

bool writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string envOr(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Decimal integer with an optional sign, nothing else.
bool parseVersion(std::string_view s, long& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    if (v > 100000000) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = neg ? -v : v;
  return true;
}

// Picks protocol 6 from the launcher's offer. Unset or empty: 6.
bool negotiateVersion(std::string& err) {
  const char* offered = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  if (!offered || !*offered) return true;
  std::string_view rest(offered);
  bool found = false;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    long v = 0;
    if (!parseVersion(item, v)) {
      writeFd(STDERR_FILENO, "server sent invalid plugin version " + launcherQuote(item) + "\n");
    } else if (v == kProtocolVersion) {
      found = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!found) {
    err = "incompatible plugin protocol versions: the launcher offers " + launcherQuote(offered) +
          ", this provider speaks version 6";
    return false;
  }
  return true;
}

// Resolves a group name or numeric ID.
bool lookupGroup(const std::string& name, gid_t& gid, std::string& err) {
  long numeric = 0;
  if (parseVersion(name, numeric) && name[0] != '+' && name[0] != '-') {
    gid = static_cast<gid_t>(numeric);
    return true;
  }
  std::vector<char> buf(16384);
  group g{};
  group* result = nullptr;
  int rc = getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &result);
  if (rc != 0 || !result) {
    err = "unknown group " + launcherQuote(name) + " in PLUGIN_UNIX_SOCKET_GROUP";
    return false;
  }
  gid = result->gr_gid;
  return true;
}

// Set once shutdown is asked for (Shutdown RPC, SIGTERM, or SIGINT in debug
// mode). The serving thread waits for it in sigwait, so no thread of its own
// watches the signals: a request from another thread wakes it with SIGTERM,
// which every thread keeps blocked.
class ShutdownLatch {
 public:
  ShutdownLatch() : waiter_(pthread_self()) {}
  void request() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (requested_) return;
      requested_ = true;
    }
    cv_.notify_all();
    if (!pthread_equal(pthread_self(), waiter_)) pthread_kill(waiter_, SIGTERM);
  }
  bool requested() {
    std::lock_guard<std::mutex> lock(mu_);
    return requested_;
  }
  // On the constructing thread: returns once shutdown is requested or one of
  // the signals in `signals` arrives.
  void wait(const sigset_t& signals) {
    while (!requested()) {
      int sig = 0;
      if (sigwait(&signals, &sig) == 0) request();
    }
  }
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [this] { return requested_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  pthread_t waiter_;
};

class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(ShutdownLatch& latch) : latch_(latch) {}
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override {
    latch_.request();
    return grpc::Status::OK;
  }

 private:
  ShutdownLatch& latch_;
};

// Keeps the stream open and silent: nothing is ever written to the swapped
// stdout/stderr. Ends at shutdown or when the client goes away.
class StdioService final : public plugin::GRPCStdio::Service {
 public:
  explicit StdioService(ShutdownLatch& latch) : latch_(latch) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<plugin::StdioData>*) override {
    while (!ctx->IsCancelled()) {
      if (latch_.waitFor(std::chrono::milliseconds(200))) break;
    }
    return grpc::Status::OK;
  }

 private:
  ShutdownLatch& latch_;
};

// grpc.health.v1.Health on the serving threads: "" and "plugin" are SERVING
// until shutdown is requested, then NOT_SERVING; any other name is unknown.
// Served from raw bytes (request: field 1, the service name; response: field 1,
// the status number) so that it needs neither generated code nor the callback
// machinery, and with it the extra threads, of the library's own service.
class HealthService final : public grpc::Service {
 public:
  explicit HealthService(ShutdownLatch& latch) : latch_(latch) {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/grpc.health.v1.Health/Check", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<HealthService, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](HealthService* self, grpc::ServerContext*, const grpc::ByteBuffer* req, grpc::ByteBuffer* resp) {
              return self->check(*req, *resp);
            },
            this)));
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/grpc.health.v1.Health/Watch", grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<HealthService, grpc::ByteBuffer, grpc::ByteBuffer>(
            [](HealthService* self, grpc::ServerContext* ctx, const grpc::ByteBuffer* req,
               grpc::ServerWriter<grpc::ByteBuffer>* writer) { return self->watch(ctx, *req, *writer); },
            this)));
  }

 private:
  enum Status : unsigned char { kServing = 1, kNotServing = 2, kServiceUnknown = 3 };

  // The service name of a HealthCheckRequest; false when the bytes are not one.
  static bool serviceName(const grpc::ByteBuffer& req, std::string& name) {
    std::vector<grpc::Slice> slices;
    if (!req.Dump(&slices).ok()) return false;
    std::string bytes;
    for (const grpc::Slice& sl : slices) bytes.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
    size_t i = 0;
    auto varint = [&](uint64_t& v) {
      v = 0;
      for (int shift = 0; shift < 64 && i < bytes.size(); shift += 7) {
        unsigned char b = static_cast<unsigned char>(bytes[i++]);
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
      }
      return false;
    };
    name.clear();
    while (i < bytes.size()) {
      uint64_t key = 0, n = 0;
      if (!varint(key)) return false;
      switch (key & 7) {
        case 0:
          if (!varint(n)) return false;
          break;
        case 1:
        case 5:
          n = (key & 7) == 1 ? 8 : 4;
          if (bytes.size() - i < n) return false;
          i += n;
          break;
        case 2:
          if (!varint(n) || bytes.size() - i < n) return false;
          if ((key >> 3) == 1) name.assign(bytes, i, n);
          i += n;
          break;
        default:
          return false;
      }
    }
    return true;
  }

  Status statusOf(const std::string& name) {
    if (name != "" && name != "plugin") return kServiceUnknown;
    return latch_.requested() ? kNotServing : kServing;
  }

  static grpc::ByteBuffer encode(Status st) {
    const char bytes[2] = {0x08, static_cast<char>(st)};
    grpc::Slice slice(bytes, sizeof bytes);
    return grpc::ByteBuffer(&slice, 1);
  }

  grpc::Status check(const grpc::ByteBuffer& req, grpc::ByteBuffer& resp) {
    std::string name;
    if (!serviceName(req, name)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "could not parse request");
    Status st = statusOf(name);
    if (st == kServiceUnknown) return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
    resp = encode(st);
    return grpc::Status::OK;
  }

  // Sends the status, then again when it changes, until the client goes away.
  grpc::Status watch(grpc::ServerContext* ctx, const grpc::ByteBuffer& req, grpc::ServerWriter<grpc::ByteBuffer>& w) {
    std::string name;
    if (!serviceName(req, name)) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "could not parse request");
    Status st = statusOf(name);
    if (!w.Write(encode(st))) return grpc::Status::OK;
    while (!ctx->IsCancelled()) {
      bool stopping = latch_.waitFor(std::chrono::milliseconds(200));
      Status now = statusOf(name);
      if (now != st) {
        st = now;
        if (!w.Write(encode(st))) break;
      }
      if (stopping) break;
    }
    return grpc::Status::OK;
  }

  ShutdownLatch& latch_;
};

// The private directory holding the socket; removed with everything in it
// that we created.
struct SocketDir {
  std::string dir;
  std::string socket;
  ~SocketDir() {
    if (!socket.empty()) ::unlink(socket.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

bool makeSocketDir(SocketDir& sd, std::string& err) {
  std::string base = envOr("PLUGIN_UNIX_SOCKET_DIR");
  if (base.empty()) base = envOr("TMPDIR");
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string tmpl = base + "/plugin-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    err = errnoText("creating a temporary directory in " + base);
    return false;
  }
  sd.dir = buf.data();
  std::string socket = sd.dir + "/plugin.sock";
  if (socket.size() >= 108) {  // sizeof(sockaddr_un::sun_path)
    err = "socket path " + launcherQuote(socket) + " is too long for a unix socket; set PLUGIN_UNIX_SOCKET_DIR or TMPDIR "
          "to a shorter directory";
    return false;
  }
  sd.socket = socket;
  return true;
}

bool applySocketGroup(const SocketDir& sd, std::string& err) {
  std::string name = envOr("PLUGIN_UNIX_SOCKET_GROUP");
  if (name.empty()) return true;
  gid_t gid = 0;
  if (!lookupGroup(name, gid, err)) return false;
  if (::chown(sd.dir.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(sd.dir.c_str(), 0710) != 0 ||
      ::chown(sd.socket.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(sd.socket.c_str(), 0660) != 0) {
    err = errnoText("giving the plugin socket to group " + launcherQuote(name));
    return false;
  }
  return true;
}

// Blocks SIGTERM (and SIGINT in debug mode) in this and every later thread,
// for ShutdownLatch::wait to take; outside debug mode SIGINT (Ctrl-C in
// Terraform's terminal) is ignored. The signals stay blocked to the end: a late
// SIGTERM must not kill the process half-way through its exit.
sigset_t blockShutdownSignals(bool watchInterrupt) {
  ::signal(SIGPIPE, SIG_IGN);
  if (!watchInterrupt) ::signal(SIGINT, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (watchInterrupt) sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Stops the server; if in-flight calls do not end in time, removes the
// socket and ends the process so that Terraform is not kept waiting.
void stopServer(grpc::Server& server, ProviderService& svc, const SocketDir& sd) {
  svc.stopAll();
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::string socket = sd.socket, dir = sd.dir;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (cv.wait_for(lock, kShutdownDeadline, [&] { return stopped; })) return;
    plainLog(LogLevel::Warn, "provider calls did not end in time after shutdown; exiting");
    if (!socket.empty()) ::unlink(socket.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
    std::_Exit(0);
  });
  server.Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server.Wait();
  {
    std::lock_guard<std::mutex> lock(mu);
    stopped = true;
  }
  cv.notify_all();
  watchdog.join();
}

std::string reattachText(const ServeOptions& opts, const std::string& socket) {
  nlohmann::json cfg = {{opts.address,
                         {{"Protocol", "grpc"},
                          {"ProtocolVersion", kProtocolVersion},
                          {"Pid", static_cast<int64_t>(::getpid())},
                          {"Test", true},
                          {"Addr", {{"Network", "unix"}, {"String", socket}}}}}};
  std::string json = cfg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string escaped;
  for (char c : json) {
    if (c == '\'') escaped += "'\"'\"'";
    else escaped.push_back(c);
  }
  return "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
         "following:\n\n\tTF_REATTACH_PROVIDERS='" +
         escaped + "'\n\n";
}

}  // namespace

ServeResult serve(std::function<std::unique_ptr<Provider>()> factory, const ServeOptions& opts) {
  if (!opts.debug) {
    const char* cookie = std::getenv(kCookieKey);
    if (!cookie || std::string_view(cookie) != kCookieValue) {
      writeFd(STDERR_FILENO, kNotAPluginText);
      return ServeResult{1, ""};
    }
  }

  // From here on nothing but the handshake line may reach the launcher's
  // stdout: keep a private copy of it and point fd 1 at stderr.
  int handshakeFd = -1;
  if (!opts.debug) {
    handshakeFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (handshakeFd < 0) return ServeResult{1, errnoText("duplicating stdout")};
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (devNull >= 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
      }
    }
  }
  struct FdCloser {
    int& fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closeHandshake{handshakeFd};

  std::string err;
  if (!opts.debug && !negotiateVersion(err)) return ServeResult{1, err};

  // Before anything starts a thread, so that every thread blocks SIGTERM.
  ShutdownLatch latch;
  sigset_t shutdownSignals = blockShutdownSignals(opts.debug);

  // The TLS identity is made on a second thread while this one starts gRPC:
  // the two are the bulk of the start-up and need each other only when the
  // listener is built.
  std::string clientCert = opts.debug ? std::string() : envOr("PLUGIN_CLIENT_CERT");
  CertKey identity;
  std::string identityErr;
  bool identityOk = false;
  std::jthread identityThread;
  if (!clientCert.empty()) {
    std::string perr;
    if (!hasPemCertificate(clientCert, perr))
      return ServeResult{1, "PLUGIN_CLIENT_CERT holds no usable certificate: " + perr};
    prepareTlsLibrary();
    identityThread = std::jthread(
        [&] { identityOk = generateSelfSignedCert(KeyCurve::P256, identity, identityErr); });
  }

  // gRPC's own start (its threads and event engine) runs meanwhile.
  struct GrpcRuntime {
    GrpcRuntime() { grpc_init(); }
    ~GrpcRuntime() { grpc_shutdown(); }
  } grpcRuntime;

  std::unique_ptr<Provider> provider = factory ? factory() : nullptr;
  if (!provider) return ServeResult{1, "no provider to serve"};

  SocketDir sd;
  if (!makeSocketDir(sd, err)) return ServeResult{1, err};

  ProviderService providerService(std::move(provider), opts.address);
  ControllerService controller(latch);
  StdioService stdio(latch);
  HealthService health(latch);

  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(&providerService);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);

  std::shared_ptr<grpc::ServerCredentials> creds;
  std::string serverCertB64;
  if (identityThread.joinable()) {
    identityThread.join();
    if (!identityOk) return ServeResult{1, identityErr};
    grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    tls.pem_root_certs = clientCert;
    tls.pem_key_cert_pairs.push_back({identity.keyPem, identity.certPem});
    creds = grpc::SslServerCredentials(tls);
    serverCertB64 = base64NoPad(identity.certDer);
  } else {
    creds = grpc::InsecureServerCredentials();
  }
  builder.AddListeningPort("unix:" + sd.socket, creds);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::string msg = "unable to listen on unix socket " + launcherQuote(sd.socket);
    if (!clientCert.empty()) msg += " with mutual TLS (is PLUGIN_CLIENT_CERT a valid certificate?)";
    return ServeResult{1, msg};
  }

  if (!applySocketGroup(sd, err)) {
    server->Shutdown();
    return ServeResult{1, err};
  }

  if (opts.debug) {
    writeFd(STDOUT_FILENO, reattachText(opts, sd.socket));
  } else {
    std::string line = "1|6|unix|" + sd.socket + "|grpc|" + serverCertB64 + "\n";
    bool written = writeFd(handshakeFd, line);
    std::string werr = written ? std::string() : errnoText("writing the handshake line");
    ::close(handshakeFd);
    handshakeFd = -1;
    if (!written) {
      stopServer(*server, providerService, sd);
      return ServeResult{1, werr};
    }
  }

  latch.wait(shutdownSignals);
  stopServer(*server, providerService, sd);
  return ServeResult{0, ""};
}

}  // namespace host
