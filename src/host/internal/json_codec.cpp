// JSON encoding of values, as stored state and type descriptions carry them.
#include <nlohmann/json.hpp>

#include "host/internal/codec.h"
#include "host/text.h"

namespace host {

namespace {

// Containers that may be open at once while parsing: 256 nested arrays are accepted and the 257th
// is refused. The limit also bounds the recursion of writeNode and Decoder::decode, which walk the
// finished tree one call per level.
constexpr size_t kMaxDepth = 256;

// A parsed JSON document that keeps every number as its literal text, so
// that integers beyond 2^53 and long decimals arrive exactly.
struct JNode {
  // A default-constructed node is a JSON null, which the null callback relies on.
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text;  // number literal or string
  std::vector<JNode> items;        // array elements, or object member values
  // Repeated names are kept here as they came, so that the decoder can report a duplicate instead
  // of silently dropping one.
  std::vector<std::string> keys;   // object member names, parallel to items
};

// Builds the JNode tree from the parser's callbacks. A container stays on a stack while it is open
// and is attached to its parent when it closes. For {"a":[1]} the object opens, "a" is parked, the
// array opens and takes 1, then the closed array moves into the object under "a", and the closed
// object becomes the root. A callback that returns false stops the parse.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Complete only once sax_parse has returned true.
  JNode root;
  std::string err;

  bool null() override { return put(JNode{}); }
  bool boolean(bool v) override {
    JNode n;
    n.kind = JNode::Kind::Bool;
    n.b = v;
    return put(std::move(n));
  }
  // Integers that fit 64 bits come through these two callbacks, and printing them back gives their
  // exact digits. Larger ones, such as 18446744073709551616, are delivered to number_float with
  // their source text.
  bool number_integer(number_integer_t v) override { return putNumber(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return putNumber(std::to_string(v)); }
  // The double is ignored because it may be rounded; the literal text is what keeps 0.1 or a long
  // decimal exact.
  bool number_float(number_float_t, const string_t& s) override { return putNumber(s); }
  bool string(string_t& s) override {
    JNode n;
    n.kind = JNode::Kind::String;
    n.text = std::move(s);
    return put(std::move(n));
  }
  // JSON text has no binary values; the override exists because the SAX interface requires it.
  bool binary(binary_t&) override { return put(JNode{}); }
  bool start_object(std::size_t) override { return open(JNode::Kind::Object); }
  // The name waits in the slot of the innermost open object until put receives the value that
  // belongs to it.
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    // The parser's own message quotes the offending input, which may be a
    // secret from stored state: only the position is reported.
    if (err.empty()) {
      // A literal beyond the range of double, such as 1e400, arrives here as an error whose only
      // distinction from bad syntax in this test is the library's wording. If that wording
      // changed, such input would be reported as invalid JSON.
      const bool overflow = std::string_view(ex.what()).find("number overflow") != std::string_view::npos;
      err = (overflow ? "number out of range at byte " : "invalid JSON at byte ") + std::to_string(pos);
    }
    return false;
  }

 private:
  bool putNumber(std::string s) {
    JNode n;
    n.kind = JNode::Kind::Number;
    n.text = std::move(s);
    return put(std::move(n));
  }
  // Pushes a container and a name slot together. Arrays get a slot too, though they do not use it,
  // so that both stacks stay the same length and back() of each refers to the same container.
  bool open(JNode::Kind k) {
    if (stack_.size() >= kMaxDepth) {
      err = "JSON is nested too deeply";
      return false;
    }
    JNode n;
    n.kind = k;
    stack_.push_back(std::move(n));
    keys_.emplace_back();
    return true;
  }
  // The container must leave both stacks before put runs, because put attaches to whatever is on
  // top; otherwise the node would be added to itself rather than to its parent.
  bool close() {
    JNode n = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return put(std::move(n));
  }
  // Attaches a finished value to the innermost open container, or makes it the root when none is
  // open.
  bool put(JNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    JNode& top = stack_.back();
    if (top.kind == JNode::Kind::Array) {
      top.items.push_back(std::move(n));
    } else {
      // Name and value are appended together, which keeps keys and items parallel.
      top.keys.push_back(std::move(keys_.back()));
      top.items.push_back(std::move(n));
    }
    return true;
  }

