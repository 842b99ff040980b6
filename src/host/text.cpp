// UTF-8 checks and the quoting styles of the host layer.
#include "host/text.h"

#include <cstdint>
#include <cstdio>

namespace host {

namespace {

// Checks, repairs and quotes byte strings. utf8SeqLen is the one decoder: validation, repair, Go
// quoting and JSON quoting step through their input by the length it returns and treat 0 as one
// bad byte to replace or escape. The ASCII quoter and quoteControl look at single bytes instead
// and do not decode. The append functions add to the caller's string without clearing it, so
// several values can be built up in one buffer.
constexpr const char* kHex = "0123456789abcdef";

void appendHex(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Quotes, backslashes and control bytes escaped; \n and \t by name when
// `named`, other control bytes as \xNN; other bytes kept.
std::string quoteControl(std::string_view s, bool named) {
  std::string out = "\"";
  for (char c : s) {
    // The cast matters where char is signed: byte 0xC3 would be negative there, pass the test
    // below 0x20 and be escaped instead of kept.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (named && c == '\n') {
      out += "\\n";
    } else if (named && c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      appendHex(out, u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// ---------------------------------------------------------------- UTF-8

size_t utf8SeqLen(std::string_view s, size_t i) {
  // The caller must pass i below s.size(), since this byte is read before any length check.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid, and this test must come before the loop
  // that reads the continuation bytes.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Each length has a smallest value it may carry, so C0 80, which decodes to 0 in two bytes, is
  // refused.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8SeqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  // Valid input is copied whole, so the rebuilding loop below runs only when something must be
  // replaced.
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  bool inBadRun = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      // The flag merges neighbouring bad bytes: "a", FF, FE, "b" gives one U+FFFD between a and b,
      // not two.
      if (!inBadRun) out += "\xEF\xBF\xBD";
      inBadRun = true;
      ++i;
      continue;
    }
    inBadRun = false;
    out.append(s.data() + i, n);
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------- quoting

void appendGoQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\a': esc = "\\a"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '\v': esc = "\\v"; break;
      default: break;
    }
    if (esc) {
      out += esc;
      ++i;
      continue;
    }
    // utf8SeqLen accepts control bytes as one-byte sequences, so they are forced to 0 here to
    // reach the \xNN branch.
    size_t n = (c < 0x20 || c == 0x7F) ? 0 : utf8SeqLen(s, i);
    if (n == 0) {
      appendHex(out, c);
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

std::string goQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendGoQuoted(out, s);
  return out;
}

void appendJSONQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // The continue leaves the switch and resumes the for loop, which has no step of its own, so
      // each case must advance i first.
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    // Multi-byte UTF-8 is copied when valid; stray bytes become U+FFFD.
    const size_t n = utf8SeqLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJSONQuoted(out, s);
  return out;
}

void appendASCIIQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      appendHex(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) { return quoteControl(s, true); }

std::string launcherQuote(std::string_view s) { return quoteControl(s, false); }

}  // namespace host
