// Errors as values. An Error is empty on success; otherwise it has a text and
// may wrap an inner error. A refused API call carries an APIError somewhere
// in the chain, which callers find through any number of wrappings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace client {

// The platform's refusal of a call (status 300 or above).
struct APIError {
  std::string Code;       // "code"
  std::string Message;    // "message"
  int StatusCode = 0;
  std::string RawMessage;  // the whole answer body
  int retryAfter = 0;      // seconds; 1000 when no usable Retry-After came

  // "%s - %s" with Code and Message.
  std::string text() const { return Code + " - " + Message; }
};

class Error {
 public:
  Error() = default;
  // A plain error with a text.
  static Error make(std::string text);
  static Error api(APIError e);
  // "prefix" + inner text, keeping inner reachable (Go's fmt.Errorf("...: %w")).
  static Error wrap(std::string prefix, const Error& inner, std::string suffix = "");

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  std::string text() const;

  // The first APIError in the chain, or nullptr.
  const APIError* apiError() const;
  // Status of the APIError in the chain, 0 when there is none.
  int statusCode() const;
  bool isNotFound() const { return statusCode() == 404; }

 private:
  struct Node {
    std::string prefix;
    std::string suffix;
    std::optional<APIError> api;
    std::shared_ptr<const Node> inner;
  };
  std::shared_ptr<const Node> node_;
};

// A value or an error.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}        // NOLINT(google-explicit-constructor)
  Result(Error e) : err(std::move(e)) {}      // NOLINT(google-explicit-constructor)
  bool ok() const { return !err; }
};

inline Error Error::make(std::string text) {
  Error e;
  auto n = std::make_shared<Node>();
  n->prefix = std::move(text);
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

}  // namespace client
