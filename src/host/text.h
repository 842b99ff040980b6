// Text helpers of the host layer: UTF-8 checks and repairs, and the ways a
// value is quoted in messages, paths and encodings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// ---------------------------------------------------------------- UTF-8

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and code points above
// U+10FFFF included).
size_t utf8SeqLen(std::string_view s, size_t i);
bool isValidUtf8(std::string_view s);
// Replaces every run of bytes that is not valid UTF-8 with U+FFFD: protocol
// string fields must hold valid UTF-8 or Terraform rejects the whole message.
std::string toValidUtf8(std::string_view s);

// ---------------------------------------------------------------- quoting

// Go's %q: double quotes, backslash escapes (\" \\ \a \b \f \n \r \t \v),
// other control bytes and invalid UTF-8 as \xNN; valid UTF-8 is kept.
std::string goQuote(std::string_view s);
void appendGoQuoted(std::string& out, std::string_view s);

// A JSON string: \" \\ \n \r \t, other control bytes as \u00NN, valid UTF-8
// kept, each byte that is not valid UTF-8 written as U+FFFD.
std::string jsonQuoted(std::string_view s);
void appendJSONQuoted(std::string& out, std::string_view s);

// Double quotes with quotes and backslashes escaped and every byte outside
// printable ASCII as \xNN: plain ASCII whatever bytes the input held.
void appendASCIIQuoted(std::string& out, std::string_view s);

// Double quotes with quotes, backslashes and control bytes escaped (\n and
// \t by name, the others as \xNN); other bytes are kept.
std::string quote(std::string_view s);

// As quote, but every control byte as \xNN (as the launcher's own messages
// quote values).
std::string launcherQuote(std::string_view s);

// ---------------------------------------------------------------- lists

// `open`, each element written by `write` with a comma between two, `close`:
// the shape of every list and object the value encodings write.
template <class Range, class Write>
void appendJoined(std::string& out, char open, char close, const Range& elems, Write&& write) {
  out.push_back(open);
  bool first = true;
  for (const auto& e : elems) {
    if (!first) out.push_back(',');
    first = false;
    write(e);
  }
  out.push_back(close);
}

}  // namespace host
