// The framework engine: schema tables, configuration validation, planning
// (static defaults, unknown computed values, plan modifiers), apply dispatch,
// import, state upgrade and data-source reads.
#include "host/internal/engine.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <utility>

#include "host/internal/codec.h"
#include "runtime/log.h"

namespace host {

namespace {

const char* const kReportBug =
    "This is always an issue in the Terraform Provider and should be reported to the provider developers.";

// __cxa_demangle returns a malloc'ed buffer, or null with a non-zero status, in which case the raw
// name is used. The text is copied before the buffer is freed, and freeing null does nothing.
std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

// Runs provider code. An exception escaping it becomes an error diagnostic
// naming the operation and the exception's type; its message is left out,
// since it may quote data the provider was handling.
template <class F>
bool guarded(Diagnostics& diags, const std::string& what, F&& f) {
  // Filled in by whichever handler runs; the diagnostic is built once, after both. Diagnostics
  // that f added before it threw stay in the list, and the error is added after them.
  std::string type;
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    type = demangle(typeid(e).name());
  } catch (...) {
    // A thrown object that is no std::exception, such as an int, has no what() or common base, but
    // inside the handler the C++ ABI can still give its type. The pointer may be null, for example
    // for an exception from another language runtime.
    const std::type_info* t = abi::__cxa_current_exception_type();
    type = t ? demangle(t->name()) : "unknown";
  }
  diags.addError("Unexpected Provider Error", "The provider failed with an exception of type " + type + " in " +
                                                  what + ".\n\n" + kReportBug);
  return false;
}

// The same for per-attribute provider code, naming the attribute only when
// something went wrong.
template <class F>
bool guardedAt(Diagnostics& diags, const char* what, const Path& path, F&& f) {
  // Only the error about the exception lands in this list. What f reports itself goes straight to
  // the list f captured, so it keeps its own path and wording. The path text is rendered only on
  // failure.
  Diagnostics local;
  if (guarded(local, what, std::forward<F>(f))) return true;
  for (const Diagnostic& d : local.items()) {
    diags.addAttributeError(path, d.summary, d.detail + "\n\nAttribute: " + path.toString());
  }
  return false;
}

// Gives a null the schema's type, whatever type it arrived with, so later type comparisons and
// rebuilt objects agree. Anything that is not null passes through unchanged.
Value orNull(const Value& v, const TypeRef& type) { return v.isNull() ? Value::null(type) : v; }

// ---------------------------------------------------------------- schema walks

const std::vector<NestedBlock> kNoBlocks;

// The attributes and blocks of one object level: a resource, a nested
// attribute's object or a block element.
struct SchemaShape {
  // Both members are references into a schema, so a shape must not outlive the schema it was taken
  // from. Copying a shape is cheap for the same reason.
  const std::vector<Attribute>& attrs;
  const std::vector<NestedBlock>& blocks;
};

// An attribute nests attributes but no blocks. The reference has to point at a list that lives on
// after the call, hence the namespace-level kNoBlocks and not a temporary.
SchemaShape shapeOf(const Attribute& a) { return SchemaShape{a.nested, kNoBlocks}; }
SchemaShape shapeOf(const Block& b) { return SchemaShape{b.attributes, b.blocks}; }

// A block declared without a nesting counts as a single object, while for an attribute
// Nesting::None means a plain value. Code that walks blocks therefore asks this function and does
// not read nb.nesting directly.
Nesting blockNesting(const NestedBlock& nb) { return nb.nesting == Nesting::None ? Nesting::Single : nb.nesting; }

// Lets the recursive walks go on when one side lacks a member: it reads as a null of the type the
// caller expects, usually the type of the planned value.
Value attrOr(const Value& obj, const std::string& name, const TypeRef& type) {
  const Value* v = obj.attr(name);
  return v ? *v : Value::null(type);
}

// Declared ahead because conformsAttr and conformsObject call each other, going one level deeper
// each round.
bool conformsObject(const SchemaShape& shape, const Value& full, const Value& partial);

// True when `full` can have come from `partial` by filling in computed
// attributes that `partial` leaves null.
bool conformsAttr(const Attribute& a, const Value& full, const Value& partial) {
  // Example: a null `id` in `partial` accepts "a1" in `full` when `id` is computed. For an
  // attribute that is not computed, a null accepts only another null.
  if (partial.isNull()) return a.computed() || full.isNull();
  // Plain values have no members that could have been filled in, and a value that is not known has
  // no elements to walk, so both are compared as a whole.
  if (a.nesting == Nesting::None || !partial.isKnown() || !full.isKnown()) return full.equals(partial);
  const SchemaShape inner = shapeOf(a);
  if (a.nesting == Nesting::Single) return conformsObject(inner, full, partial);
  // Needed by each case below: it keeps the list loop within both lists, and it makes the map and
  // set loops, which walk only `partial`, fail when `full` has additional elements.
  if (full.length() != partial.length()) return false;
  switch (a.nesting) {
    case Nesting::List:
      for (size_t i = 0; i < full.elements().size(); ++i) {
        if (!conformsObject(inner, full.elements()[i], partial.elements()[i])) return false;
      }
      return true;
    case Nesting::Map:
      // With equal lengths, finding each key of `partial` in `full` also means that neither map
      // has a key the other lacks.
      for (const auto& [k, p] : partial.entries()) {
        auto it = full.entries().find(k);
        if (it == full.entries().end() || !conformsObject(inner, it->second, p)) return false;
      }
      return true;
    case Nesting::Set:
      // Set elements have neither index nor key, so each partial element is tried against the full
      // ones until one conforms. The cost grows with the square of the set's size.
      for (const Value& p : partial.elements()) {
        bool any = false;
        for (const Value& f : full.elements()) {
          if (conformsObject(inner, f, p)) {
            any = true;
            break;
          }
        }
        if (!any) return false;
      }
      return true;
    default:
      return full.equals(partial);
  }
}

// The schema drives the comparison: a declared member missing from either object makes the match
// fail, and members the schema does not declare are not looked at.
bool conformsObject(const SchemaShape& shape, const Value& full, const Value& partial) {
  if (!partial.isKnown() || !full.isKnown()) return full.equals(partial);
  for (const Attribute& a : shape.attrs) {
    const Value* f = full.attr(a.name);
    const Value* p = partial.attr(a.name);
    if (!f || !p || !conformsAttr(a, *f, *p)) return false;
  }
  // Blocks: elements must carry the same configured content; computed
  // attributes inside them may have been filled in.
  for (const NestedBlock& nb : shape.blocks) {
    const Value* f = full.attr(nb.typeName);
    const Value* p = partial.attr(nb.typeName);
    if (!f || !p) return false;
    // Without known contents there are no elements to compare one by one, so the two values must
    // be equal as they stand, and the walk moves on to the next block.
    if (!p->isKnown() || !f->isKnown()) {
      if (!f->equals(*p)) return false;
      continue;
    }
    const SchemaShape inner = shapeOf(nb.block);
    // Blocks follow the same rules as nested attributes in conformsAttr, with one difference: a
    // null block is not excused as computed, since blocks have no such flag here.
    if (blockNesting(nb) == Nesting::Single) {
      if (!conformsObject(inner, *f, *p)) return false;
      continue;
    }
    if (f->length() != p->length()) return false;
    if (blockNesting(nb) == Nesting::List) {
      for (size_t i = 0; i < f->elements().size(); ++i) {
        if (!conformsObject(inner, f->elements()[i], p->elements()[i])) return false;
      }
    } else if (blockNesting(nb) == Nesting::Set) {
      for (const Value& pe : p->elements()) {
        bool any = false;
        for (const Value& fe : f->elements()) {
          if (conformsObject(inner, fe, pe)) {
            any = true;
            break;
          }
        }
        if (!any) return false;
      }
    } else if (!f->equals(*p)) {
      return false;
    }
  }
  return true;
}

// Returns null both for a collection that is not a known list or tuple and for an index past its
// end. A planned list of three over a prior list of two thus gets no prior for index 2. The
// pointer refers into `coll` and is valid only as long as that value is.
const Value* elementAt(const Value& coll, size_t i) {
  if (!coll.isKnown() || (coll.kind() != TypeKind::List && coll.kind() != TypeKind::Tuple)) return nullptr;
  return i < coll.elements().size() ? &coll.elements()[i] : nullptr;
}

// The map counterpart of elementAt, with the same lifetime rule for the pointer it returns. A key
// that was added since the prior state yields null.
const Value* entryAt(const Value& coll, const std::string& k) {
  if (!coll.isKnown() || coll.kind() != TypeKind::Map) return nullptr;
  auto it = coll.entries().find(k);
  return it == coll.entries().end() ? nullptr : &it->second;
}

// Rebuilds a known collection (or single object) element by element with
// f(plan element, config element, prior element, element path). Config and
// prior elements are matched by index for lists, by key for maps, and for
// sets by content: the config element the planned one was made from, then
// the prior element that config element describes.
template <class F>
Value mapElements(Nesting n, const SchemaShape& shape, const Value& plan, const Value& config, const Value& state,
                  const Path& path, F&& f) {
  // A plan that is not known has no elements to rebuild, so it is returned as it is and f is not
  // called.
  if (!plan.isKnown()) return plan;
  if (n == Nesting::Single || n == Nesting::None) return f(plan, config, state, path);
  const TypeRef et = plan.type()->elem ? plan.type()->elem : Type::dynamic();
  // Stands in for a config or prior element that has no match. Callers rely on this: a null prior
  // element is how modifyObject and keepElement recognise an element that was not there before.
  const Value none = Value::null(et);
  switch (n) {
    case Nesting::List: {
      ValueList out;
      const ValueList& ps = plan.elements();
      out.reserve(ps.size());
      for (size_t i = 0; i < ps.size(); ++i) {
        const Value* c = elementAt(config, i);
        const Value* s = elementAt(state, i);
        // The result has the length and order of the plan; additional elements in config or state
        // are not visited. Matching by index means that inserting at the front of a list shifts
        // each later element onto a different prior one.
        out.push_back(f(ps[i], c ? *c : none, s ? *s : none, path.index(static_cast<int64_t>(i))));
      }
      return Value::list(et, std::move(out));
    }
    case Nesting::Map: {
      ValueMap out;
      for (const auto& [k, p] : plan.entries()) {
        const Value* c = entryAt(config, k);
        const Value* s = entryAt(state, k);
        out.emplace(k, f(p, c ? *c : none, s ? *s : none, path.key(k)));
      }
      return Value::map(et, std::move(out));
    }
    case Nesting::Set: {
      static const ValueList kEmpty;
      const ValueList& cs = config.isKnown() && config.kind() == TypeKind::Set ? config.elements() : kEmpty;
      const ValueList& ss = state.isKnown() && state.kind() == TypeKind::Set ? state.elements() : kEmpty;
      // A config or prior element is handed out at most once, so two planned elements with the
      // same content do not share one partner. The first free match in set order wins.
      std::vector<bool> usedC(cs.size(), false);
      std::vector<bool> usedS(ss.size(), false);
      ValueList out;
      out.reserve(plan.elements().size());
      for (const Value& p : plan.elements()) {
        const Value* c = nullptr;
        for (size_t i = 0; i < cs.size() && !c; ++i) {
          // Example: the planned {name "a", id "7"} conforms to the config element {name "a", id
          // null} when `id` is computed. That config element is then used below to find the prior
          // {name "a", id "7"}.
          if (!usedC[i] && conformsObject(shape, p, cs[i])) {
            usedC[i] = true;
            c = &cs[i];
          }
        }
        const Value* s = nullptr;
        // Without a config element there is nothing to search the prior set by, so the planned
        // element is passed on with null for both and is treated as new.
        for (size_t i = 0; c && i < ss.size() && !s; ++i) {
          if (!usedS[i] && conformsObject(shape, ss[i], *c)) {
            usedS[i] = true;
            s = &ss[i];
          }
        }
        out.push_back(f(p, c ? *c : none, s ? *s : none, path.elem(p)));
      }
      return Value::set(et, std::move(out));
    }
    default:
      return plan;
  }
}

// ---------------------------------------------------------------- validation

void validateObject(Context& ctx, const SchemaShape& shape, const Value& obj, const Path& base, const Value& root,
                    Diagnostics& diags);

// The read-only counterpart of mapElements: it visits one value with its elements and builds the
// path of each, but rebuilds nothing. A value that is not known has no visits. For None and Single
// the value itself is the one element and keeps its path.
template <class F>
void forEachElement(Nesting n, const Value& v, const Path& p, F&& f) {
  if (!v.isKnown()) return;
  switch (n) {
    case Nesting::None:
    case Nesting::Single:
      f(v, p);
      return;
    case Nesting::List: {
      int64_t i = 0;
      for (const Value& e : v.elements()) f(e, p.index(i++));
      return;
    }
    case Nesting::Set:
      for (const Value& e : v.elements()) f(e, p.elem(e));
      return;
    case Nesting::Map:
      for (const auto& [k, e] : v.entries()) f(e, p.key(k));
      return;
  }
}

// The text of a sensitive value never reaches a diagnostic: whatever a
// validator quotes of it is replaced.
void scrubSensitive(Diagnostics& diags, const Value& v) {
  // The empty text has to be excluded: it is found at each position, so the replacement loop below
  // would insert text without end.
  if (!v.isKnown() || v.kind() != TypeKind::String || v.asString().empty()) return;
  const std::string& secret = v.asString();
  static const std::string kReplacement = "(sensitive value)";
  Diagnostics out;
  for (Diagnostic d : diags.items()) {
    for (std::string* text : {&d.summary, &d.detail}) {
      // The search resumes behind the inserted text. Starting again at the same place would never
      // finish for a secret such as "value", which occurs inside the replacement itself.
      for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at + kReplacement.size()))
        text->replace(at, secret.size(), kReplacement);
    }
    // Adding goes through the duplicate check again, so two messages that differed only in the
    // secret become one.
    out.add(std::move(d));
  }
  diags = std::move(out);
}

