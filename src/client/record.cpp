// Decoding helpers shared by every JSON record of the API.
#include "client/record.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace client {

// The three number kinds the library tells apart share one name, since JSON itself has a single
// number type and these names end up in error texts.
std::string jsonTypeName(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

namespace {

// Compares byte by byte after lowering; the cast to unsigned char is needed because std::tolower
// is undefined for negative char values.
bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The number as it appeared, for error texts.
std::string numberText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// from_chars accepts no leading plus sign, so one is removed first. The whole text must be
// consumed: "+12" gives 12, while "12x", "1.5" and out-of-range values fail.
bool parseInt64Text(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The finite check matters because from_chars also reads "inf" and "nan", which are not JSON
// numbers.
bool parseDoubleText(std::string_view s, double& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

// Converts only when the value fits an int64 exactly; false leaves the error text to decodeNumber.
bool int64FromNumber(const json& j, int64_t& out) {
  // is_number_integer() is also true for unsigned values, so those are excluded here and get their
  // own range check below.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return true;
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  // A float that holds an integral value within range (e.g. 3.0).
  double d = j.get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  // The bounds are -2^63, which is a valid int64, and 2^63, which is one too many. The upper test
  // uses >= because the largest int64 has no exact double and would round up to 2^63. Casting a
  // value outside this range would be undefined.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Nesting depth of a JSON text, counted outside strings; stops early once
// the limit is passed.
bool depthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    // Brackets inside a string do not nest, and an escaped quote does not end it: the text
    // ["[\"["] has depth 1.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, "[[1]]" passes and "[[[" fails at its third bracket. Unbalanced
      // brackets are not judged here; the parser reports them.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

const json* findKey(const json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // Runs only after the exact lookup failed, so an exact key wins over one that differs in case.
  // If several keys differ only in case, the first in the object's iteration order is taken.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

namespace {

// A number, or with `asString` a number inside a JSON string (`what` names
// its kind there: "integer", "number"); `into` names the C++ type in the
// errors. Null leaves `out` as it is.
template <class T, class ParseText, class FromNumber>
bool decodeNumber(const json& j, T& out, std::string& err, bool asString, const char* what, const char* into,
                  ParseText parseText, FromNumber fromNumber) {
  // Comes before the string check, so null is accepted for kString fields too.
  if (j.is_null()) return true;
  if (asString) {
    if (!j.is_string()) {
      err = "expected a number inside a JSON string, got " + jsonTypeName(j);
      return false;
    }
    const auto& s = j.get_ref<const std::string&>();
    if (!parseText(s, out)) {
      err = std::string("invalid ") + what + " \"" + s + "\" inside a JSON string";
      return false;
    }
    return true;
  }
  if (!j.is_number()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into " + into;
    return false;
  }
  if (!fromNumber(j, out)) {
    err = "cannot unmarshal number " + numberText(j) + " into " + into;
    return false;
  }
  return true;
}

}  // namespace

bool decodeInt64(const json& j, int64_t& out, std::string& err, bool asString) {
  return decodeNumber(j, out, err, asString, "integer", "an int64", parseInt64Text, int64FromNumber);
}

bool decodeDouble(const json& j, double& out, std::string& err, bool asString) {
  // Any JSON number is accepted here, integers included; those beyond 2^53 may be rounded to the
  // nearest double.
  return decodeNumber(j, out, err, asString, "number", "a float64", parseDoubleText, [](const json& n, double& d) {
    d = n.get<double>();
    return true;
  });
}

// Blanks are skipped first so that an empty or blank text gets a short message of its own. Depth
// is checked before parsing, so no over-deep document is ever built, and functions that recurse
// over a parsed value, such as elide, have bounded recursion.
Result<json> parseJSON(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\n' ||
                                 text[first] == '\r'))
    ++first;
  if (first == text.size()) return Error::make("unexpected end of JSON input");
  if (!depthWithin(text, kMaxJSONDepth))
    return Error::make("JSON nesting exceeds the maximum depth of " + std::to_string(kMaxJSONDepth));
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string what = e.what();
    // Drops the library's bracketed exception tag; a message without the closing "] " stays whole.
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    return Error::make(what);
  } catch (const std::exception& e) {
    return Error::make(e.what());
  }
}

// ---------------------------------------------------------------- quoting answer bodies

namespace {

constexpr const char* kElided = "(sensitive value)";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Members whose whole value is secret, by name.
bool secretMember(const std::string& key) {
  // Lowered once, so both lists must hold lower-case entries. kExact needs the full name, while
  // kParts matches anywhere: "accessToken" matches through "token", but "valueType" does not match
  // "value".
  const std::string k = lower(key);
  static const char* const kExact[] = {"value", "values", "decryptedvalue", "protectionbypass", "trustedips",
                                       "connectionstring", "bypass", "authorization"};
  for (const char* e : kExact)
    if (k == e) return true;
  static const char* const kParts[] = {"secret", "password", "token"};
  for (const char* p : kParts)
    if (k.find(p) != std::string::npos) return true;
  return false;
}

// Replaces secret values in place, descending through objects and arrays. `parent` is the key
// under which j was found, or "" at the top.
void elide(json& j, const std::string& parent) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // A deploy hook's URL triggers deployments: it is a credential.
      if (secretMember(it.key()) || (lower(parent) == "deployhooks" && it.key() == "url")) {
        // The whole value goes, even an object or a list, so there is nothing left to descend
        // into. Null stays, which shows that no value was set.
        if (!it.value().is_null()) it.value() = kElided;
        continue;
      }
      elide(it.value(), it.key());
    }
  } else if (j.is_array()) {
    // Elements inherit the array's key, so the "url" in {"deployHooks":[{"url":"x"}]} is still
    // seen as a child of deployHooks.
    for (json& e : j) elide(e, parent);
  }
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // s[n] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut moves back to the start of that character: a 5-byte "abcé" with limit 4 becomes "abc... (5
  // bytes)". The note comes on top of the limit.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "... (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace

std::string quoteBody(std::string_view body, size_t limit) {
  auto j = parseJSON(body);
  if (!j.ok()) return cut(body, limit);
  // Must come before the cut, as a shortened text would no longer parse. The length noted by cut()
  // is therefore that of the rewritten JSON, not of the body received.
  elide(j.value(), "");
  return cut(j->dump(-1, ' ', false, json::error_handler_t::replace), limit);
}

namespace {

// Walks a text as JSON without building anything, noting where it stops.
struct StopFinder {
  // State for one walk by json::sax_parse, which calls the methods below; returning true lets it
  // go on and false ends it. stoppedAt stays 0 unless the parser reports an error.
  size_t depth = 0;
  bool tooDeep = false;
  size_t stoppedAt = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(size_t) { return enter(); }
  bool key(std::string&) { return true; }
  bool end_object() { return leave(); }
  bool start_array(size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    stoppedAt = position;
    return false;
  }
  // Ending the walk here raises no parse_error, so tooDeep is the only trace of this kind of stop.
  bool enter() {
    if (++depth > static_cast<size_t>(kMaxJSONDepth)) tooDeep = true;
    return !tooDeep;
  }
  bool leave() {
    --depth;
    return true;
  }
};

// The text of an HTML page's <title>, blanks folded, printable ASCII only,
// at most 80 bytes; empty when there is none.
std::string htmlTitle(std::string_view body) {
  // Lowering keeps every byte at its place, so positions found in `low` also index `body`, from
  // which the title is read in its own case. Only the first 64 KiB are searched.
  std::string low(body.substr(0, std::min<size_t>(body.size(), 65536)));
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t open = low.find("<title");
  if (open == std::string::npos) return "";
  // Skips attributes: in <title lang="en">Hi</title> the text starts after the first '>'.
  const size_t start = low.find('>', open);
  if (start == std::string::npos) return "";
  const size_t end = low.find("</title", start);
  if (end == std::string::npos) return "";
  std::string out;
  for (size_t i = start + 1; i < end && out.size() < 80; ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A run of blanks becomes one space and leading blanks vanish; the loop after this one
      // removes a trailing space. Quotes and backslashes are dropped too, since the caller puts
      // the title in quotes.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else if (c > 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string describeUnparsed(long status, const std::string& contentType, std::string_view body) {
  std::string out = "status " + std::to_string(status);
  std::string type;
  // The header text comes from the other side, so only printable ASCII is kept, up to 100
  // characters.
  for (char c : contentType)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f && type.size() < 100)
      type.push_back(c);
  out += ", content type " + (type.empty() ? std::string("none") : "\"" + type + "\"");
  if (body.empty()) return out + ", an empty answer";
  out += ", " + std::to_string(body.size()) + " bytes that are not JSON";
  // Walks the body again only to learn where and why parsing stops; no value from it is kept.
  StopFinder finder;
  try {
    json::sax_parse(body.begin(), body.end(), &finder);
  } catch (const std::exception&) {
  }
  // Depth goes first because such a stop has no position. If neither was noted, the text names no
  // reason.
  if (finder.tooDeep) out += " (nested too deep)";
  else if (finder.stoppedAt) out += " (parsing stopped at byte " + std::to_string(finder.stoppedAt) + ")";
  if (std::string title = htmlTitle(body); !title.empty()) out += ", an HTML page titled \"" + title + "\"";
  return out;
}

}  // namespace client
