// Serving as a plug-in: the built binary started the way Terraform starts it
// (cookie, protocol versions, handshake line, mutual TLS with a P-521 client
// certificate, shutdown), and the protocol service's conversions in process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "host/internal/codec.h"
#include "host/internal/grpc_service.h"
#include "host/internal/schema_proto.h"
#include "host/internal/tls.h"
#include "plugin.grpc.pb.h"
#include "tfplugin6.grpc.pb.h"

// Starts the built provider binary as a child process, and in later tests calls the protocol
// service directly in this process. startPlugin gives the child a bare environment and pipes for
// stdout and stderr; the handshake line read from stdout supplies the socket path and, under TLS,
// the server certificate that the channel helpers need. A serving test therefore reads the
// handshake before it connects. Tests wait for the child to exit before draining its pipes,
// because draining blocks until the write ends are closed. The in-process tests use a small echo
// provider whose resource keeps the stop signal of its last validation.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A complete NAME=value entry for the child's environment. The same variable with another value
// gets the refusal text below and exit code 1.
constexpr const char* kCookie =
    "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
// Compared with the whole of stderr, so the line breaks, the final newline and the absence of any
// other output are part of the check.
constexpr const char* kNotAPlugin =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// ---------------------------------------------------------------- the binary as a child process

struct Plugin {
  // -1 means there is no child to kill or reap. It is set back to -1 after a failed spawn and
  // after waitExit has reaped the child.
  pid_t pid = -1;
  // Read ends of the child's stdout and stderr pipes, owned here and closed by the destructor; -1
  // when not open.
  int out = -1;
  int err = -1;
  // Raw bytes read so far. A read takes up to 4096 bytes, so text after the newline can end up
  // here too and is then missing from stdoutRest.
  std::string handshake;
  // Stays -1 until waitExit sees the child end.
  int exitCode = -1;