// Validators write to a list of their own, so scrubbing touches only what they said about this
// value and leaves the caller's earlier diagnostics alone. `root` is the whole configuration,
// which lets a validator compare its attribute with others.
void runValidators(Context& ctx, const std::vector<ValidatorRef>& validators, const Path& path, const Value& v,
                   const Value& root, Diagnostics& diags, bool sensitive = false) {
  Diagnostics own;
  for (const ValidatorRef& val : validators) {
    if (!val) continue;
    ValidatorRequest req{ctx, path, v, root};
    // Each validator is guarded on its own, so one that throws does not keep the rest from
    // running.
    guardedAt(own, "an attribute validator", path, [&] { val->validate(req, own); });
  }
  if (sensitive) scrubSensitive(own, v);
  diags.append(own);
}

// The whole 64-bit value check of attributes declared int64; false when the
// value does not fit.
bool checkInt64(const Path& path, const Value& v, Diagnostics& diags) {
  // A value that is null, unknown or of another kind has no number to check and counts as fitting.
  if (!v.isKnown() || v.kind() != TypeKind::Number) return true;
  const Number& n = v.asNumber();
  // The two tests give different messages: 1.5 stops here, while 9223372036854775808, one more
  // than the largest signed 64-bit integer, is whole and stops at the next one.
  if (!n.isInteger()) {
    diags.addAttributeError(path, "Int64 Type Validation Error", "Value " + n.text() + " is not an integer.");
    return false;
  }
  if (!n.toInt64()) {
    diags.addAttributeError(path, "Int64 Type Validation Error",
                            "Value " + n.text() + " cannot be represented as a 64-bit integer.");
    return false;
  }
  return true;
}

void validateAttribute(Context& ctx, const Attribute& a, const Path& path, const Value& v, const Value& root,
                       Diagnostics& diags) {
  // Applies to attributes that are computed and not optional. An unknown value is rejected as
  // well, since writing any expression at all sets the attribute. The check does not return, so
  // the other checks still add their findings.
  if (a.computed() && !a.optional() && !v.isNull()) {
    diags.addAttributeError(path, "Invalid Configuration for Read-Only Attribute",
                            "Cannot set value for this attribute as the provider has marked it as read-only. Remove "
                            "the configuration line setting the value.\n\nRefer to the provider documentation or "
                            "contact the provider developers for additional information about configurable and "
                            "read-only attributes that are supported.");
  }
  // Only null counts as missing. An unknown value satisfies the requirement, because the
  // configuration does set the attribute even though the value comes later.
  if (a.required() && v.isNull()) {
    diags.addAttributeError(path, "Missing Configuration for Required Attribute",
                            "Must set a configuration value for the " + path.toString() +
                                " attribute as the provider has marked it as required.\n\nRefer to the provider "
                                "documentation or contact the provider developers for additional information about "
                                "configurable attributes that are required.");
  }
  // Stops before the validators, so they are not handed a number that does not fit the declared
  // type.
  if (a.int64 && !checkInt64(path, v, diags)) return;
  // A write-only value is treated like a sensitive one here: what its validators quote of it is
  // scrubbed.
  runValidators(ctx, a.validators, path, v, root, diags, a.sensitive || a.writeOnly);
  // The attribute's own validators have already seen the collection as a whole; now each known
  // element is checked as an object of its own. Elements that are not known are passed over.
  if (a.nesting != Nesting::None) {
    const SchemaShape inner = shapeOf(a);
    forEachElement(a.nesting, v, path, [&](const Value& e, const Path& ep) {
      if (e.isKnown()) validateObject(ctx, inner, e, ep, root, diags);
    });
  }
  // The warning needs a known value, so leaving the attribute out, or setting it to something not
  // yet known, does not raise it.
  if (!a.deprecationMessage.empty() && v.isKnown()) {
    diags.addAttributeWarning(path, "Attribute Deprecated", a.deprecationMessage);
  }
}

