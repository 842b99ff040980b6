// Feeds arbitrary bytes to the value decoders. Whatever decodes must encode
// and decode again to an equal value; nothing may crash.
//
// Input layout: the whole input is tried as msgpack against a few fixed
// types. It is also split at the first newline into type JSON and a JSON
// value for the JSON decoder, and tried as number text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/internal/codec.h"
#include "host/value.h"

using namespace host;

namespace {

std::vector<TypeRef> fixedTypes() {
  TypeRef item = Type::object({{"a", Type::string()}, {"d", Type::dynamic()}, {"n", Type::number()}});
  TypeRef root = Type::object({
      {"s", Type::string()},
      {"n", Type::number()},
      {"b", Type::boolean()},
      {"l", Type::list(Type::string())},
      {"st", Type::set(item)},
      {"m", Type::map(Type::list(Type::number()))},
      {"o", item},
      {"t", Type::tuple({Type::string(), Type::dynamic(), Type::set(Type::number())})},
      {"d", Type::dynamic()},
  });
  return {root, Type::dynamic(), Type::list(Type::set(Type::number())), Type::map(item), Type::string(),
          Type::number()};
}

[[noreturn]] void die(const char* what, const Value& a, const Value& b) {
  std::fprintf(stderr, "%s\n first:  %s\n second: %s\n", what, a.render().c_str(), b.render().c_str());
  std::abort();
}

void msgpackRoundTrip(std::string_view in, const TypeRef& t) {
  auto decoded = decodeMsgpack(in, t);
  if (!decoded.ok()) {
    if (decoded.error().text().empty()) std::abort();  // every failure explains itself
    return;
  }
  const Value& v = decoded.value();
  std::string again = encodeMsgpack(v, t);
  auto redecoded = decodeMsgpack(again, t);
  if (!redecoded.ok()) die(("re-decoding failed: " + redecoded.error().text()).c_str(), v, v);
  const Value& w = redecoded.value();
  if (!w.equals(v)) die("msgpack round trip changed the value", v, w);
  if (encodeMsgpack(w, t) != again) die("msgpack encoding is not stable", v, w);
  (void)v.render();
  if (v.isWhollyKnown()) {
    // JSON has no unknowns; anything else must at least decode again.
    // Invalid UTF-8 in map keys becomes U+FFFD in JSON, so distinct keys may
    // collide there; that is the only acceptable failure.
    auto j = decodeJSON(encodeJSON(v, t), t);
    if (!j.ok() && j.error().text().find("duplicate map key") == std::string::npos) {
      die(("JSON re-decoding failed: " + j.error().text()).c_str(), v, v);
    }
  }
}

void jsonRoundTrip(std::string_view in) {
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return;
  auto typed = typeFromJSON(in.substr(0, nl));
  if (!typed.ok()) return;
  const TypeRef& t = typed.value();
  if (!typeFromJSON(typeToJSON(*t)).ok()) std::abort();
  auto decoded = decodeJSON(in.substr(nl + 1), t, in.size() % 2 == 0);
  if (!decoded.ok()) {
    if (decoded.error().text().empty()) std::abort();
    return;
  }
  const Value& v = decoded.value();
  auto again = decodeJSON(encodeJSON(v, t), t);
  if (!again.ok()) die(("JSON re-decoding failed: " + again.error().text()).c_str(), v, v);
  const Value& w = again.value();
  if (!w.equals(v)) die("JSON round trip changed the value", v, w);
  auto m = decodeMsgpack(encodeMsgpack(v, t), t);
  if (!m.ok()) die(("msgpack of JSON value failed: " + m.error().text()).c_str(), v, v);
  if (!m.value().equals(v)) die("msgpack of a JSON value changed it", v, m.value());
}

void numberChecks(std::string_view in) {
  if (in.size() > 512) return;
  auto n = Number::parse(in);
  if (!n) return;
  auto again = Number::parse(n->text());
  if (!again || again->text() != n->text() || n->compare(*again) != 0) std::abort();
  (void)n->toDouble();
  (void)n->exactDouble();
  (void)n->toInt64();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<TypeRef> types = fixedTypes();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const TypeRef& t : types) msgpackRoundTrip(in, t);
  jsonRoundTrip(in);
  numberChecks(in);
  return 0;
}
