// Wire encodings of values: msgpack (Terraform's DynamicValue) and JSON
// (stored state handed to UpgradeResourceState).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/value.h"

namespace host {

// One step of the path being decoded, linked to its parent on the stack and
// rendered only when an error needs it.
struct PathFrame {
  const PathFrame* parent = nullptr;
  enum class Kind : uint8_t { Attr, Key, Index } kind = Kind::Attr;
  std::string_view name;
  uint64_t index = 0;
};

// The path to a frame as decoding errors name it
// (AttributeName("a").ElementKeyInt(0)...), names quoted by `quote`.
std::string renderFrames(const PathFrame* f, void (*quote)(std::string& out, std::string_view s));

// Decodes msgpack bytes against a type. Every extension value is an unknown;
// extension 12 payloads are parsed for the not-null refinement. Fails (with
// the attribute path where known) on malformed input.
runtime::Result<Value> decodeMsgpack(std::string_view bytes, const TypeRef& type);
// Encodes a value of the given schema type (dynamic attributes get the
// [type JSON, value] form). Unknowns are plain extension 0.
std::string encodeMsgpack(const Value& v, const TypeRef& type);

// Decodes JSON text against a type, with Terraform's leniencies (numbers as
// strings, bools as "true"/"false", missing object attributes null).
// Attributes the type does not know are an error unless ignoreUnknownAttrs.
runtime::Result<Value> decodeJSON(std::string_view text, const TypeRef& type, bool ignoreUnknownAttrs = false);
// Encodes a wholly known value as JSON (dynamic: {"value":..,"type":..}).
std::string encodeJSON(const Value& v, const TypeRef& type);

}  // namespace host