// Walks one object level and recurses through validateAttribute and the blocks. `base` grows with
// each level, while `root` stays the complete configuration at any depth.
void validateObject(Context& ctx, const SchemaShape& shape, const Value& obj, const Path& base, const Value& root,
                    Diagnostics& diags) {
  for (const Attribute& a : shape.attrs) {
    const Value* v = obj.attr(a.name);
    // An attribute missing from the object is still validated, as a null of its type; otherwise a
    // required attribute that is absent would go unreported.
    validateAttribute(ctx, a, base.attr(a.name), v ? *v : Value::null(a.valueType()), root, diags);
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* v = obj.attr(nb.typeName);
    // Unlike attributes, a block that is absent from the object is skipped, its validators
    // included.
    if (!v) continue;
    const Path p = base.attr(nb.typeName);
    runValidators(ctx, nb.validators, p, *v, root, diags);
    const SchemaShape inner = shapeOf(nb.block);
    forEachElement(blockNesting(nb), *v, p, [&](const Value& e, const Path& ep) {
      if (e.isKnown()) validateObject(ctx, inner, e, ep, root, diags);
    });
  }
}

// Every known text inside the values of sensitive attributes, collections
// and nested objects included.
void collectTexts(const Value& v, std::vector<std::string>& out) {
  if (!v.isKnown() || v.isNull()) return;
  switch (v.kind()) {
    // Only texts are gathered. Numbers and bools fall to the default case, and the keys of maps
    // and objects are not collected either.
    case TypeKind::String:
      if (!v.asString().empty()) out.push_back(v.asString());
      return;
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple:
      for (const Value& e : v.elements()) collectTexts(e, out);
      return;
    case TypeKind::Map:
    case TypeKind::Object:
      for (const auto& [k, e] : v.entries()) collectTexts(e, out);
      return;
    default:
      return;
  }
}

// Follows the schema to find the sensitive attributes and appends their texts to `out`. Paths play
// no part in this, so empty ones are passed to forEachElement.
void collectSensitive(const SchemaShape& shape, const Value& obj, std::vector<std::string>& out) {
  if (!obj.isKnown() || obj.isNull()) return;
  for (const Attribute& a : shape.attrs) {
    const Value* v = obj.attr(a.name);
    if (!v) continue;
    if (a.sensitive) {
      // Once an attribute is sensitive, everything below it is, so collectTexts takes over and the
      // nested schema is not consulted.
      collectTexts(*v, out);
      continue;
    }
    if (a.nesting == Nesting::None) continue;
    forEachElement(a.nesting, *v, Path{}, [&](const Value& e, const Path&) { collectSensitive(shapeOf(a), e, out); });
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* v = obj.attr(nb.typeName);
    if (!v) continue;
    forEachElement(blockNesting(nb), *v, Path{},
                   [&](const Value& e, const Path&) { collectSensitive(shapeOf(nb.block), e, out); });
  }
}

// Validates a whole configuration against its schema. The findings are gathered apart from the
// caller's list, because the scrubbing at the end rewrites messages and must see the findings of
// the complete walk, not just those of one attribute.
void validateSchema(Context& ctx, const Schema& schema, const Value& config, Diagnostics& diags) {
  if (!config.isKnown()) return;
  Diagnostics own;
  validateObject(ctx, shapeOf(schema.block), config, Path{}, config, own);
  // No validator of one attribute quotes another's secret (a sibling in a
  // set element, say); shorter texts are left, they would blot out words.
  if (!own.empty()) {
    // The secrets are collected only when there is a message that could quote them, so a valid
    // configuration does not pay for the second walk.
    std::vector<std::string> secrets;
    collectSensitive(shapeOf(schema.block), config, secrets);
    for (const std::string& secret : secrets) {
      // The length is counted in bytes: "abcd" is replaced, "abc" is not. scrubSensitive takes a
      // Value, so the text is wrapped in one.
      if (secret.size() >= 4) scrubSensitive(own, Value::string(secret));
    }
  }
  diags.append(own);
}

// ---------------------------------------------------------------- planning

Value applyDefaults(const SchemaShape& shape, const Value& plan, const Value& config, const Path& base, Diagnostics& diags) {
  // Fills in schema defaults from the innermost level outwards. Whether a default applies depends
  // on the configuration, not on the plan: if the plan still carries "x" from before while the
  // configuration leaves the attribute null, a default of "y" replaces "x".
  if (!plan.isKnown()) return plan;
  // `pv` below points into `plan`, which stays untouched; the changes accumulate in `out`. Reading
  // from `out` instead would leave pointers into a value that is being replaced.
  Value out = plan;
  for (const Attribute& a : shape.attrs) {
    const Value* pv = plan.attr(a.name);
    if (!pv) continue;
    const Path path = base.attr(a.name);
    const Value cv = attrOr(config, a.name, pv->type());
    Value nv = *pv;
    if (a.nesting != Nesting::None && nv.isKnown()) {
      const SchemaShape inner = shapeOf(a);
      // Elements get their own defaults first. The prior argument is a null, because defaults do
      // not depend on the state.
      nv = mapElements(a.nesting, inner, nv, cv, Value::null(pv->type()), path,
                       [&](const Value& p, const Value& c, const Value&, const Path& ep) {
                         return applyDefaults(inner, p, c, ep, diags);
                       });
    }
    // Comes after the nested defaults on purpose: when the configuration leaves the whole
    // attribute null, its own default replaces the value together with anything filled in below
    // it.
    if (a.defaultValue && cv.isNull()) {
      // A default of the wrong type would give an object that no longer has the schema's type, so
      // it is reported and the planned value is kept.
      if (!a.defaultValue->type()->equals(*pv->type())) {
        diags.addAttributeError(path, "Invalid Attribute Default",
                                "The default value of this attribute does not match the attribute's type. " +
                                    std::string(kReportBug));
      } else {
        nv = *a.defaultValue;
      }
    }
    if (!nv.equals(*pv)) out = out.withAttr(a.name, std::move(nv));
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* pv = plan.attr(nb.typeName);
    // Blocks have no default of their own; only the members of known elements are filled in.
    if (!pv || !pv->isKnown()) continue;
    const SchemaShape inner = shapeOf(nb.block);
    const Value cv = attrOr(config, nb.typeName, pv->type());
    Value nv = mapElements(blockNesting(nb), inner, *pv, cv, Value::null(pv->type()), base.attr(nb.typeName),
                           [&](const Value& p, const Value& c, const Value&, const Path& ep) {
                             return applyDefaults(inner, p, c, ep, diags);
                           });
    if (!nv.equals(*pv)) out = out.withAttr(nb.typeName, std::move(nv));
  }
  return out;
}

// Computed attributes that the configuration leaves null and that have no
// default become unknown, at every depth.
Value markComputedUnknown(const SchemaShape& shape, const Value& plan, const Value& config) {
  // Has to run after applyDefaults, which already settled the attributes that have a default; they
  // are skipped here. Example: `id` planned as "a1" and null in the configuration becomes unknown,
  // since a change to the resource might give it a new value.
  if (!plan.isKnown()) return plan;
  Value out = plan;
  for (const Attribute& a : shape.attrs) {
    const Value* pv = plan.attr(a.name);
    if (!pv) continue;
    const Value cv = attrOr(config, a.name, pv->type());
    Value nv = *pv;
    if (a.computed() && cv.isNull() && !a.defaultValue) {
      // A nested attribute that matches becomes unknown as a whole, so its elements are not
      // visited. Only one the configuration sets is searched for computed members further down.
      nv = Value::unknown(pv->type());
    } else if (a.nesting != Nesting::None && nv.isKnown()) {
      const SchemaShape inner = shapeOf(a);
      nv = mapElements(a.nesting, inner, nv, cv, Value::null(pv->type()), Path{},
                       [&](const Value& p, const Value& c, const Value&, const Path&) {
                         return markComputedUnknown(inner, p, c);
                       });
    }
    if (!nv.equals(*pv)) out = out.withAttr(a.name, std::move(nv));
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* pv = plan.attr(nb.typeName);
    if (!pv || !pv->isKnown()) continue;
    const SchemaShape inner = shapeOf(nb.block);
    const Value cv = attrOr(config, nb.typeName, pv->type());
    out = out.withAttr(nb.typeName,
                       mapElements(blockNesting(nb), inner, *pv, cv, Value::null(pv->type()), Path{},
                                   [&](const Value& p, const Value& c, const Value&, const Path&) {
                                     return markComputedUnknown(inner, p, c);
                                   }));
  }
  return out;
}

// A nested object or collection element whose configured members are all
// as before is the same object as before: its computed members that the
// configuration leaves null keep their prior values instead of becoming
// unknown, so an element the user did not change keeps its identity (an
// `id`, a generated URL) and shows no change.
Value keepUnchangedElements(const SchemaShape& shape, const Value& plan, const Value& config, const Value& state);