  // Cleans up when a failed ASSERT leaves a test early. SIGKILL cannot be caught, so the blocking
  // waitpid that follows does not depend on the child's cooperation.
  ~Plugin() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }

  // Reads one line from stdout, waiting at most the given time.
  bool readHandshake(std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once, so a child that sends its line in small pieces cannot extend the
    // total wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (handshake.find('\n') == std::string::npos) {
      // The cast cuts off fractions, so with less than a millisecond left the count is 0 and the
      // method gives up.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the deadline decides
      // whether to try again.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      // End of file before a newline means the child closed stdout without a handshake; there is
      // no point in waiting out the timeout.
      if (n <= 0) return false;
      handshake.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the process to end; returns false on timeout.
  bool waitExit(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG keeps waitpid from blocking, so the loop can hold to its deadline; a child still
      // running gives 0 and is asked again after 10 ms.
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // A death by signal is reported as the shell does: SIGKILL, number 9, gives 137, which no
        // test can mistake for an exit code of 0 or 1.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once reaped, the number may be given to another process, so the destructor must not
        // signal it.
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Reads until end of file, which comes when the child's write end is closed. The bytes are
  // consumed, so a second call on the same pipe returns an empty string.
  static std::string drain(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  std::string stderrText() { return drain(err); }
  std::string stdoutRest() { return drain(out); }

  // Fields of "1|6|unix|<path>|grpc|<cert>".
  std::vector<std::string> fields() const {
    std::vector<std::string> f;
    std::string line = handshake.substr(0, handshake.find('\n'));
    size_t start = 0;
    while (true) {
      size_t bar = line.find('|', start);
      // At the last field bar is npos, and the huge length is clamped by substr to the rest of the
      // line. "1|6|unix|/d/s|grpc|" gives six fields, the last one empty.
      f.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return f;
  }
  std::string socketPath() const {
    auto f = fields();
    // A line with fewer than four fields yields an empty path instead of an out-of-range access.
    return f.size() > 3 ? f[3] : std::string();
  }
};

const char* binaryPath() { return std::getenv("KORVEX_BINARY"); }

// Starts the binary with PATH and the given variables only; stdin is /dev/null.
std::unique_ptr<Plugin> startPlugin(const std::vector<std::string>& vars) {
  auto p = std::make_unique<Plugin>();
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe descriptors out of the child. The copies that dup2 makes
  // as 1 and 2 do not carry the flag, so those stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // The environment is built from scratch so that variables of the test runner, such as a cookie
  // or a socket directory, cannot change the result.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  env.insert(env.end(), vars.begin(), vars.end());
  std::vector<char*> envp;
  // These pointers refer to the strings inside env, so env must not grow or change between this
  // loop and the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = binaryPath();
  char* argv[] = {bin.data(), nullptr};
  // The path is used as given, without a PATH search. Errors come back as the return value, not
  // through errno.
  int rc = posix_spawn(&p->pid, bin.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends were closed just above: while the parent held a copy, drain would
  // never see end of file. Handing over the read ends before rc is checked lets the destructor
  // close them on failure too.
  p->out = outPipe[0];
  p->err = errPipe[0];
  if (rc != 0) {
    // After a failed spawn the pid's content is unspecified, and the destructor must not send a
    // signal to whatever number is there.
    p->pid = -1;
    return nullptr;
  }
  return p;
}

// lstat does not follow links, so a dangling symbolic link still counts as present.
bool pathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// "/tmp/a/s" gives "/tmp/a"; a path without a slash comes back whole.
std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// gRPC may hold one message in several slices, so they are joined before the bytes are compared.
std::string byteBufferText(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  if (!buf.Dump(&slices).ok()) return "<undumpable>";
  std::string bytes;
  for (auto& sl : slices) bytes.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  return bytes;
}

// grpc.health.v1.Health/Check for service "plugin" (or the request bytes
// given): the status number, or -1 with the call's status code in *code.
int healthStatus(const std::shared_ptr<grpc::Channel>& ch,
                 const std::string& reqBytes = std::string("\x0a\x06", 2) + "plugin",
                 grpc::StatusCode* code = nullptr) {
  // The generic stub sends raw bytes, so no generated health classes are needed. In the default
  // request 0x0a is the tag of field 1 as a length-delimited value and 0x06 is the length of
  // "plugin".
  grpc::GenericStub stub(ch);
  grpc::Slice slice(reqBytes);
  grpc::ByteBuffer req(&slice, 1), resp;
  grpc::ClientContext ctx;
  // Without a deadline a call to a server that refuses the connection could wait much longer; this
  // bounds the refusal checks to five seconds per call.
  ctx.set_deadline(std::chrono::system_clock::now() + 5s);
  // Turns the callback into a blocking wait. The callback refers to locals of this function, so
  // the function must not return before get() has delivered the status.
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  if (code) *code = s.error_code();
  if (!s.ok()) return -1;
  std::string bytes = byteBufferText(resp);
  if (bytes.empty()) return 0;  // status 0 (UNKNOWN) is sent as an empty message
  // A set status is two bytes, the tag 0x08 and the number: "\x08\x01" returns 1. Any other shape
  // counts as a failure.
  return bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : -1;
}

std::shared_ptr<grpc::Channel> plainChannel(const std::string& socket) {
  return grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials());
}

// With a null client the channel checks the server but presents no certificate of its own.
std::shared_ptr<grpc::Channel> tlsChannel(const std::string& socket, const std::string& serverPem,
                                          const host::CertKey* client) {
  grpc::SslCredentialsOptions o;
  // The certificate from the handshake becomes the trust root, so a server presenting an unrelated
  // certificate is refused.
  o.pem_root_certs = serverPem;
  if (client) {
    o.pem_private_key = client->keyPem;
    o.pem_cert_chain = client->certPem;
  }
  grpc::ChannelArguments args;
  // A socket path offers no host name to compare with the certificate, so the name check is
  // pointed at "localhost" instead.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + socket, grpc::SslCredentials(o), args);
}

class ServeBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so startPlugin is not reached with a
    // null binary path.
    if (!binaryPath()) GTEST_SKIP() << "KORVEX_BINARY is not set";
  }
};

// ---------------------------------------------------------------- launch checks

TEST_F(ServeBinary, RunByHandWithoutCookiePrintsThePluginMessage) {
  // Covers the cookie being absent and the cookie having a wrong value; both must look the same to
  // the user.
  for (std::vector<std::string> env : {std::vector<std::string>{}, {"TF_PLUGIN_MAGIC_COOKIE=wrong"}}) {
    auto p = startPlugin(env);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitExit());
    EXPECT_EQ(p->exitCode, 1);
    EXPECT_EQ(p->stderrText(), kNotAPlugin);
    // The launching program reads the handshake from stdout, so a refusal must leave it empty.
    EXPECT_EQ(p->stdoutRest(), "");
  }
}