  // Open containers, outermost first.
  std::vector<JNode> stack_;
  // The pending member name of each open container, index for index with stack_.
  std::vector<std::string> keys_;
};

// ---------------------------------------------------------------- writing JSON text

void writeNode(std::string& out, const JNode& n) {
  // Used to turn the "type" member of a dynamic value back into text, since typeFromJSON reads
  // text and not nodes. Numbers go out as the literal that was stored.
  switch (n.kind) {
    case JNode::Kind::Null: out += "null"; return;
    case JNode::Kind::Bool: out += n.b ? "true" : "false"; return;
    case JNode::Kind::Number: out += n.text; return;
    case JNode::Kind::String: appendJSONQuoted(out, n.text); return;
    case JNode::Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(',');
        writeNode(out, n.items[i]);
      }
      out.push_back(']');
      return;
    case JNode::Kind::Object:
      out.push_back('{');
      for (size_t i = 0; i < n.items.size(); ++i) {
        if (i) out.push_back(',');
        appendJSONQuoted(out, n.keys[i]);
        out.push_back(':');
        writeNode(out, n.items[i]);
      }
      out.push_back('}');
      return;
  }
}

// ---------------------------------------------------------------- decoding against a type

class Decoder {
 public:
  // ignoreUnknown applies to objects at all levels, not just the outermost one.
  explicit Decoder(bool ignoreUnknown) : ignoreUnknown_(ignoreUnknown) {}
  std::string err;

  // Converts one node to the wanted type, recursing into elements. The path is a chain of
  // PathFrames living on the call stack, with nullptr for the root, so a frame is valid only
  // during the call it is passed to. On false, err holds the message and out must not be used.
  bool decode(const JNode& n, const TypeRef& type, const PathFrame* at, size_t depth, Value& out) {
    if (depth > kMaxDepth) return fail(at, "value is nested too deeply");
    // Tested before the type is looked at, so null is accepted for any type. For a dynamic type it
    // needs no value/type wrapper.
    if (n.kind == JNode::Kind::Null) {
      out = Value::null(type);
      return true;
    }
    switch (type->kind) {
      case TypeKind::String:
        switch (n.kind) {
          // Numbers and bools convert to strings. The number's stored literal is used, so 1.50
          // becomes "1.50" and not "1.5".
          case JNode::Kind::String:
          case JNode::Kind::Number:
            out = Value::string(n.text);
            return true;
          case JNode::Kind::Bool:
            out = Value::string(n.b ? "true" : "false");
            return true;
          default:
            return fail(at, "a string is required");
        }
      case TypeKind::Number: {
        // A quoted number is accepted as well; this is also how an infinity written by encodeValue
        // gets back in.
        if (n.kind != JNode::Kind::Number && n.kind != JNode::Kind::String) return fail(at, "a number is required");
        auto num = Number::parse(n.text);
        if (!num) return fail(at, "a number is required");
        out = Value::number(std::move(*num));
        return true;
      }
      case TypeKind::Bool:
        if (n.kind == JNode::Kind::Bool) {
          out = Value::boolean(n.b);
          return true;
        }
        // Only these two exact spellings convert; "True" or "1" is an error.
        if (n.kind == JNode::Kind::String && (n.text == "true" || n.text == "false")) {
          out = Value::boolean(n.text == "true");
          return true;
        }
        return fail(at, "a bool is required");
      case TypeKind::List:
      case TypeKind::Set: {
        const bool isSet = type->kind == TypeKind::Set;
        if (n.kind != JNode::Kind::Array) return fail(at, isSet ? "a set is required" : "a list is required");
        ValueList elems;
        elems.reserve(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
          PathFrame f{at, PathFrame::Kind::Index, {}, i};
          Value e;
          if (!decode(n.items[i], type->elem, &f, depth + 1, e)) return false;
          elems.push_back(std::move(e));
        }
        out = isSet ? Value::set(type->elem, std::move(elems)) : Value::list(type->elem, std::move(elems));
        return true;
      }
      case TypeKind::Map: {
        if (n.kind != JNode::Kind::Object) return fail(at, "a map is required");
        ValueMap entries;
        for (size_t i = 0; i < n.items.size(); ++i) {
          const std::string& k = n.keys[i];
          const JNode& m = n.items[i];
          PathFrame f{at, PathFrame::Kind::Key, k, 0};
          Value e;
          if (!decode(m, type->elem, &f, depth + 1, e)) return false;
          // A repeated key fails instead of letting the last one win: {"a":1,"a":2} is refused.
          // The path names the map itself, as the key is already in the message.
          if (!entries.emplace(k, std::move(e)).second) return fail(at, "duplicate map key " + jsonQuoted(k));
        }
        out = Value::map(type->elem, std::move(entries));
        return true;
      }
      case TypeKind::Object: {
        if (n.kind != JNode::Kind::Object) return fail(at, "an object is required");
        ValueMap attrs;
        for (size_t i = 0; i < n.items.size(); ++i) {
          const std::string& k = n.keys[i];
          const JNode& m = n.items[i];
          const TypeRef* at2 = type->attr(k);
          if (!at2) {
            // The member is skipped undecoded, so its value may have any shape.
            if (ignoreUnknown_) continue;
            return fail(at, "unsupported attribute " + jsonQuoted(k));
          }
          PathFrame f{at, PathFrame::Kind::Attr, k, 0};
          Value e;
          if (!decode(m, *at2, &f, depth + 1, e)) return false;
          if (!attrs.emplace(k, std::move(e)).second) return fail(at, "duplicate attribute " + jsonQuoted(k));
        }
        out = Value::object(type, std::move(attrs));  // missing attributes are null
        return true;
      }
      case TypeKind::Tuple: {
        // The length must match exactly; a missing tail is not filled with nulls as missing object
        // attributes are.
        if (n.kind != JNode::Kind::Array || n.items.size() != type->elems.size()) {
          return fail(at, "a tuple of length " + std::to_string(type->elems.size()) + " is required");
        }
        ValueList elems;
        elems.reserve(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
          PathFrame f{at, PathFrame::Kind::Index, {}, i};
          Value e;
          if (!decode(n.items[i], type->elems[i], &f, depth + 1, e)) return false;
          elems.push_back(std::move(e));
        }
        out = Value::tuple(type, std::move(elems));
        return true;
      }
      case TypeKind::Dynamic:
        return decodeDynamic(n, at, depth, out);
    }
    return fail(at, "unsupported type");
  }

