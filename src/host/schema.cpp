// Schema builders and the value types that schemas imply.
#include "host/schema.h"

#include <utility>

namespace host {

namespace {

TypeRef objectOf(const std::vector<Attribute>& attrs) {
  std::vector<std::pair<std::string, TypeRef>> fields;
  fields.reserve(attrs.size());
  for (const Attribute& a : attrs) fields.emplace_back(a.name, a.valueType());
  return Type::object(std::move(fields));
}

}  // namespace

TypeRef Attribute::valueType() const {
  switch (nesting) {
    case Nesting::None:
      return type ? type : Type::dynamic();
    case Nesting::Single:
      return objectOf(nested);
    case Nesting::List:
      return Type::list(objectOf(nested));
    case Nesting::Set:
      return Type::set(objectOf(nested));
    case Nesting::Map:
      return Type::map(objectOf(nested));
  }
  return Type::dynamic();
}

const Attribute* Attribute::nestedAttr(std::string_view n) const {
  for (const Attribute& a : nested) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

TypeRef Block::valueType() const {
  std::vector<std::pair<std::string, TypeRef>> fields;
  fields.reserve(attributes.size() + blocks.size());
  for (const Attribute& a : attributes) fields.emplace_back(a.name, a.valueType());
  for (const NestedBlock& b : blocks) {
    TypeRef obj = b.block.valueType();
    switch (b.nesting) {
      case Nesting::List:
        fields.emplace_back(b.typeName, Type::list(obj));
        break;
      case Nesting::Set:
        fields.emplace_back(b.typeName, Type::set(obj));
        break;
      case Nesting::Map:
        fields.emplace_back(b.typeName, Type::map(obj));
        break;
      case Nesting::None:
      case Nesting::Single:
        fields.emplace_back(b.typeName, obj);
        break;
    }
  }
  return Type::object(std::move(fields));
}

const Attribute* Block::attribute(std::string_view n) const {
  for (const Attribute& a : attributes) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

const NestedBlock* Block::block(std::string_view n) const {
  for (const NestedBlock& b : blocks) {
    if (b.typeName == n) return &b;
  }
  return nullptr;
}

// ---------------------------------------------------------------- builders

AttrBuilder::AttrBuilder(std::string name, TypeRef type, Mode mode) {
  a_.name = std::move(name);
  a_.type = std::move(type);
  a_.mode = mode;
}

AttrBuilder::AttrBuilder(std::string name, Nesting nesting, std::vector<Attribute> nested, Mode mode) {
  a_.name = std::move(name);
  a_.nesting = nesting;
  a_.nested = std::move(nested);
  a_.mode = mode;
}

AttrBuilder& AttrBuilder::sensitive(bool s) {
  a_.sensitive = s;
  return *this;
}

AttrBuilder& AttrBuilder::describe(std::string d) {
  a_.description = std::move(d);
  return *this;
}

AttrBuilder& AttrBuilder::deprecated(std::string message) {
  a_.deprecationMessage = std::move(message);
  return *this;
}

AttrBuilder& AttrBuilder::byDefault(Value v) {
  a_.defaultValue = std::move(v);
  return *this;
}

AttrBuilder& AttrBuilder::modify(PlanModifierRef m) {
  if (m) a_.planModifiers.push_back(std::move(m));
  return *this;
}

AttrBuilder& AttrBuilder::validate(ValidatorRef v) {
  if (v) a_.validators.push_back(std::move(v));
  return *this;
}

namespace attr {

AttrBuilder string(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::string(), mode); }
AttrBuilder boolean(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::boolean(), mode); }

AttrBuilder int64(std::string name, Mode mode) {
  Attribute a = AttrBuilder(std::move(name), Type::number(), mode).build();
  a.int64 = true;
  return AttrBuilder(std::move(a));
}

AttrBuilder float64(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::number(), mode); }
AttrBuilder number(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::number(), mode); }
AttrBuilder dynamic(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::dynamic(), mode); }

AttrBuilder list(std::string name, TypeRef elem, Mode mode) {
  return AttrBuilder(std::move(name), Type::list(std::move(elem)), mode);
}
AttrBuilder set(std::string name, TypeRef elem, Mode mode) {
  return AttrBuilder(std::move(name), Type::set(std::move(elem)), mode);
}
AttrBuilder map(std::string name, TypeRef elem, Mode mode) {
  return AttrBuilder(std::move(name), Type::map(std::move(elem)), mode);
}

AttrBuilder single(std::string name, std::vector<Attribute> nested, Mode mode) {
  return AttrBuilder(std::move(name), Nesting::Single, std::move(nested), mode);
}
AttrBuilder listNested(std::string name, std::vector<Attribute> nested, Mode mode) {
  return AttrBuilder(std::move(name), Nesting::List, std::move(nested), mode);
}
AttrBuilder setNested(std::string name, std::vector<Attribute> nested, Mode mode) {
  return AttrBuilder(std::move(name), Nesting::Set, std::move(nested), mode);
}
AttrBuilder mapNested(std::string name, std::vector<Attribute> nested, Mode mode) {
  return AttrBuilder(std::move(name), Nesting::Map, std::move(nested), mode);
}

}  // namespace attr

}  // namespace host