// `p`, `c` and `s` are the planned, configured and prior versions of one element, as matched by
// mapElements. Without a known prior version there are no values to keep, so the planned element
// is returned.
Value keepElement(const SchemaShape& inner, const Value& p, const Value& c, const Value& s) {
  if (!p.isKnown() || !s.isKnown()) return p;
  // A changed object still holds unchanged elements deeper down.
  if (!c.isKnown() || !conformsObject(inner, s, c)) return keepUnchangedElements(inner, p, c, s);
  // Here the prior element agrees with everything configured. Example: with the configuration
  // {name "a", id null} and the prior {name "a", id "7"}, a planned unknown `id` becomes "7". Had
  // the name changed to "b", `id` would stay unknown.
  Value out = p;
  for (const Attribute& a : inner.attrs) {
    const Value* pv = p.attr(a.name);
    const Value* sv = s.attr(a.name);
    const Value* cv = c.attr(a.name);
    if (!pv || !sv) continue;
    // Only an unknown is replaced. A computed member that already has a value, from a default for
    // instance, keeps it even though the configuration leaves it null.
    if (a.computed() && (!cv || cv->isNull()) && pv->isUnknown()) out = out.withAttr(a.name, *sv);
  }
  // Goes on with `out`, not `p`, so that nested members just restored from the state are seen as
  // known on the way down.
  return keepUnchangedElements(inner, out, c, s);
}

// Handles only members that nest objects. The object's own plain computed attributes are left as
// they are: keepElement restores those for an element, and at the top level of a resource they
// stay unknown.
Value keepUnchangedElements(const SchemaShape& shape, const Value& plan, const Value& config, const Value& state) {
  if (!plan.isKnown() || !state.isKnown()) return plan;
  Value out = plan;
  for (const Attribute& a : shape.attrs) {
    if (a.nesting == Nesting::None) continue;
    const Value* pv = plan.attr(a.name);
    if (!pv || !pv->isKnown()) continue;
    const Value cv = attrOr(config, a.name, pv->type());
    const Value sv = attrOr(state, a.name, pv->type());
    // A collection that had no known prior value has no elements to keep, so the planned one stays
    // as it is.
    if (!sv.isKnown()) continue;
    const SchemaShape inner = shapeOf(a);
    Value nv = mapElements(a.nesting, inner, *pv, cv, sv, Path{},
                           [&](const Value& p, const Value& c, const Value& st, const Path&) {
                             return keepElement(inner, p, c, st);
                           });
    if (!nv.equals(*pv)) out = out.withAttr(a.name, std::move(nv));
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* pv = plan.attr(nb.typeName);
    if (!pv || !pv->isKnown()) continue;
    const Value cv = attrOr(config, nb.typeName, pv->type());
    const Value sv = attrOr(state, nb.typeName, pv->type());
    if (!sv.isKnown()) continue;
    const SchemaShape inner = shapeOf(nb.block);
    Value nv = mapElements(blockNesting(nb), inner, *pv, cv, sv, Path{},
                           [&](const Value& p, const Value& c, const Value& st, const Path&) {
                             return keepElement(inner, p, c, st);
                           });
    if (!nv.equals(*pv)) out = out.withAttr(nb.typeName, std::move(nv));
  }
  return out;
}

// What one pass of plan modifiers shares at any depth. The members are references and a borrowed
// pointer, so what they refer to must outlive the pass. `replace` and `diags` collect results
// across attributes. The three roots do not change during the pass: `planRoot` is the plan from
// before the first modifier ran.
struct ModifyRun {
  Context& ctx;
  const Value& configRoot;
  const Value& stateRoot;
  const Value& planRoot;
  std::vector<Path>& replace;
  Diagnostics& diags;
  const std::any* providerData = nullptr;
};

Value runModifiers(ModifyRun& run, const std::vector<PlanModifierRef>& mods, Value plan, const Value& config,
                   const Value& state, const Path& path, bool newObject) {
  // The modifiers form a chain: each one gets the plan value the previous one left, so their order
  // in the schema matters.
  for (const PlanModifierRef& mod : mods) {
    if (!mod) continue;
    PlanModifierRequest req{run.ctx,      path,          config,    state, plan, run.configRoot, run.stateRoot,
                            run.planRoot, newObject, run.providerData};
    PlanModifierResponse resp;
    // The response starts with the current plan, so a modifier that sets nothing changes nothing.
    resp.plan = plan;
    guardedAt(resp.diags, "an attribute plan modifier", path, [&] { mod->modify(req, resp); });
    // The types are compared only after a run without errors, because the result of a failed one
    // is dropped anyway. A value of another type would not fit the object it is put back into.
    if (!resp.diags.hasError() && !resp.plan.type()->equals(*plan.type())) {
      resp.diags.addAttributeError(path, "Invalid Plan Modification",
                                   "A plan modifier returned a value of type " + resp.plan.type()->friendlyName() +
                                       " for an attribute of type " + plan.type()->friendlyName() + ". " + kReportBug);
    }
    run.diags.append(resp.diags);
    // Returns the value as it was before the failing modifier; that modifier's request for
    // replacement is dropped too.
    if (resp.diags.hasError()) return plan;
    if (resp.requiresReplace) run.replace.push_back(path);
    plan = std::move(resp.plan);
  }
  return plan;
}

// `newObject`: this object has no prior counterpart (its prior value is
// null although the resource exists).
Value modifyObject(ModifyRun& run, const SchemaShape& shape, const Value& plan, const Value& config, const Value& state,
                   const Path& base, bool newObject) {
  // Runs the modifiers of one object level and, through mapElements, those of the levels below it.
  if (!plan.isKnown()) return plan;
  Value out = plan;
  // One attribute or nested block: its own modifiers, then, when it nests,
  // those of each element (the shape of an element made only when needed).
  const auto modifyMember = [&](const std::string& name, const std::vector<PlanModifierRef>& modifiers,
                                Nesting nesting, const auto& innerShape) {
    const Value* pv = plan.attr(name);
    if (!pv) return;
    const Path path = base.attr(name);
    const Value cv = attrOr(config, name, pv->type());
    const Value sv = attrOr(state, name, pv->type());
    // The member's own modifiers go first, because they may change the collection itself; the
    // elements visited afterwards are those of the modified value.
    Value nv = runModifiers(run, modifiers, *pv, cv, sv, path, newObject);
    if (!run.diags.hasError() && nesting != Nesting::None && nv.isKnown()) {
      const SchemaShape inner = innerShape();
      nv = mapElements(nesting, inner, nv, cv, sv, path,
                       [&](const Value& p, const Value& c, const Value& s, const Path& ep) {
                         // An element without a prior match arrives with a null `s` and is
                         // therefore passed down as a new object.
                         return modifyObject(run, inner, p, c, s, ep, s.isNull());
                       });
    }
    // The member is stored even when one of its modifiers failed, so the returned plan contains
    // the steps that succeeded before the error.
    out = out.withAttr(name, std::move(nv));
  };
  for (const Attribute& a : shape.attrs) {
    // Checked before each member: after an error the remaining members keep their planned values
    // and their modifiers are not run.
    if (run.diags.hasError()) return out;
    modifyMember(a.name, a.planModifiers, a.nesting, [&] { return shapeOf(a); });
  }
  for (const NestedBlock& nb : shape.blocks) {
    if (run.diags.hasError()) return out;
    modifyMember(nb.typeName, nb.planModifiers, blockNesting(nb), [&] { return shapeOf(nb.block); });
  }
  return out;
}

