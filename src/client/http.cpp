// libcurl underneath, opened with dlopen on the first request: linking it
// would load it and its dependency chain at every process start.
#define CURL_DISABLE_TYPECHECK
#define CURL_NO_OLDIES
#include "client/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <string_view>

namespace client::http {
namespace {

// The libcurl entry points this code uses, as function pointers. loadCurl fills the table once and
// it is read-only afterwards, so concurrent requests can use it without a lock. The pointers may
// be null whenever loadError is set.
struct CurlAPI {
  std::string loadError;  // non-empty: libcurl is unusable
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSH* share = nullptr;  // TLS sessions and DNS of every handle
};

// Looks up one symbol and casts it to the type of the target pointer. The cast is unchecked, so
// each member of CurlAPI must have the exact signature of the function named. On failure the
// target keeps its old value and err names the missing symbol.
template <class F>
bool resolve(void* lib, const char* name, F& out, std::string& err) {
  void* sym = dlsym(lib, name);
  if (!sym) {
    err = std::string("libcurl.so.4 lacks ") + name;
    return false;
  }
  out = reinterpret_cast<F>(sym);
  return true;
}

// One mutex per kind of shared data, as libcurl asks for.
std::mutex& shareLock(curl_lock_data d) {
  static std::mutex locks[CURL_LOCK_DATA_LAST];
  // A kind outside the known range falls back to the first mutex, which keeps the index inside the
  // array.
  return locks[static_cast<size_t>(d) < CURL_LOCK_DATA_LAST ? d : 0];
}
// libcurl pairs this call with onShareUnlock for the same kind of data. The access mode is
// ignored, so readers exclude each other as well.
void onShareLock(CURL*, curl_lock_data d, curl_lock_access, void*) { shareLock(d).lock(); }
void onShareUnlock(CURL*, curl_lock_data d, void*) { shareLock(d).unlock(); }

// Name look-ups and TLS sessions are shared by all handles. Connections stay
// with their handle (the pool below): libcurl's shared connection cache is
// not safe across concurrent threads.
void initShare(void* lib, CurlAPI& api) {
  // Sharing is optional: when a symbol or the share object is missing, api.share stays null, no
  // load error is set and perform simply leaves the share option out.
  std::string ignored;
  if (!resolve(lib, "curl_share_init", api.share_init, ignored) ||
      !resolve(lib, "curl_share_setopt", api.share_setopt, ignored))
    return;
  CURLSH* sh = api.share_init();
  if (!sh) return;
  // The lock callbacks are installed before any data is marked as shared and before the share is
  // published in the table, so no handle can use it unlocked.
  api.share_setopt(sh, CURLSHOPT_LOCKFUNC, &onShareLock);
  api.share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &onShareUnlock);
  api.share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  api.share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  api.share = sh;
}

CurlAPI loadCurl() {
  CurlAPI api;
  // RTLD_NOW makes unresolved dependencies fail here rather than in the middle of a request;
  // RTLD_LOCAL keeps the library's symbols from serving later loads.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    api.loadError = std::string("unable to load the HTTP library libcurl.so.4: ") + (why ? why : "unknown error");
    return api;
  }
  std::string err;
  // The chain stops at the first missing symbol, so err names exactly that one.
  bool ok = resolve(lib, "curl_global_init", api.global_init, err) &&
            resolve(lib, "curl_easy_init", api.easy_init, err) &&
            resolve(lib, "curl_easy_setopt", api.easy_setopt, err) &&
            resolve(lib, "curl_easy_perform", api.easy_perform, err) &&
            resolve(lib, "curl_easy_getinfo", api.easy_getinfo, err) &&
            resolve(lib, "curl_easy_cleanup", api.easy_cleanup, err) &&
            resolve(lib, "curl_easy_reset", api.easy_reset, err) &&
            resolve(lib, "curl_easy_strerror", api.easy_strerror, err) &&
            resolve(lib, "curl_slist_append", api.slist_append, err) &&
            resolve(lib, "curl_slist_free_all", api.slist_free_all, err);
  if (!ok) {
    api.loadError = "unable to use the HTTP library: " + err;
    return api;
  }
  // Global initialisation has to precede the first handle and the share object, hence its place
  // before initShare.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    api.loadError = "unable to initialise the HTTP library";
    return api;
  }
  initShare(lib, api);
  return api;
}

const CurlAPI& curl() {
  // Concurrent first callers wait for one load. A failed load is kept too, so later requests
  // report the same loadError without trying again.
  static const CurlAPI api = loadCurl();  // the library stays loaded until exit
  return api;
}

