// The record decoders' results in the form the tests check them: true, or
// false with the error's text; a record is decoded on top of what it holds.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "client/record.h"

namespace testing_support {

template <class T>
bool fromJSON(std::string_view text, T& out, std::string& err) {
  auto r = client::fromJSON(text, out);
  if (!r.ok()) {
    err = r.error().text();
    return false;
  }
  out = std::move(r).value();
  return true;
}

inline bool parseJSON(std::string_view text, client::json& out, std::string& err) {
  auto r = client::parseJSON(text);
  if (!r.ok()) {
    err = r.error().text();
    return false;
  }
  out = std::move(r).value();
  return true;
}

}  // namespace testing_support