TEST_F(ServeBinary, ProtocolVersionNegotiation) {
  // serves chooses between the handshake checks and the exit code 1 checks; an empty stderrHas
  // means stderr is not examined.
  struct Case {
    std::string offered;
    bool serves;
    std::string stderrHas;
  };
  // The order of the versions does not matter. A bad entry is reported but does not stop the
  // search: "x,6" still finds 6, while "7,,5" reports the empty entry and then fails because 6 is
  // not among the rest.
  std::vector<Case> cases = {
      {"5,6", true, ""},
      {"6,5", true, ""},
      {"x,6", true, "server sent invalid plugin version \"x\""},
      {"5", false, "unable to serve provider: "},
      {"7,,5", false, "server sent invalid plugin version \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    auto p = startPlugin({kCookie, "PLUGIN_PROTOCOL_VERSIONS=" + c.offered});
    ASSERT_TRUE(p);
    if (c.serves) {
      ASSERT_TRUE(p->readHandshake());
      // regex_match must cover all the text read, so output after the line would fail. The field
      // after "grpc" is empty because no client certificate was passed.
      EXPECT_TRUE(std::regex_match(p->handshake, std::regex(R"(1\|6\|unix\|/[^|\n]+\|grpc\|\n)"))) << p->handshake;
      ::kill(p->pid, SIGTERM);
      ASSERT_TRUE(p->waitExit());
      EXPECT_EQ(p->exitCode, 0);
    } else {
      ASSERT_TRUE(p->waitExit());
      EXPECT_EQ(p->exitCode, 1);
      EXPECT_EQ(p->stdoutRest(), "");
    }
    if (!c.stderrHas.empty()) {
      EXPECT_NE(p->stderrText().find(c.stderrHas), std::string::npos);
    }
  }
}

TEST_F(ServeBinary, PlainTextServingSignalsAndShutdown) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a string constant.
  char tmpl[] = "/tmp/korvex-sock-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::string base = tmpl;
  auto p = startPlugin({kCookie, "PLUGIN_PROTOCOL_VERSIONS=5,6", "PLUGIN_UNIX_SOCKET_DIR=" + base});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->readHandshake());
  std::string socket = p->socketPath();
  // Searching backwards from position 0 is a prefix test. The added slash rules out a sibling
  // directory whose name merely starts the same way.
  EXPECT_EQ(socket.rfind(base + "/", 0), 0u) << socket;
  struct stat st{};
  ASSERT_EQ(::stat(dirOf(socket).c_str(), &st), 0);
  // The mask drops the file type bits; what remains must grant access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Ctrl-C in Terraform's terminal reaches the provider too: it keeps serving.
  ::kill(p->pid, SIGINT);
  // Gives the signal time to act, so that a child ending on SIGINT would be gone before the health
  // call.
  std::this_thread::sleep_for(50ms);
  auto ch = plainChannel(socket);
  EXPECT_EQ(healthStatus(ch), 1);  // SERVING

  // Two connections at once: the provider protocol on a second channel.
  auto stub = tfplugin6::Provider::NewStub(plainChannel(socket));
  // A ClientContext serves a single call, which is why each RPC here has its own.
  grpc::ClientContext sctx;
  tfplugin6::GetProviderSchema::Response schema;
  ASSERT_TRUE(stub->GetProviderSchema(&sctx, {}, &schema).ok());
  EXPECT_TRUE(schema.server_capabilities().plan_destroy());
  EXPECT_TRUE(schema.server_capabilities().get_provider_schema_optional());
  EXPECT_TRUE(schema.has_provider());

  // The stdio stream stays open and silent until shutdown.
  auto stdio = plugin::GRPCStdio::NewStub(ch);
  grpc::ClientContext stdioCtx;
  // Opened before Shutdown on purpose: an open stream must not keep the server from stopping.
  auto reader = stdio->StreamStdio(&stdioCtx, {});

  auto controller = plugin::GRPCController::NewStub(ch);
  grpc::ClientContext cctx;
  plugin::Empty empty;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(controller->Shutdown(&cctx, {}, &empty).ok());
  plugin::StdioData data;
  // Read blocks until a message or the end of the stream; false shows that the stream ended
  // without delivering anything.
  EXPECT_FALSE(reader->Read(&data));
  ASSERT_TRUE(p->waitExit(2s));
  // Counted from before the Shutdown call, so it covers the reply, the end of the stream and the
  // process exit. It is stricter than the 2 s limit of waitExit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(p->exitCode, 0);
  // Both the socket and the directory around it must be removed by the child; otherwise the base
  // directory would not be empty for the rmdir below.
  EXPECT_FALSE(pathExists(socket));
  EXPECT_FALSE(pathExists(dirOf(socket)));
  ::rmdir(base.c_str());
}

