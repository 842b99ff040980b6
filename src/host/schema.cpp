// Schema builders and the value types that schemas imply.
#include "host/schema.h"

#include <utility>

namespace host {

namespace {

// Keeps the fields in declaration order and calls back into Attribute::valueType for each one, so
// nested attributes resolve depth first until a plain attribute ends the recursion. An empty list
// gives an object type without fields.
TypeRef objectOf(const std::vector<Attribute>& attrs) {
  std::vector<std::pair<std::string, TypeRef>> fields;
  fields.reserve(attrs.size());
  for (const Attribute& a : attrs) fields.emplace_back(a.name, a.valueType());
  return Type::object(std::move(fields));
}

}  // namespace

// For a nested attribute the type comes from `nested` alone, and `type` is not looked at.
TypeRef Attribute::valueType() const {
  switch (nesting) {
    case Nesting::None:
      // A plain attribute declared without a type becomes dynamic, so callers such as FieldFits
      // can dereference the result without a null check.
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

// The pointer refers into `nested`, so it dangles once that vector is changed or destroyed. Null
// means no such name; with duplicates the first one wins.
const Attribute* Attribute::nestedAttr(std::string_view n) const {
  for (const Attribute& a : nested) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

// Attributes and blocks become fields of one object, attributes first, so their names share a
// single namespace. A string attribute "name" plus a List block "rule" holding a number "port"
// gives object {name: string, rule: list of object {port: number}}.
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
      // A block without a collection nesting contributes its bare object, so None and Single come
      // out alike.
      case Nesting::None:
      case Nesting::Single:
        fields.emplace_back(b.typeName, obj);
        break;
    }
  }
  return Type::object(std::move(fields));
}

// The mapping has to agree with the switch in Block::valueType: BlockBuilder::bind checks the
// field against this type, while writeBoundFields takes the type from the enclosing object.
TypeRef blockValueType(const NestedBlock& b) {
  TypeRef obj = b.block.valueType();
  switch (b.nesting) {
    case Nesting::List:
      return Type::list(obj);
    case Nesting::Set:
      return Type::set(obj);
    case Nesting::Map:
      return Type::map(obj);
    case Nesting::None:
    case Nesting::Single:
      break;
  }
  return obj;
}

// ---------------------------------------------------------------- bindings

void bindingMismatch(const std::string& what, const std::string& why) {
  throw std::logic_error("schema binding of " + what + ": " + why);
}

// Looks at one level only; the shapes of nested attributes and blocks are left to their own calls.
// Unbound declarations are skipped, so a mix of bound and unbound siblings is accepted.
const std::type_info* boundRecord(const Shape& shape, const std::string& what) {
  const std::type_info* found = nullptr;
  auto see = [&](const BindingRef& b, const std::string& name) {
    if (!b) return;
    // Compares the type_info objects by value, because one type may have several type_info objects
    // in a program and their addresses need not match.
    if (found && *found != *b->record)
      bindingMismatch(what, "\"" + name + "\" binds a field of another record than its siblings");
    found = b->record;
  };
  if (shape.attributes)
    for (const Attribute& a : *shape.attributes) see(a.binding, a.name);
  if (shape.blocks)
    for (const NestedBlock& b : *shape.blocks) see(b.binding, b.typeName);
  return found;
}

// Carries on after a failed field so that one pass can gather the diagnostics of all of them. On
// false, `out` may already be partly filled.
bool readBoundFields(const Shape& shape, const Value& obj, const std::type_info& record, void* out, Diagnostics& d,
                     const Path& p) {
  bool ok = true;
  if (shape.attributes) {
    for (const Attribute& a : *shape.attributes) {
      // `out` is untyped and the binding casts it to its own record type, so a binding for another
      // record must be skipped here or it would write through the wrong type.
      if (!a.binding || *a.binding->record != record) continue;
      const Value* v = obj.attr(a.name);
      // A name the object does not have leaves the field at whatever value it held before, and
      // does not count as a failure.
      if (!v) continue;
      if (!a.binding->read(*v, out, d, p.attr(a.name), Shape{&a.nested, nullptr})) ok = false;
    }
  }
  if (shape.blocks) {
    for (const NestedBlock& b : *shape.blocks) {
      if (!b.binding || *b.binding->record != record) continue;
      const Value* v = obj.attr(b.typeName);
      if (!v) continue;
      if (!b.binding->read(*v, out, d, p.attr(b.typeName), Shape{&b.block.attributes, &b.block.blocks})) ok = false;
    }
  }
  return ok;
}

// `objectType` must be a non-null object type. It supplies the type each field is written with,
// and unbound declarations add no entry to the map.
Value writeBoundFields(const Shape& shape, const void* rec, const std::type_info& record, const TypeRef& objectType) {
  ValueMap attrs;
  if (shape.attributes) {
    for (const Attribute& a : *shape.attributes) {
      if (!a.binding || *a.binding->record != record) continue;
      const TypeRef* t = objectType->attr(a.name);
      if (!t) continue;
      attrs.emplace(a.name, a.binding->write(rec, *t, Shape{&a.nested, nullptr}));
    }
  }
  if (shape.blocks) {
    for (const NestedBlock& b : *shape.blocks) {
      if (!b.binding || *b.binding->record != record) continue;
      const TypeRef* t = objectType->attr(b.typeName);
      if (!t) continue;
      attrs.emplace(b.typeName, b.binding->write(rec, *t, Shape{&b.block.attributes, &b.block.blocks}));
    }
  }
  return Value::object(objectType, std::move(attrs));
}

// Attributes and blocks of one level are checked together because they fill the same record.
// Nested ones get a separate check, so they may bind a record of their own. The dotted name grows
// on the way down to locate a mismatch.
void checkBindings(const Block& block, const std::string& what) {
  boundRecord(Shape{&block.attributes, &block.blocks}, what);
  for (const Attribute& a : block.attributes)
    if (!a.nested.empty()) boundRecord(Shape{&a.nested, nullptr}, what + "." + a.name);
  for (const NestedBlock& b : block.blocks) checkBindings(b.block, what + "." + b.typeName);
}

namespace {

// `inSet` stays true once any ancestor is a set. With a set "rules" holding a single "auth"
// holding a write-only "token", the flag turns true below "rules", passes through "auth" and makes
// "token" throw.
void checkWriteOnlyAttrs(const std::vector<Attribute>& attrs, const std::string& what, bool inSet) {
  for (const Attribute& a : attrs) {
    const std::string name = what + "." + a.name;
    if (a.writeOnly) {
      if (a.computed()) throw std::logic_error("write-only attribute " + name + " cannot be computed");
      if (a.defaultValue) throw std::logic_error("write-only attribute " + name + " cannot have a default");
      if (inSet) throw std::logic_error("write-only attribute " + name + " cannot sit inside a set");
    }
    // The attribute's own nesting affects only its children; its own check above used the flag of
    // its ancestors.
    checkWriteOnlyAttrs(a.nested, name, inSet || a.nesting == Nesting::Set);
  }
}

void checkWriteOnlyBlock(const Block& block, const std::string& what, bool inSet) {
  checkWriteOnlyAttrs(block.attributes, what, inSet);
  for (const NestedBlock& b : block.blocks)
    checkWriteOnlyBlock(b.block, what + "." + b.typeName, inSet || b.nesting == Nesting::Set);
}

bool anyWriteOnly(const std::vector<Attribute>& attrs) {
  for (const Attribute& a : attrs)
    if (a.writeOnly || anyWriteOnly(a.nested)) return true;
  return false;
}

}  // namespace

// The root block is not an element of anything, so the walk starts outside a set.
void checkWriteOnly(const Block& block, const std::string& what) { checkWriteOnlyBlock(block, what, false); }

bool hasWriteOnly(const Block& block) {
  if (anyWriteOnly(block.attributes)) return true;
  for (const NestedBlock& b : block.blocks)
    if (hasWriteOnly(b.block)) return true;
  return false;
}

// The unique_ptr makes the builder movable but not copyable. A moved-from builder holds null, and
// its methods must not be called.
BlockBuilder::BlockBuilder(std::string typeName, Nesting nesting, std::vector<Attribute> attributes,
                           std::vector<NestedBlock> blocks)
    : b_(std::make_unique<NestedBlock>()) {
  b_->typeName = std::move(typeName);
  b_->nesting = nesting;
  b_->block.attributes = std::move(attributes);
  b_->block.blocks = std::move(blocks);
}
BlockBuilder& BlockBuilder::describe(std::string d) {
  b_->block.description = std::move(d);
  return *this;
}
BlockBuilder& BlockBuilder::items(int64_t min, int64_t max) {
  b_->minItems = min;
  b_->maxItems = max;
  return *this;
}
BlockBuilder& BlockBuilder::validate(ValidatorRef v) {
  b_->validators.push_back(std::move(v));
  return *this;
}
BlockBuilder& BlockBuilder::modify(PlanModifierRef m) {
  b_->planModifiers.push_back(std::move(m));
  return *this;
}
// Copies the block, so the builder stays usable afterwards; validators, plan modifiers and the
// binding are shared with the copy through their pointers.
BlockBuilder::operator NestedBlock() const { return *b_; }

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

// Leaves `type` null, since valueType builds the type from `nested` and `nesting`.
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

// Sets the flag without checking it against the mode, default or enclosing set; checkWriteOnly
// does that on the finished block, so the order of builder calls does not matter.
AttrBuilder& AttrBuilder::writeOnly(bool w) {
  a_.writeOnly = w;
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
  // A null modifier is dropped, which lets callers pass an optional one; the others keep call
  // order.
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

// The value type is the same number type that float64 uses, so only the flag tells whole-number
// attributes apart. AttrBuilder has no setter for it, hence the attribute is built, marked and
// wrapped again.
AttrBuilder int64(std::string name, Mode mode) {
  Attribute a = AttrBuilder(std::move(name), Type::number(), mode).build();
  a.int64 = true;
  return AttrBuilder(std::move(a));
}

AttrBuilder float64(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::number(), mode); }
AttrBuilder number(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::number(), mode); }
AttrBuilder dynamic(std::string name, Mode mode) { return AttrBuilder(std::move(name), Type::dynamic(), mode); }

// Elements here are described by a type alone. Use listNested when element fields need their own
// modes, validators or bindings.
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
