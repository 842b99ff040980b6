// Conversions between values and model record fields that need more than a
// type check: 64-bit integers and floating point numbers.
#include "host/model.h"

namespace host {

void conversionError(Diagnostics& d, const Path& p, const std::string& detail) {
  if (p.empty()) {
    d.addError("Value Conversion Error", detail);
  } else {
    d.addAttributeError(p, "Value Conversion Error", detail);
  }
}

bool Conv<int64_t>::read(const Value& v, int64_t& out, Diagnostics& d, const Path& p, const Shape*) {
  if (v.kind() != TypeKind::Number || !v.isKnown()) {
    conversionError(d, p, "expected a number value");
    return false;
  }
  const Number& n = v.asNumber();
  if (!n.isInteger()) {
    d.addAttributeError(p, "Int64 Type Validation Error", "Value " + n.text() + " is not an integer.");
    return false;
  }
  auto i = n.toInt64();
  if (!i) {
    d.addAttributeError(p, "Int64 Type Validation Error",
                        "Value " + n.text() + " cannot be represented as a 64-bit integer.");
    return false;
  }
  out = *i;
  return true;
}

bool Conv<double>::read(const Value& v, double& out, Diagnostics& d, const Path& p, const Shape*) {
  if (v.kind() != TypeKind::Number || !v.isKnown()) {
    conversionError(d, p, "expected a number value");
    return false;
  }
  out = v.asNumber().toDouble();
  return true;
}

Value Conv<double>::write(double n, const TypeRef& type, const Shape*) {
  auto num = Number::fromDouble(n);
  // NaN has no number value; it becomes null rather than reaching the wire.
  if (!num) return Value::null(Type::number());
  return Value::number(*num);
}

}  // namespace host