 private:
  // Returns false so that callers can write "return fail(...)". With a path the message reads like
  // AttributeName("a").ElementKeyInt(0): a string is required; at the root it is the bare message.
  bool fail(const PathFrame* at, const std::string& msg) {
    std::string p = renderFrames(at, appendJSONQuoted);
    err = p.empty() ? msg : p + ": " + msg;
    return false;
  }

  // {"value": V, "type": T}
  bool decodeDynamic(const JNode& n, const PathFrame* at, size_t depth, Value& out) {
    if (n.kind != JNode::Kind::Object) return fail(at, "a dynamically-typed value must be an object with \"value\" and \"type\"");
    const JNode* value = nullptr;
    const JNode* type = nullptr;
    for (size_t i = 0; i < n.items.size(); ++i) {
      const std::string& k = n.keys[i];
      const JNode& m = n.items[i];
      // Points at the variable this key fills, or is null for a foreign key. Both members are
      // collected before any decoding because "value" may come ahead of the "type" needed to read
      // it.
      const JNode** slot = k == "value" ? &value : k == "type" ? &type : nullptr;
      if (!slot) return fail(at, "invalid key " + jsonQuoted(k) + " in a dynamically-typed value");
      if (*slot) return fail(at, "duplicate key " + jsonQuoted(k) + " in a dynamically-typed value");
      *slot = &m;
    }
    if (!type) return fail(at, "missing type in a dynamically-typed value");
    std::string typeText;
    writeNode(typeText, *type);
    auto typed = typeFromJSON(typeText);
    if (!typed.ok()) return fail(at, "invalid type of a dynamically-typed value: " + typed.error().text());
    const TypeRef& t = typed.value();
    // A wrapper with only a type stands for a null of that type.
    if (!value) {
      out = Value::null(t);
      return true;
    }
    // The wrapper adds no path step, so the same frame is passed on, but it does count as a level
    // of depth.
    return decode(*value, t, at, depth + 1, out);
  }

  bool ignoreUnknown_;
};

// ---------------------------------------------------------------- encoding