// Easy handles keep their connections (and TLS sessions) between requests;
// a handle serves one request at a time.
class HandlePool {
 public:
  // Hands out the handle returned last, whose connection is the most likely to be still open. The
  // result is null when a new handle cannot be created, and the caller must pass a non-null one
  // back through give.
  CURL* take(const CurlAPI& api) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return api.easy_init();
  }
  void give(const CurlAPI& api, CURL* h) {
    // The reset comes before the handle is visible to other threads. It also removes the pointers
    // to the finished request's Transfer and error buffer, which live on the stack of perform.
    api.easy_reset(h);  // clears options, keeps connections
    std::lock_guard<std::mutex> lock(mu_);
    // With 16 handles already idle, the next one returned is destroyed together with its
    // connections.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    api.easy_cleanup(h);
  }

 private:
  // Enough for the concurrent uploads of a deployment and a few calls besides.
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

HandlePool& pool() {
  // Never deleted, so requests made during static destruction still find a valid pool.
  static auto* p = new HandlePool();  // kept to the end of the process
  return *p;
}

struct Transfer {
  const runtime::Context* ctx = nullptr;
  BodySource* source = nullptr;
  bool sourceFailed = false;
  bool sourceDone = false;  // the body was given to its end
  std::string body;
  bool overflow = false;
  long status = 0;
  bool headersDone = false;
  std::string retryAfter;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Compares without regard to case. The casts to unsigned char matter because tolower is undefined
// for negative values.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// libcurl passes one complete header line per call. Returning anything but the full byte count
// would abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 100 Continue, say): start over.
    t->retryAfter.clear();
    t->headersDone = false;
    auto sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      // Reads at most three digits after the first space, so "HTTP/2 200" and "HTTP/1.1 200 OK"
      // both give 200. If there are no digits, code stays 0.
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
    }
    t->status = code;
    return size * n;
  }
  if (trim(line).empty()) {
    // A blank line ends a header block, but one that follows an interim 1xx status does not count
    // as the end of the real answer's headers.
    if (t->status >= 200) t->headersDone = true;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && equalFold(trim(line.substr(0, colon)), "retry-after"))
    t->retryAfter = std::string(trim(line.substr(colon + 1)));
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Checked before appending, so the stored body never exceeds the limit; a body of exactly
  // kMaxBodyBytes still fits.
  if (t->body.size() + len > kMaxBodyBytes) {
    t->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx && t->ctx->cancelled()) return CURL_READFUNC_ABORT;
  const long long got = t->source->read(buf, size * n);
  if (got < 0) {
    t->sourceFailed = true;
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) t->sourceDone = true;
  return static_cast<size_t>(got);
}

// libcurl rewinds the body when it must send it again (a redirect, an
// authentication round, a connection found dead); only from the start.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!t->source->rewind()) {
    t->sourceFailed = true;
    return CURL_SEEKFUNC_FAIL;
  }
  t->sourceDone = false;
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero result makes libcurl abort. It calls this also while no data is moving, so
  // cancellation works during a slow wait for the answer.
  return t->ctx && t->ctx->cancelled() ? 1 : 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in brackets
  size_t pathStart = std::string::npos;
};

URLParts splitURL(const std::string& url) {
  URLParts p;
  auto sep = url.find("://");
  if (sep == std::string::npos) return p;
  p.scheme = lower(url.substr(0, sep));
  size_t authStart = sep + 3;
  size_t authEnd = url.find_first_of("/?#", authStart);
  p.pathStart = authEnd;
  std::string auth = url.substr(authStart, authEnd == std::string::npos ? std::string::npos : authEnd - authStart);
  auto at = auth.rfind('@');
  if (at != std::string::npos) auth.erase(0, at + 1);
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    p.host = lower(close == std::string::npos ? auth : auth.substr(0, close + 1));
  } else {
    p.host = lower(auth.substr(0, auth.find(':')));
  }
  return p;
}

bool isLoopback(const std::string& host) {
  // An exact comparison that relies on splitURL for lower case and IPv6 brackets. Other 127.x.x.x
  // addresses do not count.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

// Returns an empty string when the URL is acceptable, otherwise the reason. Bytes from 0x80 up
// pass here and are percent-encoded later by escapeURL.
std::string checkURL(const std::string& url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "invalid control character in URL";
  }
  URLParts p = splitURL(url);
  if (p.scheme != "https" && p.scheme != "http") return "unsupported protocol scheme \"" + p.scheme + "\"";
  if (p.host.empty()) return "no host in request URL";
  if (p.scheme == "http" && !isLoopback(p.host))
    return "refusing plain http to \"" + p.host +
           "\": only https is allowed, plain http only for 127.0.0.1, localhost and [::1]";
  return "";
}

std::string reasonPhrase(long status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "HTTP status " + std::to_string(status);
  }
}