// Sorts by the text of the paths and drops repeats, so the result does not depend on the order in
// which they were reported. Example: b, a, b becomes a, b.
void sortPaths(std::vector<Path>& paths) {
  std::vector<std::pair<std::string, Path>> keyed;
  keyed.reserve(paths.size());
  // The text is made once for each path, not again in each comparison. std::move is only a cast at
  // this point, so `p` is still intact when toString runs.
  for (Path& p : paths) keyed.emplace_back(p.toString(), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  paths.clear();
  for (auto& [k, p] : keyed) {
    // Equal paths have equal texts and so the same sort key; comparing with the last one kept
    // finds repeats that stand next to each other.
    if (!paths.empty() && paths.back() == p) continue;
    paths.push_back(std::move(p));
  }
}

// ---------------------------------------------------------------- results

// Replaces unknowns with nulls, collecting their paths.
Value stripUnknowns(const Value& v, const Path& p, std::vector<Path>& found) {
  // Tested before the general check below, which returns anything without known contents unchanged
  // and would let an unknown through. The null keeps the type, so the object or collection rebuilt
  // around it keeps its own.
  if (v.isUnknown()) {
    found.push_back(p);
    return Value::null(v.type());
  }
  // A value without unknowns inside is returned as it is; only the branches that lead to an
  // unknown are rebuilt. Example: ["a", unknown] becomes ["a", null] and the path with index 1 is
  // recorded.
  if (!v.isKnown() || v.isWhollyKnown()) return v;
  switch (v.kind()) {
    case TypeKind::Object: {
      ValueMap attrs;
      for (const auto& [k, e] : v.entries()) attrs.emplace(k, stripUnknowns(e, p.attr(k), found));
      return Value::object(v.type(), std::move(attrs));
    }
    case TypeKind::Map: {
      ValueMap entries;
      for (const auto& [k, e] : v.entries()) entries.emplace(k, stripUnknowns(e, p.key(k), found));
      return Value::map(v.type()->elem, std::move(entries));
    }
    case TypeKind::List:
    case TypeKind::Tuple: {
      ValueList elems;
      int64_t i = 0;
      for (const Value& e : v.elements()) elems.push_back(stripUnknowns(e, p.index(i++), found));
      return v.kind() == TypeKind::List ? Value::list(v.type()->elem, std::move(elems))
                                        : Value::tuple(v.type(), std::move(elems));
    }
    case TypeKind::Set: {
      ValueList elems;
      // The path names the element as it was before its unknowns were replaced.
      for (const Value& e : v.elements()) elems.push_back(stripUnknowns(e, p.elem(e), found));
      return Value::set(v.type()->elem, std::move(elems));
    }
    default:
      return v;
  }
}

// A result that still holds unknowns is a provider bug: each unknown is
// reported with its path and stored as null, so nothing unknown is sent.
Value requireKnown(const Value& v, const std::string& operation, Diagnostics& diags) {
  if (!v.isKnown() || v.isWhollyKnown()) return v;
  std::vector<Path> found;
  // stripUnknowns cleans the value and collects the paths in one walk, so there is one error for
  // each unknown found.
  Value out = stripUnknowns(v, Path{}, found);
  for (const Path& p : found) {
    diags.addAttributeError(p, "Provider Returned Unknown Value",
                            "The provider left the value of " + p.toString() + " unknown after " + operation +
                                ". Every value must be known at this point, so it was stored as null. " + kReportBug);
  }
  return out;
}

// The state of a create that failed part-way: what the provider never got to
// resolve is stored as null without a further error, so the object made so far
// reaches the state (tainted) next to the error that stopped the create.
Value nullUnknowns(const Value& v) {
  if (v.isUnknown()) return Value::null(v.type());
  if (!v.isKnown() || v.isWhollyKnown()) return v;
  // stripUnknowns needs a list to write to; it is thrown away here because these unknowns are not
  // reported.
  std::vector<Path> found;
  return stripUnknowns(v, Path{}, found);
}

// False (with an error) when a returned value does not have the schema's type.
bool checkType(const Value& v, const TypeRef& type, const std::string& operation, Diagnostics& diags) {
  // Callers test for null before they call this, since a null result has a meaning of its own and
  // gets its type from orNull.
  if (v.type()->equals(*type)) return true;
  diags.addError("Provider Returned Invalid Value",
                 "The provider returned a value of type " + v.type()->friendlyName() + " from " + operation +
                     ", which does not match the schema. " + kReportBug);
  return false;
}

// ---------------------------------------------------------------- write-only attributes

bool anyWriteOnly(const SchemaShape& shape) {
  // Looks at the schema and not at a value, so callers can leave whole branches alone. The
  // recursion ends at attributes without nested ones, whose shape is empty.
  for (const Attribute& a : shape.attrs)
    if (a.writeOnly || anyWriteOnly(shapeOf(a))) return true;
  for (const NestedBlock& nb : shape.blocks)
    if (anyWriteOnly(shapeOf(nb.block))) return true;
  return false;
}

// Applies f(element) to each element of a known nested value (the object
// itself for single nesting). Sets are left alone: no write-only attribute
// sits inside one.
template <class F>
Value eachNested(Nesting n, const Value& v, F&& f) {
  // Rebuilds the value from the results of f. Beside the element, f gets a pointer to its index
  // for a list, to its key for a map, or two null pointers for a single object. The pointers are
  // good only during the call: the index is the loop's own counter.
  if (!v.isKnown()) return v;
  switch (n) {
    case Nesting::None:
    case Nesting::Single:
      return f(v, nullptr, nullptr);
    case Nesting::List: {
      ValueList out;
      size_t i = 0;
      for (const Value& e : v.elements()) {
        out.push_back(f(e, &i, nullptr));
        ++i;
      }
      return Value::list(v.type()->elem, std::move(out));
    }
    case Nesting::Map: {
      ValueMap out;
      for (const auto& [k, e] : v.entries()) out.emplace(k, f(e, nullptr, &k));
      return Value::map(v.type()->elem, std::move(out));
    }
    case Nesting::Set:
      return v;
  }
  return v;
}

// The value with every write-only attribute null, at every depth: what a
// plan or a state may hold.
Value nullWriteOnly(const SchemaShape& shape, const Value& v) {
  // Runs on proposed plans, on finished plans and on states, since a provider may copy a
  // configured value into what it returns.
  if (!v.isKnown()) return v;
  Value out = v;
  for (const Attribute& a : shape.attrs) {
    const Value* pv = v.attr(a.name);
    if (!pv) continue;
    // A write-only attribute is set to null as a whole, nested contents included. Other attributes
    // are rebuilt only if their schema has a write-only attribute further down.
    if (a.writeOnly) {
      if (!pv->isNull()) out = out.withAttr(a.name, Value::null(pv->type()));
    } else if (a.nesting != Nesting::None && anyWriteOnly(shapeOf(a))) {
      const SchemaShape inner = shapeOf(a);
      out = out.withAttr(a.name, eachNested(a.nesting, *pv, [&](const Value& e, const size_t*, const std::string*) {
        return nullWriteOnly(inner, e);
      }));
    }
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* pv = v.attr(nb.typeName);
    const SchemaShape inner = shapeOf(nb.block);
    if (!pv || !anyWriteOnly(inner)) continue;
    out = out.withAttr(nb.typeName, eachNested(blockNesting(nb), *pv, [&](const Value& e, const size_t*,
                                                                          const std::string*) {
      return nullWriteOnly(inner, e);
    }));
  }
  return out;
}

// The plan with the configured values of its write-only attributes, as
// Create and Update get it. Lists match by index, maps by key.
Value withWriteOnly(const SchemaShape& shape, const Value& plan, const Value& config) {
  // Undoes, for the provider's eyes only, what nullWriteOnly did to the plan. Without a known
  // configuration there is nothing to take the values from.
  if (!plan.isKnown() || !config.isKnown()) return plan;
  // Finds the config counterpart of an element from the two pointers eachNested passes: neither
  // set means a single object, whose counterpart is the configured value itself. Null means that
  // the configuration has no such element.
  auto nestedConfig = [](const Value& c, const size_t* i, const std::string* k) -> const Value* {
    if (!i && !k) return &c;
    if (i) return elementAt(c, *i);
    return entryAt(c, *k);
  };
  Value out = plan;
  for (const Attribute& a : shape.attrs) {
    const Value* pv = plan.attr(a.name);
    if (!pv) continue;
    const Value cv = attrOr(config, a.name, pv->type());
    if (a.writeOnly) {
      // Taken from the configuration without a condition: an argument left out there is null in
      // the result too.
      out = out.withAttr(a.name, cv);
    } else if (a.nesting != Nesting::None && anyWriteOnly(shapeOf(a))) {
      const SchemaShape inner = shapeOf(a);
      out = out.withAttr(a.name, eachNested(a.nesting, *pv, [&](const Value& e, const size_t* i, const std::string* k) {
        const Value* c = nestedConfig(cv, i, k);
        // A planned element that has no configured counterpart is kept as it was planned.
        return c ? withWriteOnly(inner, e, *c) : e;
      }));
    }
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* pv = plan.attr(nb.typeName);
    const SchemaShape inner = shapeOf(nb.block);
    if (!pv || !anyWriteOnly(inner)) continue;
    const Value cv = attrOr(config, nb.typeName, pv->type());
    out = out.withAttr(nb.typeName, eachNested(blockNesting(nb), *pv, [&](const Value& e, const size_t* i,
                                                                          const std::string* k) {
      const Value* c = nestedConfig(cv, i, k);
      return c ? withWriteOnly(inner, e, *c) : e;
    }));
  }
  return out;
}

// Error diagnostics for write-only arguments a configuration sets while the
// client cannot take them (Terraform before 1.11 would store them).
void refuseWriteOnly(const SchemaShape& shape, const Value& config, const Path& base, Diagnostics& diags) {
  if (!config.isKnown()) return;
  for (const Attribute& a : shape.attrs) {
    const Value* v = config.attr(a.name);
    // Only null counts as not set. An unknown write-only value is refused too, because its real
    // value would arrive later and could not be passed on either.
    if (!v || v->isNull()) continue;
    const Path path = base.attr(a.name);
    if (a.writeOnly) {
      diags.addAttributeError(path, "Write-only Argument Not Supported",
                              "The argument " + path.toString() +
                                  " is write-only: its value is never stored, and only Terraform 1.11 or later "
                                  "can pass it that way. Upgrade to Terraform 1.11 or later, or leave " +
                                  path.toString() + " unset.");
    } else if (a.nesting != Nesting::None) {
      // Descends with the element's path, so the error names the argument at its full depth, for
      // example inside the second element of a list.
      const SchemaShape inner = shapeOf(a);
      forEachElement(a.nesting, *v, path, [&](const Value& e, const Path& ep) { refuseWriteOnly(inner, e, ep, diags); });
    }
  }
  for (const NestedBlock& nb : shape.blocks) {
    const Value* v = config.attr(nb.typeName);
    if (!v || v->isNull()) continue;
    const SchemaShape inner = shapeOf(nb.block);
    forEachElement(blockNesting(nb), *v, base.attr(nb.typeName),
                   [&](const Value& e, const Path& ep) { refuseWriteOnly(inner, e, ep, diags); });
  }
}

// A registered type: the name and schema of an instance its factory made
// (the schema's bindings checked), its value type, and the factory.
template <class Type, class Instance, class Factory>
Type describeType(const std::string& prefix, const Instance& made, Factory& factory) {
  Type t;
  t.name = prefix + made.typeSuffix();
  t.schema = made.schema();
  checkBindings(t.schema.block, t.name);
  t.type = t.schema.valueType();
  // `made` serves only to read the name and the schema; operations create instances of their own
  // through the stored factory. It is moved out of the caller's list, so the caller must not call
  // it afterwards.
  t.factory = std::move(factory);
  return t;
}

}  // namespace