TEST_F(ServeBinary, HealthServesThePluginUntilShutdown) {
  auto p = startPlugin({kCookie, "PLUGIN_PROTOCOL_VERSIONS=6"});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->readHandshake());
  auto ch = plainChannel(p->socketPath());

  struct Case {
    std::string request;
    int status;
    grpc::StatusCode code;
  };
  // In the third request 0x10 0x05 is field 2 with the number 5, which the parser has to step over
  // to reach the name. In the last one the length says 9 but only the 6 letters of "plugin"
  // follow.
  std::vector<Case> cases = {
      {std::string("\x0a\x06", 2) + "plugin", 1, grpc::StatusCode::OK},
      {"", 1, grpc::StatusCode::OK},  // the whole server
      {std::string("\x10\x05\x0a\x06", 4) + "plugin", 1, grpc::StatusCode::OK},  // unknown field skipped
      {std::string("\x0a\x05", 2) + "other", -1, grpc::StatusCode::NOT_FOUND},
      {std::string("\x0a\x09", 2) + "plugin", -1, grpc::StatusCode::INVALID_ARGUMENT},  // length past the end
  };
  for (const Case& c : cases) {
    // PrintToString escapes the control bytes, so a failure message stays readable.
    SCOPED_TRACE(testing::PrintToString(c.request));
    // Starts at a value that no case expects, so a result of OK must really come from the call.
    grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
    EXPECT_EQ(healthStatus(ch, c.request, &code), c.status);
    EXPECT_EQ(code, c.code);
  }

  // Watch: SERVING now, NOT_SERVING once shutdown is asked for, then the end.
  grpc::ClientContext wctx;
  grpc::Slice wslice(std::string("\x0a\x06", 2) + "plugin");
  grpc::ByteBuffer wreq(&wslice, 1), msg;
  // Describes the streaming method by hand, since the health service has no generated stub here;
  // messages travel as raw ByteBuffers, as in healthStatus.
  grpc::internal::RpcMethod watchMethod("/grpc.health.v1.Health/Watch", grpc::internal::RpcMethod::SERVER_STREAMING);
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> watch(
      grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(ch.get(), watchMethod, &wctx, wreq));
  ASSERT_TRUE(watch->Read(&msg));
  EXPECT_EQ(byteBufferText(msg), std::string("\x08\x01", 2));
  grpc::ClientContext cctx;
  plugin::Empty empty;
  EXPECT_TRUE(plugin::GRPCController::NewStub(ch)->Shutdown(&cctx, {}, &empty).ok());
  // The status change must be sent before the stream is closed; a server that closed it straight
  // away would make this Read fail.
  ASSERT_TRUE(watch->Read(&msg));
  EXPECT_EQ(byteBufferText(msg), std::string("\x08\x02", 2));
  EXPECT_FALSE(watch->Read(&msg));
  ASSERT_TRUE(p->waitExit(2s));
  EXPECT_EQ(p->exitCode, 0);
}