// Percent-encodes from the path onward and leaves scheme and host untouched. A space (0x20)
// becomes "%20" from its two halves, 2 and 0. "%" itself is kept, so sequences that are already
// escaped are not encoded twice.
std::string escapeURL(const std::string& url) {
  URLParts p = splitURL(url);
  if (p.pathStart == std::string::npos) return url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = url.substr(0, p.pathStart);
  out.reserve(url.size());
  for (size_t i = p.pathStart; i < url.size(); ++i) {
    auto u = static_cast<unsigned char>(url[i]);
    bool unsafe = u <= 0x20 || u >= 0x7f || std::string_view("<>\"\\^`{|}").find(static_cast<char>(u)) !=
                                                 std::string_view::npos;
    if (unsafe) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += static_cast<char>(u);
    }
  }
  return out;
}

namespace {
// How a failure names its request: the method and the URL. The query (team
// scope and the like) is left out of what the user reads.
std::string failed(const Request& req, const std::string& detail) {
  // Without a "?" find returns npos and substr keeps the whole URL.
  return req.method + " \"" + req.url.substr(0, req.url.find('?')) + "\": " + detail;
}
}  // namespace

Outcome perform(const runtime::Context& ctx, const Request& req) {
  Outcome out;
  auto transportError = [&](const std::string& detail) {
    out.failure = Failure::Transport;
    out.error = failed(req, detail);
    return out;
  };
  if (std::string bad = checkURL(req.url); !bad.empty()) return transportError(bad);
  if (ctx.cancelled()) return transportError("context canceled");

  const CurlAPI& api = curl();
  if (!api.loadError.empty()) return transportError(api.loadError);
  CURL* h = pool().take(api);
  if (!h) return transportError("unable to create an HTTP handle");

  Transfer t;
  t.ctx = &ctx;
  t.source = req.source;
  if (req.source && !req.source->rewind()) {
    pool().give(api, h);
    return transportError(req.source->failure());
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = escapeURL(req.url);
  const bool loopback = isLoopback(splitURL(req.url).host);

  curl_slist* headers = nullptr;
  bool headersOK = true;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = api.slist_append(headers, line.c_str());
    if (!next) {
      headersOK = false;
      return;
    }
    headers = next;
  };
  for (const std::string& line : req.headers) addHeader(line);
  addHeader("Expect:");  // no 100-continue round trip before large bodies
  bool hasContentType = std::any_of(req.headers.begin(), req.headers.end(), [](const std::string& l) {
    return equalFold(trim(std::string_view(l).substr(0, l.find(':'))), "content-type");
  });
  if (!hasContentType) addHeader("Content-Type:");  // no form type on bodiless POSTs
  if (!headersOK) {
    api.slist_free_all(headers);
    pool().give(api, h);
    return transportError("unable to build the request headers");
  }

  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");  // ignored by older libraries
  api.easy_setopt(h, CURLOPT_TIMEOUT, req.timeoutSeconds > 0 ? req.timeoutSeconds : 0L);
  if (loopback) api.easy_setopt(h, CURLOPT_NOPROXY, "*");
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  api.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (api.share) api.easy_setopt(h, CURLOPT_SHARE, api.share);

  if (req.source) {
    api.easy_setopt(h, CURLOPT_POST, 1L);
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.source->size()));
    api.easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
    api.easy_setopt(h, CURLOPT_READDATA, &t);
    api.easy_setopt(h, CURLOPT_SEEKFUNCTION, &onSeek);
    api.easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (req.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET" && req.body.empty()) {
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method == "POST" || !req.body.empty()) {
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      api.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    }
    if (req.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // libcurl sends a request again by itself when a reused connection turns
  // out dead before any answer; a POST or PATCH that reached the platform
  // would then happen twice. They go over a fresh connection instead, which
  // is never resent.
  if ((req.method == "POST" || req.method == "PATCH") && !req.idempotent)
    api.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  CURLcode rc = api.easy_perform(h);
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Bytes of the request that went out, and whether the transfer got past
  // connecting: either means the platform may have read the request.
  long requestBytes = 0;
  curl_off_t pretransfer = 0;
  api.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes);
  api.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  api.slist_free_all(headers);
  pool().give(api, h);

  out.status = status ? status : t.status;
  out.retryAfter = std::move(t.retryAfter);
  if (rc == CURLE_OK) {
    out.body = std::move(t.body);
    return out;
  }

  std::string detail;
  if (t.overflow) {
    detail = "the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
  } else if (t.sourceFailed) {
    detail = req.source->failure();
  } else if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_READ_ERROR && ctx.cancelled())) {
    detail = "context canceled";
  } else {
    detail = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
  }
  out.sent = (requestBytes > 0 || pretransfer > 0) && !t.sourceFailed && (!req.source || t.sourceDone);
  if (t.headersDone || t.overflow) {
    out.failure = Failure::Read;
    out.error = failed(req, detail);
    out.sent = true;
    return out;
  }
  out.status = 0;
  return transportError(detail);
}

}  // namespace client::http
