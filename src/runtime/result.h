// Errors as values, shared by every layer.
//
// An `Error` is empty on success; otherwise it has a text and may wrap an
// inner error, keeping it reachable: a refused API call carries an APIError
// (with its HTTP status) and a failed system call its error number, found
// through any number of wrappings. A request that was sent but got no usable
// answer (the connection broke after it went out, the answer was cut short,
// empty or malformed) is marked so: the call may or may not have taken
// effect, which the mark keeps known through any wrapping. A `Result<T>`
// holds a value or an error, never both.
#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace runtime {

// The platform's refusal of a call (status 300 or above).
struct APIError {
  std::string Code;        // "code"
  std::string Message;     // "message"
  int StatusCode = 0;
  std::string RawMessage;  // the answer body, as far as it may be quoted
  int retryAfter = 0;      // seconds; 1000 when no usable Retry-After came

  // "%s - %s" with Code and Message.
  std::string text() const { return Code + " - " + Message; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  // A plain error with a text; `sysErrno` keeps a system error number.
  static Error make(std::string text, int sysErrno = 0);
  static Error api(APIError e);
  // "prefix" + inner text (+ "suffix"), keeping the inner error reachable.
  static Error wrap(std::string prefix, const Error& inner, std::string suffix = "");
  // The same error (same text), marked: the request was sent and no usable
  // answer came, so whether it took effect is unknown.
  static Error unknownOutcome(const Error& inner);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  std::string text() const;

  // The first APIError in the chain, or nullptr.
  const APIError* apiError() const;
  // Status of the APIError in the chain, 0 when there is none.
  int statusCode() const;
  bool isNotFound() const { return statusCode() == 404; }
  // The innermost system error number, 0 when there is none.
  int sysErrno() const;
  bool notExist() const { return sysErrno() == ENOENT; }
  // True when some error in the chain was marked with unknownOutcome.
  bool outcomeUnknown() const;

 private:
  struct Node {
    std::string prefix;
    std::string suffix;
    std::optional<APIError> api;
    int sysErrno = 0;
    bool outcomeUnknown = false;
    std::shared_ptr<const Node> inner;
  };
  std::shared_ptr<const Node> node_;
};

// Thrown by Result::value() on a failed result: a programming error, which
// the host turns into an error diagnostic of the call.
class BadResultAccess : public std::logic_error {
 public:
  explicit BadResultAccess(const std::string& what) : std::logic_error(what) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : error_(std::move(e)) {  // NOLINT(google-explicit-constructor)
    if (!error_) error_ = Error::make("unknown error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return get(); }
  T& value() & { return get(); }
  T&& value() && { return std::move(get()); }
  const T* operator->() const { return &get(); }
  T* operator->() { return &get(); }
  const T& operator*() const { return get(); }
  T& operator*() { return get(); }

  // Empty when the result holds a value.
  const Error& error() const { return error_; }
  bool isNotFound() const { return error_.isNotFound(); }

 private:
  T& get() {
    if (!value_) throw BadResultAccess("value read from a failed result: " + error_.text());
    return *value_;
  }
  const T& get() const {
    if (!value_) throw BadResultAccess("value read from a failed result: " + error_.text());
    return *value_;
  }
  std::optional<T> value_;
  Error error_;
};

inline Error Error::make(std::string text, int sysErrno) {
  Error e;
  auto n = std::make_shared<Node>();
  n->prefix = std::move(text);
  n->sysErrno = sysErrno;
  e.node_ = std::move(n);
  return e;
}

inline Error Error::api(APIError a) {
  Error e;
  auto n = std::make_shared<Node>();
  n->api = std::move(a);
  e.node_ = std::move(n);
  return e;
}

inline Error Error::wrap(std::string prefix, const Error& inner, std::string suffix) {
  Error e;
  auto n = std::make_shared<Node>();
  n->prefix = std::move(prefix);
  n->suffix = std::move(suffix);
  n->inner = inner.node_;
  e.node_ = std::move(n);
  return e;
}

inline Error Error::unknownOutcome(const Error& inner) {
  Error e;
  auto n = std::make_shared<Node>();
  n->outcomeUnknown = true;
  n->inner = inner.node_;
  e.node_ = std::move(n);
  return e;
}

inline bool Error::outcomeUnknown() const {
  for (const Node* n = node_.get(); n; n = n->inner.get())
    if (n->outcomeUnknown) return true;
  return false;
}

inline std::string Error::text() const {
  std::string out;
  for (const Node* n = node_.get(); n; n = n->inner.get()) {
    out += n->prefix;
    if (n->api) out += n->api->text();
  }
  // The suffix of an outer node follows the inner text.
  std::string tail;
  for (const Node* n = node_.get(); n; n = n->inner.get()) tail.insert(0, n->suffix);
  return out + tail;
}

inline const APIError* Error::apiError() const {
  for (const Node* n = node_.get(); n; n = n->inner.get())
    if (n->api) return &*n->api;
  return nullptr;
}

inline int Error::statusCode() const {
  const APIError* a = apiError();
  return a ? a->StatusCode : 0;
}

inline int Error::sysErrno() const {
  int out = 0;
  for (const Node* n = node_.get(); n; n = n->inner.get())
    if (n->sysErrno) out = n->sysErrno;
  return out;
}

}  // namespace runtime