TEST_F(ServeBinary, MutualTlsAcceptsOnlyTheOfferedP521ClientCertificate) {
  // The stranger's certificate is made in the same way and on the same curve, so its refusal shows
  // that the server compares certificates and does not just check their form.
  host::CertKey client, stranger;
  std::string err;
  ASSERT_TRUE(host::generateSelfSignedCert(host::KeyCurve::P521, client, err)) << err;
  ASSERT_TRUE(host::generateSelfSignedCert(host::KeyCurve::P521, stranger, err)) << err;

  auto p = startPlugin({kCookie, "PLUGIN_PROTOCOL_VERSIONS=6", "PLUGIN_CLIENT_CERT=" + client.certPem});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->readHandshake());
  auto f = p->fields();
  ASSERT_EQ(f.size(), 6u) << p->handshake;
  std::string certB64 = f[5].substr(0, f[5].find('\n'));
  // The field is base64 without padding, so base64Decode has to accept input whose length is not a
  // multiple of four.
  EXPECT_EQ(certB64.find('='), std::string::npos);
  EXPECT_GT(certB64.size(), 50u);
  std::string der;
  ASSERT_TRUE(host::base64Decode(certB64, der));
  // The handshake carries bare DER, while gRPC takes its root certificates as PEM.
  std::string serverPem = host::derToPem(der);

  std::string socket = p->socketPath();
  // No certificate, a foreign certificate and plain text are each judged by a failed RPC, as a
  // refusal may surface only once the channel is used.
  EXPECT_EQ(healthStatus(tlsChannel(socket, serverPem, nullptr)), -1);
  EXPECT_EQ(healthStatus(tlsChannel(socket, serverPem, &stranger)), -1);
  EXPECT_EQ(healthStatus(plainChannel(socket)), -1);

  auto ch = tlsChannel(socket, serverPem, &client);
  // Also shows that the refused attempts did not stop the server from answering the right client.
  EXPECT_EQ(healthStatus(ch), 1);
  auto stub = tfplugin6::Provider::NewStub(ch);
  grpc::ClientContext sctx;
  tfplugin6::GetProviderSchema::Response schema;
  ASSERT_TRUE(stub->GetProviderSchema(&sctx, {}, &schema).ok());
  EXPECT_TRUE(schema.has_provider());

  ::kill(p->pid, SIGTERM);
  ASSERT_TRUE(p->waitExit());
  EXPECT_EQ(p->exitCode, 0);
  EXPECT_FALSE(pathExists(socket));
}

