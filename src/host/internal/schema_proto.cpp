// Conversion of schemas to their protocol messages.
#include "host/internal/schema_proto.h"

#include <algorithm>
#include <vector>

namespace host {

namespace {

// Fills protobuf schema messages from the host's schema structures by walking them recursively.
// toProtoSchema starts the walk, toProtoBlock and toProtoNestedBlock call each other for each
// level of blocks, and toProtoAttribute calls itself for nested attributes. Attributes and blocks
// are emitted in name order, so declaration order does not affect the output unless names repeat.
// List entries are appended, so callers should pass an empty message.
tfplugin6::Schema::Object::NestingMode objectNesting(Nesting n) {
  switch (n) {
    case Nesting::Single: return tfplugin6::Schema::Object::SINGLE;
    case Nesting::List: return tfplugin6::Schema::Object::LIST;
    case Nesting::Set: return tfplugin6::Schema::Object::SET;
    case Nesting::Map: return tfplugin6::Schema::Object::MAP;
    case Nesting::None: break;
  }
  return tfplugin6::Schema::Object::INVALID;
}

tfplugin6::Schema::NestedBlock::NestingMode blockNesting(Nesting n) {
  switch (n) {
    case Nesting::Single: return tfplugin6::Schema::NestedBlock::SINGLE;
    case Nesting::List: return tfplugin6::Schema::NestedBlock::LIST;
    case Nesting::Set: return tfplugin6::Schema::NestedBlock::SET;
    case Nesting::Map: return tfplugin6::Schema::NestedBlock::MAP;
    case Nesting::None: break;
  }
  // Reached for Nesting::None, which has no block equivalent; toProtoNestedBlock passes the mode
  // on unchecked.
  return tfplugin6::Schema::NestedBlock::INVALID;
}

// Sorts pointers, leaving the items uncopied and the source vector untouched. The result is valid
// only while that vector lives unchanged. Equal keys keep their declaration order.
template <class T, class Key>
std::vector<const T*> sortedBy(const std::vector<T>& items, Key key) {
  std::vector<const T*> out;
  out.reserve(items.size());
  for (const T& it : items) out.push_back(&it);
  std::stable_sort(out.begin(), out.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
  return out;
}

}  // namespace

void toProtoAttribute(const Attribute& a, tfplugin6::Schema::Attribute* out) {
  out->set_name(toValidUtf8(a.name));
  // Either the type or the nested object is set, not both; with nesting, a.type is ignored.
  if (a.nesting == Nesting::None) {
    // A null type is sent as dynamic.
    TypeRef t = a.type ? a.type : Type::dynamic();
    out->set_type(typeToJSON(*t));
  } else {
    tfplugin6::Schema::Object* obj = out->mutable_nested_type();
    obj->set_nesting(objectNesting(a.nesting));
    for (const Attribute* n : sortedBy(a.nested, [](const Attribute& x) -> const std::string& { return x.name; }))
      toProtoAttribute(*n, obj->add_attributes());
  }
  // An empty description leaves both text and kind unset.
  if (!a.description.empty()) {
    out->set_description(toValidUtf8(a.description));
    out->set_description_kind(tfplugin6::PLAIN);
  }
  out->set_required(a.required());
  out->set_optional(a.optional());
  out->set_computed(a.computed());
  out->set_sensitive(a.sensitive);
  out->set_write_only(a.writeOnly);
  // Only the flag is sent; the message text is dropped here. "use b" gives true, "" gives false.
  out->set_deprecated(!a.deprecationMessage.empty());
}

void toProtoNestedBlock(const NestedBlock& nb, tfplugin6::Schema::NestedBlock* out) {
  out->set_type_name(toValidUtf8(nb.typeName));
  out->set_nesting(blockNesting(nb.nesting));
  out->set_min_items(nb.minItems);
  out->set_max_items(nb.maxItems);
  toProtoBlock(nb.block, out->mutable_block());
}

void toProtoBlock(const Block& block, tfplugin6::Schema::Block* out) {
  for (const Attribute* a : sortedBy(block.attributes, [](const Attribute& x) -> const std::string& { return x.name; }))
    toProtoAttribute(*a, out->add_attributes());
  // Blocks sort by typeName, separately from attributes.
  for (const NestedBlock* b :
       sortedBy(block.blocks, [](const NestedBlock& x) -> const std::string& { return x.typeName; }))
    toProtoNestedBlock(*b, out->add_block_types());
  if (!block.description.empty()) {
    out->set_description(toValidUtf8(block.description));
    out->set_description_kind(tfplugin6::PLAIN);
  }
  out->set_deprecated(!block.deprecationMessage.empty());
}

void toProtoSchema(const Schema& schema, tfplugin6::Schema* out) {
  out->set_version(schema.version);
  toProtoBlock(schema.block, out->mutable_block());
}

}  // namespace host