// ---------------------------------------------------------------- engine

Engine::Engine(std::unique_ptr<Provider> provider) : provider_(std::move(provider)) {}

// Builds the type tables on first use. call_once lets concurrent callers wait until the one
// building is done, and afterwards the tables do not change, so the references and pointers handed
// out stay valid for the life of the engine. Each call into the provider is guarded on its own:
// one bad type is left out and the others are still registered.
void Engine::buildTypes() {
  std::call_once(built_, [this] {
    Diagnostics diags;
    std::string prefix;
    guarded(diags, "TypeName", [&] { prefix = provider_->typeName(); });
    guarded(diags, "the provider schema", [&] { providerSchema_ = provider_->schema(); });
    std::vector<ResourceFactory> rfs;
    std::vector<DataSourceFactory> dfs;
    std::vector<EphemeralResourceFactory> efs;
    guarded(diags, "Resources", [&] { rfs = provider_->resources(); });
    guarded(diags, "DataSources", [&] { dfs = provider_->dataSources(); });
    guarded(diags, "EphemeralResources", [&] { efs = provider_->ephemeralResources(); });
    for (ResourceFactory& f : rfs) {
      guarded(diags, "a resource schema", [&] {
        // An empty factory, or one that returns null, is passed over without a diagnostic.
        std::unique_ptr<Resource> r = f ? f() : nullptr;
        if (!r) return;
        ResourceType t = describeType<ResourceType>(prefix, *r, f);
        // Caught here because `guarded` would leave out the message, and the message is what tells
        // the developer which attribute is wrong. The return leaves the type out of the table.
        try {
          checkWriteOnly(t.schema.block, t.name);
        } catch (const std::logic_error& e) {
          diags.addError("Invalid Resource Schema", std::string(e.what()) + ". " + kReportBug);  // names only
          return;
        }
        // Remembered with the type, so operations on the many values of a type without write-only
        // attributes can skip the walks that null or restore them.
        t.writeOnly = hasWriteOnly(t.schema.block);
        resources_.push_back(std::move(t));
      });
    }
    for (DataSourceFactory& f : dfs) {
      guarded(diags, "a data source schema", [&] {
        std::unique_ptr<DataSource> d = f ? f() : nullptr;
        if (!d) return;
        dataSources_.push_back(describeType<DataSourceType>(prefix, *d, f));
      });
    }
    for (EphemeralResourceFactory& f : efs) {
      guarded(diags, "an ephemeral resource schema", [&] {
        std::unique_ptr<EphemeralResource> e = f ? f() : nullptr;
        if (!e) return;
        EphemeralType t = describeType<EphemeralType>(prefix, *e, f);
        // Thrown inside the guarded function: it ends up as a logged error that gives the
        // exception's type, and the ephemeral resource is not registered.
        if (hasWriteOnly(t.schema.block))
          throw std::logic_error("ephemeral resource " + t.name + " cannot declare write-only attributes");
        ephemerals_.push_back(std::move(t));
      });
    }
    // The tables are built on behalf of whichever call came first, so these errors belong to no
    // particular request and go to the log. A type that failed is later simply not found by name.
    for (const Diagnostic& d : diags.items()) plainLog(LogLevel::Error, d.summary + ": " + d.detail);
  });
}

// Like the other table accessors, builds the tables first, so callers may start with whichever
// accessor they need.
const Schema& Engine::providerSchema() {
  buildTypes();
  return providerSchema_;
}

const std::vector<ResourceType>& Engine::resourceTypes() {
  buildTypes();
  return resources_;
}

const std::vector<DataSourceType>& Engine::dataSourceTypes() {
  buildTypes();
  return dataSources_;
}

const std::vector<EphemeralType>& Engine::ephemeralTypes() {
  buildTypes();
  return ephemerals_;
}