TEST_F(ServeBinary, UnusableClientCertificateFailsToServe) {
  // A certificate whose DER is damaged but still looks like one.
  std::string damaged =
      "-----BEGIN CERTIFICATE-----\n" + host::base64NoPad("\x30\x82\x01\x00" + std::string(200, 'x')) +
      "\n-----END CERTIFICATE-----\n";
  // One text has no PEM frame at all, the other has the frame around unusable content; both must
  // end before a handshake is printed.
  for (const std::string& cert : {std::string("not a certificate"), damaged}) {
    auto p = startPlugin({kCookie, "PLUGIN_CLIENT_CERT=" + cert});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->waitExit());
    EXPECT_EQ(p->exitCode, 1);
    EXPECT_EQ(p->stdoutRest(), "");
    std::string err = p->stderrText();
    EXPECT_NE(err.find("unable to serve provider: "), std::string::npos) << err;
    // The message must name the variable, so that the user can tell which input was unusable.
    EXPECT_NE(err.find("PLUGIN_CLIENT_CERT"), std::string::npos) << err;
  }
}

// ---------------------------------------------------------------- conversions

TEST(ServeConversions, InvalidUtf8IsReplaced) {
  struct Case {
    std::string in, out;
  };
  // The expected bytes EF BF BD are U+FFFD, the replacement character. Literals such as "\xfe" "b"
  // are split because b is a hex digit and would otherwise be read as part of the escape.
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff\xfe" "b", "a\xEF\xBF\xBD" "b"},          // one replacement per bad run
      {"\xc3", "\xEF\xBF\xBD"},                          // truncated sequence
      {"\xed\xa0\x80", "\xEF\xBF\xBD"},                  // surrogate
      {"\xc0\xaf", "\xEF\xBF\xBD"},                      // overlong
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},        // 4-byte sequence
  };
  for (const Case& c : cases) EXPECT_EQ(host::toValidUtf8(c.in), c.out);
}

TEST(ServeConversions, DiagnosticPathsDropSetElementSteps) {
  // The protocol's path steps are attribute names, string keys and integer keys, so an element
  // chosen by its value has no form there. The path is cut at that step, and "key" behind it goes
  // as well.
  host::Path p = host::Path().attr("environment").elem(host::Value::string("x")).attr("key");
  host::Diagnostic d{host::Severity::Warning, "S\xff", "D", p};
  tfplugin6::Diagnostic out;
  host::toProtoDiagnostic(d, &out);
  EXPECT_EQ(out.severity(), tfplugin6::Diagnostic::WARNING);
  // Protobuf string fields must hold valid UTF-8, so the stray byte is replaced during the
  // conversion.
  EXPECT_EQ(out.summary(), "S\xEF\xBF\xBD");
  ASSERT_EQ(out.attribute().steps_size(), 1);
  EXPECT_EQ(out.attribute().steps(0).attribute_name(), "environment");

  // List indexes and map keys do have protocol forms, so this path survives whole.
  tfplugin6::AttributePath ap;
  host::toProtoPath(host::Path().attr("a").index(2).key("k"), &ap);
  EXPECT_EQ(host::renderProtoPath(ap), R"(AttributeName("a").ElementKeyInt(2).ElementKeyString("k"))");
}

// ---------------------------------------------------------------- the service in process

class EchoResource : public host::Resource {
 public:
  // The service builds its resources through the factory, out of the test's reach, so the signal
  // is kept in a static. It outlives a single test.
  static std::shared_ptr<host::StopSignal>& lastStop() {
    static std::shared_ptr<host::StopSignal> s;
    return s;
  }
  // Appended to the provider's type name "echo", which gives "echo_echo".
  std::string typeSuffix() const override { return "_echo"; }
  host::Schema schema() const override {
    host::Schema s;
    s.block.attributes = {host::attr::string("name", host::Mode::Required),
                          host::attr::string("id", host::Mode::Computed)};
    return s;
  }
  void configure(const host::ProviderData&, host::Diagnostics&) override {}
  // Adds no diagnostics, so those the tests see come from the service's own checks. Sharing the
  // signal keeps it alive after the call has ended.
  void validateConfig(host::Context& ctx, const host::Value&, host::Diagnostics&) override {
    lastStop() = ctx.stopSignal();
  }
  void create(host::Context&, const host::CreateRequest& req, host::StateResponse& resp) override {
    // Fills in the computed id, which is unknown in the plan; a state after apply must not contain
    // unknown values.
    resp.state = req.plan.withAttr("id", host::Value::string("e-1"));
  }
  void read(host::Context&, const host::ReadRequest& req, host::StateResponse& resp) override {
    resp.state = req.state;
  }
  void update(host::Context&, const host::UpdateRequest& req, host::StateResponse& resp) override {
    resp.state = req.plan;
  }
  void remove(host::Context&, const host::DeleteRequest&, host::StateResponse&) override {}
};