void encodeValue(std::string& out, const Value& v, const TypeRef& type);

// Writes the value with its own type beside it, in the form decodeDynamic reads. A value whose
// type is itself dynamic has no concrete type to record and becomes a bare null.
void encodeDynamic(std::string& out, const Value& v) {
  if (v.type()->kind == TypeKind::Dynamic) {
    out += "null";
    return;
  }
  out += "{\"value\":";
  // Passing the value's own, non-dynamic type keeps encodeValue from coming straight back here.
  encodeValue(out, v, v.type());
  out += ",\"type\":";
  out += typeToJSON(*v.type());
  out.push_back('}');
}

void encodeValue(std::string& out, const Value& v, const TypeRef& type) {
  // Must precede the known check: a value without content in a dynamic slot still has its type
  // written, which a plain null would lose.
  if (type->kind == TypeKind::Dynamic) {
    encodeDynamic(out, v);
    return;
  }
  // Unknowns have no JSON form; callers hand only wholly known values.
  if (!v.isKnown()) {
    out += "null";
    return;
  }
  // The requested type wins when the kinds agree, so that dynamic elements nested in it get their
  // wrapper. If the kinds differ, say a tuple in a list slot, the value's own type is followed.
  const TypeRef& t = v.type()->kind == type->kind ? type : v.type();
  switch (t->kind) {
    case TypeKind::String:
      appendJSONQuoted(out, v.asString());
      return;
    case TypeKind::Number:
      // Infinity has no JSON number; its text is written as a string, which decodes back.
      if (v.asNumber().isInfinite()) {
        appendJSONQuoted(out, v.asNumber().text());
      } else {
        out += v.asNumber().text();
      }
      return;
    case TypeKind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case TypeKind::List:
    case TypeKind::Set:
      appendJoined(out, '[', ']', v.elements(), [&](const Value& e) { encodeValue(out, e, t->elem); });
      return;
    case TypeKind::Tuple: {
      out.push_back('[');
      const ValueList& es = v.elements();
      // The type sets the length: absent elements are padded with null, because the decoder
      // insists on the exact count.
      for (size_t i = 0; i < t->elems.size(); ++i) {
        if (i) out.push_back(',');
        if (i < es.size()) {
          encodeValue(out, es[i], t->elems[i]);
        } else {
          out += "null";
        }
      }
      out.push_back(']');
      return;
    }
    case TypeKind::Map:
      appendJoined(out, '{', '}', v.entries(), [&](const auto& entry) {
        appendJSONQuoted(out, entry.first);
        out.push_back(':');
        encodeValue(out, entry.second, t->elem);
      });
      return;
    case TypeKind::Object:
      // Walks the type's attributes and not the value's, so each one is present in the output and
      // any the type lacks is left out.
      appendJoined(out, '{', '}', t->attrs, [&](const auto& attr) {
        appendJSONQuoted(out, attr.first);
        out.push_back(':');
        if (const Value* a = v.attr(attr.first)) {
          encodeValue(out, *a, attr.second);
        } else {
          out += "null";
        }
      });
      return;
    // Reached only when the value's own type is dynamic while the slot's type is not.
    case TypeKind::Dynamic:
      encodeDynamic(out, v);
      return;
  }
}

}  // namespace

// Works in two passes, text to tree and tree to value, since a dynamic value cannot be decoded
// until its type is found. An empty type handle is an error, not a request to infer one.
runtime::Result<Value> decodeJSON(std::string_view text, const TypeRef& type, bool ignoreUnknownAttrs) {
  if (!type) return runtime::Error::make("no type to decode against");
  TreeBuilder tb;
  // Strict mode makes anything but whitespace after the document an error.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &tb, nlohmann::json::input_format_t::json,
                                                /*strict=*/true);
  if (!parsed) return runtime::Error::make(tb.err.empty() ? "invalid JSON" : tb.err);
  Decoder d(ignoreUnknownAttrs);
  Value v;
  if (!d.decode(tb.root, type, nullptr, 0, v)) return runtime::Error::make(std::move(d.err));
  return v;
}

// An empty type handle means the value's own type is used.
std::string encodeJSON(const Value& v, const TypeRef& type) {
  std::string out;
  encodeValue(out, v, type ? type : v.type());
  return out;
}

}  // namespace host
