// Wire encodings of values: msgpack (Terraform's DynamicValue) and JSON
// (stored state handed to UpgradeResourceState).
#pragma once

#include <string>
#include <string_view>

#include "host/value.h"

namespace host {

// Decodes msgpack bytes against a type. Every extension value is an unknown;
// extension 12 payloads are parsed for the not-null refinement. Returns false
// and sets err (with the attribute path where known) on malformed input.
bool decodeMsgpack(std::string_view bytes, const TypeRef& type, Value& out, std::string& err);
// Encodes a value of the given schema type (dynamic attributes get the
// [type JSON, value] form). Unknowns are plain extension 0.
std::string encodeMsgpack(const Value& v, const TypeRef& type);

// Decodes JSON text against a type, with Terraform's leniencies (numbers as
// strings, bools as "true"/"false", missing object attributes null).
// Attributes the type does not know are an error unless ignoreUnknownAttrs.
bool decodeJSON(std::string_view text, const TypeRef& type, Value& out, std::string& err,
                bool ignoreUnknownAttrs = false);
// Encodes a wholly known value as JSON (dynamic: {"value":..,"type":..}).
std::string encodeJSON(const Value& v, const TypeRef& type);

}  // namespace host