namespace {

// Returns a pointer into the table, or null for a name that is not registered. With two types of
// the same name the first one registered is found.
template <class T>
const T* findType(const std::vector<T>& types, const std::string& name) {
  for (const T& t : types) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace

const EphemeralType* Engine::ephemeralType(const std::string& name) { return findType(ephemeralTypes(), name); }
const ResourceType* Engine::resourceType(const std::string& name) { return findType(resourceTypes(), name); }
const DataSourceType* Engine::dataSourceType(const std::string& name) { return findType(dataSourceTypes(), name); }

// Returns a copy made under the lock, so an operation keeps working with the data it started with
// even if the provider is configured again meanwhile.
ProviderData Engine::providerData() {
  std::lock_guard<std::mutex> lock(dataMu_);
  return providerData_;
}

// A new instance of a registered type, configured with the provider's data;
// null (with diagnostics) when its factory fails or makes none.
template <class Instance, class Type>
std::unique_ptr<Instance> Engine::instantiate(const Type& t, const std::string& summary, const std::string& kind,
                                              Diagnostics& diags) {
  std::unique_ptr<Instance> made;
  // Null is returned in two cases, each with an error: the factory threw, or it made nothing. The
  // second needs a message of its own because no exception describes it.
  if (!guarded(diags, "the factory of " + t.name, [&] { made = t.factory(); })) return nullptr;
  if (!made) {
    diags.addError(summary, "The factory of " + t.name + " returned no " + kind + ". " + kReportBug);
    return nullptr;
  }
  const ProviderData data = providerData();
  // The instance is returned even when its Configure reported an error or threw. Callers therefore
  // have to check the diagnostics as well as the pointer before they use it.
  guarded(diags, "Configure of " + t.name, [&] { made->configure(data, diags); });
  return made;
}

std::unique_ptr<Resource> Engine::newResource(const ResourceType& t, Diagnostics& diags) {
  return instantiate<Resource>(t, "Resource Not Created", "resource", diags);
}

std::unique_ptr<DataSource> Engine::newDataSource(const DataSourceType& t, Diagnostics& diags) {
  return instantiate<DataSource>(t, "Data Source Not Created", "data source", diags);
}

std::unique_ptr<EphemeralResource> Engine::newEphemeral(const EphemeralType& t, Diagnostics& diags) {
  return instantiate<EphemeralResource>(t, "Ephemeral Resource Not Created", "ephemeral resource", diags);
}

void Engine::validateProviderConfig(Context& ctx, const Value& config, Diagnostics& diags) {
  const Schema& schema = providerSchema();
  // The provider's own check comes before the schema check, and neither depends on the other, so
  // one run reports the findings of both.
  guarded(diags, "ValidateConfig of the provider", [&] { provider_->validateConfig(ctx, config, diags); });
  validateSchema(ctx, schema, config, diags);
}

void Engine::configureProvider(Context& ctx, const Value& config, Diagnostics& diags) {
  buildTypes();
  // The provider is called before the lock is taken, so a slow Configure does not hold up threads
  // that only want the current data; the lock covers just the assignment.
  ProviderData data;
  guarded(diags, "Configure of the provider", [&] { data = provider_->configure(ctx, config, diags); });
  std::lock_guard<std::mutex> lock(dataMu_);
  providerData_ = std::move(data);
  configured_ = true;
}

void Engine::validateResourceConfig(Context& ctx, const ResourceType& t, const Value& config, Diagnostics& diags,
                                    bool writeOnlyAllowed) {
  // Adds errors only when the client cannot handle write-only arguments. They stop the validation
  // at the check below, before the resource's own validation runs.
  if (t.writeOnly && !writeOnlyAllowed) refuseWriteOnly(shapeOf(t.schema.block), config, Path{}, diags);
  std::unique_ptr<Resource> r = newResource(t, diags);
  if (!r || diags.hasError()) return;
  // The resource's own rules run first, then those of the schema. An error from the first does not
  // stop the second.
  guarded(diags, "ValidateConfig of " + t.name, [&] { r->validateConfig(ctx, config, diags); });
  validateSchema(ctx, t.schema, config, diags);
}

void Engine::validateDataSourceConfig(Context& ctx, const DataSourceType& t, const Value& config,
                                      Diagnostics& diags) {
  std::unique_ptr<DataSource> d = newDataSource(t, diags);
  // An instance whose Configure failed is not asked to validate; its errors are already in the
  // list.
  if (!d || diags.hasError()) return;
  guarded(diags, "ValidateConfig of " + t.name, [&] { d->validateConfig(ctx, config, diags); });
  validateSchema(ctx, t.schema, config, diags);
}

ValueResult Engine::upgradeResourceState(Context& ctx, const ResourceType& t, int64_t version,
                                         std::string_view json) {
  ValueResult out;
  // A failed upgrade returns a null of the right type together with its error.
  out.value = Value::null(t.type);
  // Only a newer state is refused. An older or equal version is decoded straight against the
  // current schema, with no step for each version in between.
  if (version > t.schema.version) {
    out.diags.addError("Unable to Upgrade Resource State",
                       "The saved state of this resource was written with schema version " + std::to_string(version) +
                           ", which is newer than the schema version " + std::to_string(t.schema.version) +
                           " this provider supports. Use a provider version that supports the saved state.");
    return out;
  }
  // `true` ignores attributes that the current schema no longer has, so a state from an older
  // schema still decodes. Attributes added since then come out as null.
  auto v = decodeJSON(json, t.type, true);
  if (!v.ok()) {
    out.diags.addError("Unable to Read Previously Saved State for UpgradeResourceState",
                       "There was an error reading the saved resource state using the current resource schema.\n\n"
                       "If this resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be "
                       "refreshed or applied with an older provider version first. If you manually modified the "
                       "resource state, you will need to manually modify it to match the current resource schema. "
                       "Otherwise, please report this to the provider developer:\n\n" +
                           v.error().text());
    return out;
  }
  out.value = requireKnown(v.value(), "the state upgrade", out.diags);
  if (t.writeOnly) out.value = nullWriteOnly(shapeOf(t.schema.block), out.value);
  return out;
}

ValueResult Engine::readResource(Context& ctx, const ResourceType& t, const Value& state, const std::string& priv) {
  ValueResult out;
  const Value prior = orNull(state, t.type);
  // Set before anything can fail: if no usable instance can be made, the caller gets back the
  // state and private data it passed in.
  out.value = prior;
  out.privateData = priv;
  std::unique_ptr<Resource> r = newResource(t, out.diags);
  if (!r || out.diags.hasError()) return out;

  StateResponse resp(t.schema.block, t.type);
  // The response starts as the prior state, so a Read that changes nothing keeps it.
  resp.state = prior;
  resp.privateData = priv;
  guarded(resp.diags, "Read of " + t.name, [&] {
    // If ready returns false, Read is skipped and the response keeps the prior state, next to
    // whatever ready reported.
    if (r->ready(resp.diags)) r->read(ctx, ReadRequest{{prior, &t.schema.block}, priv}, resp); });
  out.diags.append(resp.diags);
  // A state of the wrong type is dropped in favour of the prior one, and the old private data
  // stays with it.
  if (!resp.state.isNull() && !checkType(resp.state, t.type, "Read", out.diags)) return out;
  // Null is accepted here: it is how Read says that the object no longer exists. Errors do not
  // stop the result from being used, so a Read that failed half-way still returns the state it
  // set.
  out.value = requireKnown(orNull(resp.state, t.type), "Read", out.diags);
  if (t.writeOnly) out.value = nullWriteOnly(shapeOf(t.schema.block), out.value);
  out.privateData = resp.privateData;
  return out;
}

PlanResult Engine::planResourceChange(Context& ctx, const ResourceType& t, const Value& priorIn,
                                      const Value& proposedIn, const Value& configIn,
                                      const std::string& priorPrivate) {
  PlanResult out;
  const Value prior = orNull(priorIn, t.type);
  const SchemaShape shape = shapeOf(t.schema.block);
  // Write-only values never reach a plan, so a changed one alone plans nothing.
  const Value proposed = t.writeOnly ? nullWriteOnly(shape, orNull(proposedIn, t.type)) : orNull(proposedIn, t.type);
  const Value config = orNull(configIn, t.type);
  // The early returns below give back the proposed value and the old private data.
  out.planned = proposed;
  out.plannedPrivate = priorPrivate;

  std::unique_ptr<Resource> r = newResource(t, out.diags);
  if (!r || out.diags.hasError()) return out;

  // A null proposal means the resource is to be destroyed. Defaults and attribute modifiers are
  // then skipped, as there is no object to apply them to, but ModifyPlan still runs.
  const bool destroy = proposed.isNull();
  Value planned = proposed;

  if (!destroy) {
    // The order of the next steps matters: defaults first, because they can be what makes the plan
    // equal to, or different from, the prior state; then unknowns, then the prior values of
    // unchanged elements.
    planned = applyDefaults(shape, planned, config, Path{}, out.diags);
    if (out.diags.hasError()) return out;
    // When nothing differs from the prior state, computed attributes keep their values. Marking
    // them unknown regardless would make each plan show a change.
    if (!planned.equals(prior)) {
      planned = markComputedUnknown(shape, planned, config);
      // Must follow the marking, since it only gives values back to members that have become
      // unknown. A create has no prior elements and skips it.
      if (!prior.isNull()) planned = keepUnchangedElements(shape, planned, config, prior);
    }

    // A separate copy, because `planned` is assigned again from the result of the pass that refers
    // to this one.
    const Value planRoot = planned;
    const ProviderData data = providerData();
    ModifyRun run{ctx, config, prior, planRoot, out.requiresReplace, out.diags, &data};
    planned = modifyObject(run, shape, planned, config, prior, Path{}, false);
    if (out.diags.hasError()) {
      // Returns the plan as far as the modifiers got, with the replacement paths found up to then
      // in order; ModifyPlan does not run.
      out.planned = planned;
      sortPaths(out.requiresReplace);
      return out;
    }
  }

  ModifyPlanResponse mresp(t.schema.block, t.type);
  mresp.plan = planned;
  // For a destroy, both the config and the plan that ModifyPlan gets are null, which is how it can
  // tell the two cases apart.
  guarded(mresp.diags, "ModifyPlan of " + t.name,
          [&] { r->modifyPlan(ctx, ModifyPlanRequest{{destroy ? Value::null(t.type) : config, &t.schema.block}, {prior, &t.schema.block}}, mresp); });
  out.diags.append(mresp.diags);
  for (Path& p : mresp.requiresReplace) out.requiresReplace.push_back(std::move(p));
  // An attribute modifier and ModifyPlan may both ask for replacement because of the same path;
  // sorting removes the repeat.
  sortPaths(out.requiresReplace);

  if (destroy) {
    if (!mresp.plan.isNull()) {
      out.diags.addError("Unexpected Planned Resource State on Destroy",
                         "The Terraform Provider unexpectedly returned resource state data when the resource was "
                         "planned for destruction. " +
                             std::string(kReportBug) +
                             "\n\nEnsure all resource plan modifiers do not attempt to change resource plan data "
                             "from being a null value if the request plan is a null value.");
    }
    // A destroy plans null whatever ModifyPlan returned; a non-null answer only adds the error
    // above.
    out.planned = Value::null(t.type);
    return out;
  }
  if (!mresp.plan.isNull() && !checkType(mresp.plan, t.type, "ModifyPlan", out.diags)) {
    // Falls back to the plan from before ModifyPlan, which does have the schema's type.
    out.planned = planned;
    return out;
  }
  out.planned = orNull(mresp.plan, t.type);
  // ModifyPlan received the configuration with its write-only values and may have copied one into
  // the plan, so they are set to null once more. Unknowns are fine in a plan and are not checked.
  if (t.writeOnly) out.planned = nullWriteOnly(shape, out.planned);
  return out;
}

ValueResult Engine::applyResourceChange(Context& ctx, const ResourceType& t, const Value& priorIn,
                                        const Value& plannedIn, const Value& configIn,
                                        const std::string& plannedPrivate) {
  ValueResult out;
  const Value prior = orNull(priorIn, t.type);
  const Value planned = orNull(plannedIn, t.type);
  const Value config = orNull(configIn, t.type);
  // The value returned if the resource cannot be set up: the prior state, so a failure before the
  // provider is called changes nothing.
  out.value = prior;
  out.privateData = plannedPrivate;
  if (prior.isNull() && planned.isNull()) return out;  // nothing exists and nothing is wanted

  std::unique_ptr<Resource> r = newResource(t, out.diags);
  if (!r || out.diags.hasError()) return out;

  StateResponse resp(t.schema.block, t.type);
  resp.privateData = plannedPrivate;
  // Create and Update read the configured write-only values from the plan
  // they get; the state they write back never keeps them.
  const SchemaShape shape = shapeOf(t.schema.block);
  // `given` is what the provider works with, `planned` is what was agreed on. They differ only in
  // write-only values, which come from the configuration.
  const Value given = t.writeOnly ? withWriteOnly(shape, planned, config) : planned;
  auto stored = [&](const Value& v) { return t.writeOnly ? nullWriteOnly(shape, v) : v; };

  // The pair of prior and planned values selects the operation: no prior means create, no planned
  // value means delete, and both together mean update.
  if (prior.isNull()) {
    resp.state = Value::null(t.type);
    guarded(resp.diags, "Create of " + t.name, [&] {
    if (r->ready(resp.diags)) r->create(ctx, CreateRequest{{config, &t.schema.block}, {given, &t.schema.block}}, resp); });
    out.diags.append(resp.diags);
    out.privateData = resp.privateData;
    if (!resp.state.isNull() && !checkType(resp.state, t.type, "Create", out.diags)) {
      out.value = Value::null(t.type);
      return out;
    }
    // Only a create that claims success has to explain a missing state; after an error, null just
    // means that nothing was made.
    if (resp.state.isNull() && !out.diags.hasError()) {
      out.diags.addError("Missing Resource State After Create",
                         "The Terraform Provider unexpectedly returned no resource state after having no errors in "
                         "the resource creation. " +
                             std::string(kReportBug));
    }
    // Write-only values are nulled before the check for unknowns, so one left unknown there is not
    // reported as an unresolved value.
    const Value created = stored(orNull(resp.state, t.type));
    // After an error, leftover unknowns become null silently, as the error already explains them.
    // After a success each one is reported.
    out.value = out.diags.hasError() ? nullUnknowns(created) : requireKnown(created, "Create", out.diags);
    return out;
  }

  if (planned.isNull()) {
    resp.state = prior;
    guarded(resp.diags, "Delete of " + t.name, [&] {
    if (r->ready(resp.diags)) r->remove(ctx, DeleteRequest{{prior, &t.schema.block}}, resp); });
    out.diags.append(resp.diags);
    // A delete without errors yields null even though the response still holds the prior state it
    // started with, so Delete need not clear it. The private data goes too.
    if (!out.diags.hasError()) {
      out.value = Value::null(t.type);
      out.privateData.clear();
      return out;
    }
    if (!resp.state.isNull() && !checkType(resp.state, t.type, "Delete", out.diags)) return out;
    // After a failed delete the object may still exist, so the state the provider left is kept.
    // Unless Delete changed it, that is the prior state.
    out.value = stored(requireKnown(orNull(resp.state, t.type), "Delete", out.diags));
    out.privateData = resp.privateData;
    return out;
  }

  // Starting from the prior state means that an Update that fails before it sets anything leaves
  // the old state in place.
  resp.state = prior;
  guarded(resp.diags, "Update of " + t.name, [&] {
    if (r->ready(resp.diags)) r->update(ctx, UpdateRequest{{config, &t.schema.block}, {given, &t.schema.block}, {prior, &t.schema.block}}, resp); });
  out.diags.append(resp.diags);
  out.privateData = resp.privateData;
  // On a wrong type the value stays at the prior state, while the private data has already been
  // taken from the response.
  if (!resp.state.isNull() && !checkType(resp.state, t.type, "Update", out.diags)) return out;
  if (resp.state.isNull() && !out.diags.hasError()) {
    out.diags.addError("Missing Resource State After Update",
                       "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                       "resource update. " +
                           std::string(kReportBug));
  }
  out.value = stored(requireKnown(orNull(resp.state, t.type), "Update", out.diags));
  return out;
}

ValueResult Engine::importResourceState(Context& ctx, const ResourceType& t, const std::string& id) {
  ValueResult out;
  out.value = Value::null(t.type);
  std::unique_ptr<Resource> r = newResource(t, out.diags);
  if (!r || out.diags.hasError()) return out;

  bool supported = false;
  // If this call throws, `supported` stays false and the error is already in the list. That is why
  // the message below is added only when there is none yet.
  guarded(out.diags, "the import support of " + t.name, [&] { supported = r->supportsImport(); });
  if (!supported) {
    if (!out.diags.hasError()) {
      out.diags.addError("Resource Import Not Implemented",
                         "This resource does not support import. Please contact the provider developer for "
                         "additional information. The resource type " + t.name +
                             " has no import: declare it in the configuration and let Terraform create it.");
    }
    return out;
  }

  // Serves twice: as the state that ImportState starts to fill in, and below to recognise a method
  // that reported no error but set nothing.
  const Value empty = Value::emptyObject(t.type);
  StateResponse resp(t.schema.block, t.type);
  resp.state = empty;
  guarded(resp.diags, "ImportState of " + t.name, [&] {
    if (r->ready(resp.diags)) r->importState(ctx, ImportRequest{id}, resp); });
  out.diags.append(resp.diags);
  // Unlike Read, a failed import returns no partial state: the value stays null.
  if (out.diags.hasError()) return out;
  if (!resp.state.isNull() && !checkType(resp.state, t.type, "ImportState", out.diags)) return out;
  if (resp.state.isNull() || resp.state.equals(empty)) {
    out.diags.addError("Missing Resource Import State",
                       "An unexpected error was encountered when importing the resource. This is always a problem "
                       "with the provider. Please give the following information to the provider developer:\n\n"
                       "Resource ImportState method returned no State in response. If import is intentionally not "
                       "supported, remove the Resource type ImportState method or return an error.");
    return out;
  }
  out.value = requireKnown(resp.state, "ImportState", out.diags);
  if (t.writeOnly) out.value = nullWriteOnly(shapeOf(t.schema.block), out.value);
  out.privateData = resp.privateData;
  return out;
}

ValueResult Engine::readDataSource(Context& ctx, const DataSourceType& t, const Value& configIn) {
  ValueResult out;
  const Value config = orNull(configIn, t.type);
  out.value = Value::null(t.type);
  std::unique_ptr<DataSource> d = newDataSource(t, out.diags);
  if (!d || out.diags.hasError()) return out;

  StateResponse resp(t.schema.block, t.type);
  // The response starts as the configuration, so Read has to fill in only what it looks up; the
  // configured arguments are already in place.
  resp.state = config;
  guarded(resp.diags, "Read of " + t.name, [&] {
    if (d->ready(resp.diags)) d->read(ctx, DataReadRequest{{config, &t.schema.block}}, resp); });
  out.diags.append(resp.diags);
  if (!resp.state.isNull() && !checkType(resp.state, t.type, "Read", out.diags)) return out;
  // The result must be wholly known, so an unknown argument that Read leaves as it was would be
  // reported and replaced by null.
  out.value = requireKnown(orNull(resp.state, t.type), "Read", out.diags);
  out.privateData = resp.privateData;
  return out;
}

// ---------------------------------------------------------------- ephemeral resources

void Engine::validateEphemeralConfig(Context& ctx, const EphemeralType& t, const Value& config, Diagnostics& diags) {
  // The same sequence as for data sources: the instance, its own validation, then the schema's.
  std::unique_ptr<EphemeralResource> e = newEphemeral(t, diags);
  if (!e || diags.hasError()) return;
  guarded(diags, "ValidateConfig of " + t.name, [&] { e->validateConfig(ctx, config, diags); });
  validateSchema(ctx, t.schema, config, diags);
}

OpenResult Engine::openEphemeral(Context& ctx, const EphemeralType& t, const Value& configIn) {
  OpenResult out;
  const Value config = orNull(configIn, t.type);
  // Terraform opens only wholly known configurations; anything else waits
  // for apply with an unknown result.
  if (!config.isWhollyKnown()) {
    // No instance is made and no diagnostic is added in this case; the provider is not called.
    out.result = Value::unknown(t.type);
    return out;
  }
  out.result = Value::null(t.type);
  std::unique_ptr<EphemeralResource> e = newEphemeral(t, out.diags);
  if (!e || out.diags.hasError()) return out;
  OpenResponse resp(t.schema.block, t.type);
  // As for a data source, the configuration is the starting point and Open adds the rest.
  resp.result = config;
  guarded(resp.diags, "Open of " + t.name, [&] {
    if (e->ready(resp.diags)) e->open(ctx, OpenRequest{{config, &t.schema.block}}, resp);
  });
  out.diags.append(resp.diags);
  // Copied before the check for errors, so the caller receives the private data and the renewal
  // time even from an Open that failed.
  out.privateData = std::move(resp.privateData);
  out.renewAt = resp.renewAt;
  if (out.diags.hasError()) return out;
  if (!resp.result.isNull() && !checkType(resp.result, t.type, "Open", out.diags)) return out;
  out.result = requireKnown(orNull(resp.result, t.type), "Open", out.diags);
  return out;
}

// Each call makes a fresh instance, so nothing stored in the object by Open is available here. The
// private data is the only thing that carries over, and it is returned unchanged unless Renew
// replaces it.
RenewResponse Engine::renewEphemeral(Context& ctx, const EphemeralType& t, const std::string& priv) {
  RenewResponse resp;
  resp.privateData = priv;
  std::unique_ptr<EphemeralResource> e = newEphemeral(t, resp.diags);
  if (!e || resp.diags.hasError()) return resp;
  guarded(resp.diags, "Renew of " + t.name, [&] {
    if (e->ready(resp.diags)) e->renew(ctx, RenewRequest{priv}, resp);
  });
  return resp;
}

// Also works on a new instance with only the private data to go by. Close has no result, so just
// the diagnostics are returned.
Diagnostics Engine::closeEphemeral(Context& ctx, const EphemeralType& t, const std::string& priv) {
  CloseResponse resp;
  std::unique_ptr<EphemeralResource> e = newEphemeral(t, resp.diags);
  if (!e || resp.diags.hasError()) return resp.diags;
  guarded(resp.diags, "Close of " + t.name, [&] {
    if (e->ready(resp.diags)) e->close(ctx, CloseRequest{priv}, resp);
  });
  return resp.diags;
}

}  // namespace host
