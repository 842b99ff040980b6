/*
 * Computes SHA-1 digests of texts and files through OpenSSL. Sha1 wraps one OpenSSL context, and
 * Hasher pairs it with a read buffer so that both can be reused from job to job. In hashAll each
 * thread has its own Hasher and takes jobs from a shared counter; the threads also share the
 * lowest failing index, which makes the reported error independent of timing. An OpenSSL failure
 * surfaces as an empty hex text, which Hasher turns into an Error.
 */
#include "file/hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "file/read.h"

namespace file {
namespace {

// Initialising a local static is thread-safe, so workers may call this at the same time.
// EVP_sha1() is the fallback when the fetch gives null.
const EVP_MD* sha1() {
  // Fetched once: an implicit fetch per digest costs a lookup each time.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md ? md : EVP_sha1();
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

std::string hex(const unsigned char* d, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(static_cast<size_t>(n) * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    // High four bits first: the byte 0x3f becomes "3f".
    s[2 * i] = digits[d[i] >> 4];
    s[2 * i + 1] = digits[d[i] & 15];
  }
  return s;
}

Error digestFailed(const std::string& path) { return Error::make("read " + path + ": digest failed"); }

// One worker's reusable state: a digest and a read buffer.
struct Hasher {
  Sha1 sha;
  std::unique_ptr<char[]> buf{new char[kHashChunk]};

  Result<Digest> text(std::string_view data) {
    sha.reset();
    sha.update(data);
    Digest d;
    d.size = static_cast<int64_t>(data.size());
    d.sha = sha.hex();
    if (d.sha.empty()) return Error::make("sha1: digest failed");
    return d;
  }

  Result<Digest> file(const std::string& path) {
    Error openErr;
    const int fd = openForRead(path, openErr);
    if (fd < 0) return openErr;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    sha.reset();
    int64_t total = 0;
    while (true) {
      const ssize_t n = readSome(fd, buf.get(), kHashChunk);
      if (n < 0) {
        // Built before close(), which may overwrite errno.
        Error readErr = sysError("read", path, errno);
        ::close(fd);
        return readErr;
      }
      if (n == 0) break;
      sha.update(std::string_view(buf.get(), static_cast<size_t>(n)));
      total += n;
    }
    ::close(fd);
    Digest d;
    // The size is the count of bytes hashed, not one asked of the file system, so size and digest
    // describe the same bytes even if the file changes meanwhile.
    d.size = total;
    d.sha = sha.hex();
    if (d.sha.empty()) return digestFailed(path);
    return d;
  }
};

}  // namespace

struct Sha1::State {
  Ctx ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

Sha1::Sha1() : st_(new State) { reset(); }
Sha1::~Sha1() { delete st_; }

// If the context could not be allocated or initialised, ok stays false, update() does nothing and
// hex() returns "".
void Sha1::reset() { st_->ok = st_->ctx && EVP_DigestInit_ex(st_->ctx.get(), sha1(), nullptr) == 1; }

void Sha1::update(std::string_view data) {
  if (st_->ok && EVP_DigestUpdate(st_->ctx.get(), data.data(), data.size()) != 1) st_->ok = false;
}

std::string Sha1::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!st_->ok || EVP_DigestFinal_ex(st_->ctx.get(), md, &n) != 1) return "";  // never equals a digest
  // A finished context takes no more input, so until reset() a further update() is ignored and a
  // second hex() returns "".
  st_->ok = false;
  return file::hex(md, n);
}

std::string entryText(const Digest& d) { return std::to_string(d.size) + "~" + d.sha; }

std::optional<std::pair<std::string, std::string>> splitEntry(const std::string& text) {
  const size_t tilde = text.find('~');
  if (tilde == std::string::npos || text.find('~', tilde + 1) != std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(0, tilde), text.substr(tilde + 1));
}

Digest digestOf(std::string_view data) {
  Hasher h;
  return h.text(data).value();
}

std::string sha1Hex(std::string_view data) { return digestOf(data).sha; }

Result<Digest> hashFile(const std::string& path) {
  Hasher h;
  return h.file(path);
}

void runOnThreads(size_t threads, const std::function<void()>& work) {
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the calling thread still does the work
    }
  }
  work();
  // The work may refer to the caller's locals, as in hashAll, so no thread may outlive this call.
  // Destroying a joinable std::thread would also terminate the process.
  for (std::thread& t : pool) t.join();
}

HashOutcome hashAll(const std::vector<HashJob>& jobs, unsigned threads) {
  HashOutcome out;
  const size_t n = jobs.size();
  // Sized up front, like `errors`, so that each thread writes to its own elements without a lock.
  out.digests.resize(n);
  if (n == 0) return out;

  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<Error> errors(n);
  std::atomic<size_t> next{0};
  std::atomic<size_t> firstFailure{kNone};

  auto work = [&]() {
    Hasher h;
    while (true) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      // A job after a known failure cannot change the outcome.
      if (i > firstFailure.load()) continue;
      const HashJob& job = jobs[i];
      // A failure known beforehand wins over content, and content wins over the path.
      Result<Digest> r = job.failure ? Result<Digest>(job.failure)
                         : job.content ? h.text(*job.content)
                                       : h.file(job.path);
      if (r.error()) {
        errors[i] = r.error();
        size_t seen = firstFailure.load();
        // Lowers firstFailure to i unless a lower index is there already; a failed exchange
        // reloads `seen`. If jobs 7 and 3 both fail, 3 remains whichever comes first.
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
      } else {
        out.digests[i] = std::move(r.value());
      }
    }
  };

  const size_t want = threads ? threads : std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0, hence the minimum of 1. The cap at n avoids idle threads:
  // 8 cores and 3 jobs give 3 threads.
  runOnThreads(std::min(std::max<size_t>(want, 1), n), work);

  // firstFailure only ever falls, so no job below its final value was skipped, and that job is the
  // first failing one in job order.
  const size_t failed = firstFailure.load();
  if (failed != kNone) {
    out.err = errors[failed];
    out.failedIndex = failed;
    out.digests.clear();
  }
  return out;
}

}  // namespace file