class EchoProvider : public host::Provider {
 public:
  std::string typeName() const override { return "echo"; }
  std::string version() const override { return "1.0.0"; }
  host::Schema schema() const override {
    host::Schema s;
    s.block.attributes = {host::attr::string("token", host::Mode::Optional).sensitive()};
    return s;
  }
  std::vector<host::ResourceFactory> resources() const override {
    // Makes a new resource on each call, so instances share nothing but the static stop signal.
    return {[] { return std::make_unique<EchoResource>(); }};
  }
  std::vector<host::DataSourceFactory> dataSources() const override { return {}; }
  host::ProviderData configure(host::Context&, const host::Value&, host::Diagnostics&) override { return {}; }
};

class ServiceTest : public ::testing::Test {
 protected:
  // Owns its provider. Test fixtures are built anew for each test, so a stop or a cached schema
  // does not carry over to the next one.
  host::ProviderService svc{std::make_unique<EchoProvider>(), "registry.example/echo/echo"};
  grpc::ServerContext ctx;
};

TEST_F(ServiceTest, SchemaResponseIsBuiltOnceWithCapabilities) {
  tfplugin6::GetProviderSchema::Response resp;
  ASSERT_TRUE(resp.ParseFromString(svc.schemaResponseBytes()));
  // Equal addresses show that the bytes are kept and handed out again, not rebuilt per call.
  EXPECT_EQ(&svc.schemaResponseBytes(), &svc.schemaResponseBytes());
  EXPECT_TRUE(resp.server_capabilities().plan_destroy());
  EXPECT_TRUE(resp.server_capabilities().get_provider_schema_optional());
  ASSERT_EQ(resp.provider().block().attributes_size(), 1);
  EXPECT_TRUE(resp.provider().block().attributes(0).sensitive());
  ASSERT_EQ(resp.resource_schemas().count("echo_echo"), 1u);
  const auto& attrs = resp.resource_schemas().at("echo_echo").block().attributes();
  ASSERT_EQ(attrs.size(), 2);
  // The resource declares name before id, yet id comes first: the response lists attributes by
  // name.
  EXPECT_EQ(attrs[0].name(), "id");
  EXPECT_TRUE(attrs[0].computed());
  // Types travel as JSON, so the quotes belong to the value.
  EXPECT_EQ(attrs[1].type(), "\"string\"");
  EXPECT_TRUE(attrs[1].required());
}

TEST_F(ServiceTest, BadRequestsBecomeErrorDiagnostics) {
  tfplugin6::ValidateResourceConfig::Request req;
  tfplugin6::ValidateResourceConfig::Response resp;
  req.set_type_name("echo_missing");
  // The RPC itself succeeds even for an unknown type; the problem is carried in the diagnostics,
  // which Terraform shows to the user.
  ASSERT_TRUE(svc.ValidateResourceConfig(&ctx, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "Resource Type Not Found");

  req.set_type_name("echo_echo");
  req.mutable_config()->set_msgpack("\x92\x01");  // an array where an object belongs
  // Removes the diagnostic of the previous call, which would otherwise be mixed up with the new
  // ones.
  resp.Clear();
  ASSERT_TRUE(svc.ValidateResourceConfig(&ctx, &req, &resp).ok());
  ASSERT_GE(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
  EXPECT_EQ(resp.diagnostics(0).summary(), "Unable to Convert Configuration");

  tfplugin6::UpgradeResourceState::Request up;
  tfplugin6::UpgradeResourceState::Response upResp;
  up.set_type_name("echo_echo");
  (*up.mutable_raw_state()->mutable_flatmap())["name"] = "x";
  ASSERT_TRUE(svc.UpgradeResourceState(&ctx, &up, &upResp).ok());
  ASSERT_EQ(upResp.diagnostics_size(), 1);
  EXPECT_EQ(upResp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
  // A refused upgrade must not return a state next to its error.
  EXPECT_FALSE(upResp.has_upgraded_state());
}

TEST_F(ServiceTest, ApplyAndImportAnswerInMsgpack) {
  host::TypeRef type = host::Type::object({{"id", host::Type::string()}, {"name", host::Type::string()}});
  // id is unknown, as a computed value is before creation. No prior state is set, so the service
  // takes the create path; update would hand the plan back with id still unknown.
  host::Value planned = host::Value::object(
      type, {{"name", host::Value::string("n")}, {"id", host::Value::unknown(host::Type::string())}});
  tfplugin6::ApplyResourceChange::Request req;
  tfplugin6::ApplyResourceChange::Response resp;
  req.set_type_name("echo_echo");
  req.mutable_planned_state()->set_msgpack(host::encodeMsgpack(planned, type));
  req.mutable_config()->set_msgpack(
      host::encodeMsgpack(host::Value::object(type, {{"name", host::Value::string("n")}}), type));
  ASSERT_TRUE(svc.ApplyResourceChange(&ctx, &req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  // Setting this flag would make Terraform relax its checks on the returned state.
  EXPECT_FALSE(resp.legacy_type_system());
  auto decoded = host::decodeMsgpack(resp.new_state().msgpack(), type);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const host::Value& got = decoded.value();
  ASSERT_TRUE(got.attr("id"));
  EXPECT_EQ(got.attr("id")->asString(), "e-1");

  tfplugin6::ImportResourceState::Request ireq;
  tfplugin6::ImportResourceState::Response iresp;
  ireq.set_type_name("echo_echo");
  ireq.set_id("e-1");
  ASSERT_TRUE(svc.ImportResourceState(&ctx, &ireq, &iresp).ok());
  EXPECT_EQ(iresp.imported_resources_size(), 0);  // the resource does not support import
  ASSERT_EQ(iresp.diagnostics_size(), 1);
  EXPECT_EQ(iresp.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
}

TEST_F(ServiceTest, StopProviderCancelsRunningCallsOnly) {
  host::TypeRef type = host::Type::object({{"id", host::Type::string()}, {"name", host::Type::string()}});
  tfplugin6::ValidateResourceConfig::Request req;
  req.set_type_name("echo_echo");
  req.mutable_config()->set_msgpack(
      host::encodeMsgpack(host::Value::object(type, {{"name", host::Value::string("n")}}), type));
  tfplugin6::ValidateResourceConfig::Response resp;
  ASSERT_TRUE(svc.ValidateResourceConfig(&ctx, &req, &resp).ok());
  // The call has already returned, but its signal is kept, which shows what a call begun before
  // the stop would see.
  auto before = EchoResource::lastStop();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->fired());

  tfplugin6::StopProvider::Response stopResp;
  ASSERT_TRUE(svc.StopProvider(&ctx, nullptr, &stopResp).ok());
  EXPECT_EQ(stopResp.error(), "");
  EXPECT_TRUE(before->fired());

  ASSERT_TRUE(svc.ValidateResourceConfig(&ctx, &req, &resp).ok());
  auto after = EchoResource::lastStop();
  ASSERT_TRUE(after);
  // Compares pointers: later calls get a new signal, not the old one reset. before still holds the
  // old object, so its address cannot have been reused.
  EXPECT_NE(after, before);
  EXPECT_FALSE(after->fired());
}

}  // namespace
