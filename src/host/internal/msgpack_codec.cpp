// MessagePack encoding of values, as Terraform's DynamicValue carries them.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/internal/codec.h"
#include "host/text.h"

namespace host {

namespace {

// Bounds the recursion of decode and, counted separately from zero, of skipBody.
constexpr int kMaxDepth = 256;
// Bytes of refinement data accepted for one unknown value.
constexpr size_t kMaxExtPayload = 1024;
// Extension code that marks an unknown carrying refinements. It matters only for payloads longer
// than one byte; shorter ones are plain unknowns under any code.
constexpr int8_t kRefinementExt = 12;

// ---------------------------------------------------------------- reader

enum class Tok : uint8_t { Nil, Bool, Int, Uint, Float, Str, Bin, Array, Map, Ext, Invalid };

// One decoded item header. tok decides which of the other fields is meaningful; the rest keep
// whatever they held before.
struct Head {
  Tok tok = Tok::Invalid;
  bool b = false;
  // Set for the signed wire forms, whatever the sign: the bytes D0 05 give Int 5, while 05 alone
  // gives Uint 5. Code that accepts integers therefore has to check both tokens.
  int64_t i = 0;
  uint64_t u = 0;      // Uint value; Str/Bin/Ext payload length; Array/Map count
  double f = 0;
  int8_t extType = 0;
};

// A bounds-checked cursor over bytes it does not own; the input must outlive the reader and the
// views it hands out. After a Str, Bin or Ext header the caller must take the payload with bytes()
// before asking for the next header, or payload bytes would be read as codes.
class Reader {
 public:
  explicit Reader(std::string_view b) : p_(reinterpret_cast<const uint8_t*>(b.data())), n_(b.size()) {}

  // Cannot wrap around, since pos_ only advances after a check against n_.
  size_t remaining() const { return n_ - pos_; }
  bool atEnd() const { return pos_ == n_; }

  // Reads the header of the next item; false when truncated or reserved.
  bool head(Head& h) {
    uint8_t c = 0;
    if (!u8(c)) return false;
    // The small forms hold their value or length in the code byte itself. They are ruled out here
    // by range, leaving 0xC0 to 0xDF for the switch.
    if (c <= 0x7F) return setUint(h, c);
    // The byte is its own two's complement value: 0xFF is -1 and 0xE0 is -32.
    if (c >= 0xE0) return setInt(h, static_cast<int8_t>(c));
    // The low five bits are the length, so 0xA3 starts a string of 3 bytes. Arrays and maps below
    // use the low four bits in the same way.
    if (c >= 0xA0 && c <= 0xBF) return setLen(h, Tok::Str, c & 0x1F);
    if (c >= 0x90 && c <= 0x9F) return setLen(h, Tok::Array, c & 0x0F);
    if (c >= 0x80 && c <= 0x8F) return setLen(h, Tok::Map, c & 0x0F);
    uint64_t v = 0;
    switch (c) {
      case 0xC0: h.tok = Tok::Nil; return true;
      case 0xC2: h.tok = Tok::Bool; h.b = false; return true;
      case 0xC3: h.tok = Tok::Bool; h.b = true; return true;
      // The && chain stops at a short read, so a header is filled in only when its length field
      // was complete.
      case 0xC4: return be(1, v) && setLen(h, Tok::Bin, v);
      case 0xC5: return be(2, v) && setLen(h, Tok::Bin, v);
      case 0xC6: return be(4, v) && setLen(h, Tok::Bin, v);
      // On the wire the length comes before the type byte, hence be() ahead of extHead(): C7 03 0C
      // is a 3-byte payload of type 12.
      case 0xC7: return be(1, v) && extHead(h, v);
      case 0xC8: return be(2, v) && extHead(h, v);
      case 0xC9: return be(4, v) && extHead(h, v);
      case 0xCA: {
        if (!be(4, v)) return false;
        uint32_t bits = static_cast<uint32_t>(v);
        float fl;
        // be() has already assembled the bits into a host integer, so copying them into the float
        // is independent of the machine's byte order.
        std::memcpy(&fl, &bits, 4);
        h.tok = Tok::Float;
        h.f = fl;
        return true;
      }
      case 0xCB: {
        if (!be(8, v)) return false;
        double d;
        std::memcpy(&d, &v, 8);
        h.tok = Tok::Float;
        h.f = d;
        return true;
      }
      case 0xCC: return be(1, v) && setUint(h, v);
      case 0xCD: return be(2, v) && setUint(h, v);
      case 0xCE: return be(4, v) && setUint(h, v);
      case 0xCF: return be(8, v) && setUint(h, v);
      // The narrowing cast restores the sign before widening: the byte FF is read as 255, becomes
      // int8_t -1 and is stored as -1. The wider forms do the same with their own width.
      case 0xD0: return be(1, v) && setInt(h, static_cast<int8_t>(v));
      case 0xD1: return be(2, v) && setInt(h, static_cast<int16_t>(v));
      case 0xD2: return be(4, v) && setInt(h, static_cast<int32_t>(v));
      case 0xD3: return be(8, v) && setInt(h, static_cast<int64_t>(v));
      // Fixed-size extensions imply the length in the code, so only the type byte follows before
      // the payload.
      case 0xD4: return extHead(h, 1);
      case 0xD5: return extHead(h, 2);
      case 0xD6: return extHead(h, 4);
      case 0xD7: return extHead(h, 8);
      case 0xD8: return extHead(h, 16);
      case 0xD9: return be(1, v) && setLen(h, Tok::Str, v);
      case 0xDA: return be(2, v) && setLen(h, Tok::Str, v);
      case 0xDB: return be(4, v) && setLen(h, Tok::Str, v);
      case 0xDC: return be(2, v) && setLen(h, Tok::Array, v);
      case 0xDD: return be(4, v) && setLen(h, Tok::Array, v);
      case 0xDE: return be(2, v) && setLen(h, Tok::Map, v);
      case 0xDF: return be(4, v) && setLen(h, Tok::Map, v);
      default: return false;  // 0xC1 is never used
    }
  }

  // The payload of a Str, Bin or Ext header.
  bool bytes(uint64_t len, std::string_view& out) {
    // Compared as 64-bit values before the casts below, so a huge length cannot be cut down to one
    // that seems to fit.
    if (len > remaining()) return false;
    // A view into the input, not a copy.
    out = std::string_view(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return true;
  }

 private:
  bool u8(uint8_t& c) {
    if (pos_ >= n_) return false;
    c = p_[pos_++];
    return true;
  }
  // Reads a big-endian integer: 01 02 with width 2 gives 258. When too few bytes are left it
  // consumes none.
  bool be(int width, uint64_t& v) {
    if (remaining() < static_cast<size_t>(width)) return false;
    v = 0;
    for (int k = 0; k < width; ++k) v = (v << 8) | p_[pos_++];
    return true;
  }
  static bool setUint(Head& h, uint64_t v) {
    h.tok = Tok::Uint;
    h.u = v;
    return true;
  }
  static bool setInt(Head& h, int64_t v) {
    h.tok = Tok::Int;
    h.i = v;
    return true;
  }
  static bool setLen(Head& h, Tok t, uint64_t len) {
    h.tok = t;
    h.u = len;
    return true;
  }
  bool extHead(Head& h, uint64_t len) {
    uint8_t t = 0;
    if (!u8(t)) return false;
    h.tok = Tok::Ext;
    h.extType = static_cast<int8_t>(t);
    h.u = len;
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------- decoder

class Decoder {
 public:
  // Keeps a view of the bytes, which must stay alive until run returns.
  explicit Decoder(std::string_view bytes) : r_(bytes) {}

  // Decodes one value and requires it to use up the input. It is meant for a single call, since
  // the cursor is not rewound. When trailing bytes cause the failure, out has already been
  // written.
  bool run(const TypeRef& type, Value& out, std::string& err) {
    if (!decode(type, nullptr, 0, out) ) {
      err = std::move(err_);
      return false;
    }
    if (!r_.atEnd()) {
      err = "extra data after the value (" + std::to_string(r_.remaining()) + " bytes)";
      return false;
    }
    return true;
  }

 private:
  // Records the message with the path in front, if there is one, and returns false for the caller
  // to pass on.
  bool fail(const PathFrame* at, const std::string& msg) {
    std::string p = renderFrames(at, appendASCIIQuoted);
    err_ = p.empty() ? msg : p + ": " + msg;
    return false;
  }
  // head() answers false both for missing bytes and for a reserved code, so one message covers the
  // two.
  bool truncated(const PathFrame* at) { return fail(at, "unexpected end of msgpack data or invalid msgpack code"); }

  // Reads the next item as the given type. Frames for the path live on the call stack and are
  // linked through their parent, with nullptr for the root. A false result means err_ is set and
  // the cursor is left somewhere inside the value.
  bool decode(const TypeRef& type, const PathFrame* at, int depth, Value& out) {
    if (depth > kMaxDepth) return fail(at, "value is nested too deeply");
    Head h;
    if (!r_.head(h)) return truncated(at);
    // Nil and extensions are handled before the type is considered, because either can stand in
    // for a value of any type, a dynamic one included.
    if (h.tok == Tok::Nil) {
      out = Value::null(type);
      return true;
    }
    if (h.tok == Tok::Ext) return decodeUnknown(type, h, at, depth, out);
    switch (type->kind) {
      case TypeKind::String: {
        // Text may come under a string or a binary header. Unlike the JSON decoder, this one does
        // not turn numbers or bools into strings.
        if (h.tok != Tok::Str && h.tok != Tok::Bin) return fail(at, "a string is required");
        std::string_view s;
        if (!r_.bytes(h.u, s)) return truncated(at);
        out = Value::string(std::string(s));
        return true;
      }
      case TypeKind::Number:
        return decodeNumber(h, at, out);
      case TypeKind::Bool:
        if (h.tok != Tok::Bool) return fail(at, "a bool is required");
        out = Value::boolean(h.b);
        return true;
      case TypeKind::List:
      case TypeKind::Set: {
        const bool isSet = type->kind == TypeKind::Set;
        if (h.tok != Tok::Array) return fail(at, isSet ? "a set is required" : "a list is required");
        // Must stay ahead of reserve: a five-byte header can claim 4294967295 elements, and the
        // check refuses it before memory is requested for them.
        if (h.u > r_.remaining()) return truncated(at);  // each element takes at least one byte
        ValueList elems;
        elems.reserve(static_cast<size_t>(h.u));
        for (uint64_t i = 0; i < h.u; ++i) {
          PathFrame f{at, PathFrame::Kind::Index, {}, i};
          Value e;
          if (!decode(type->elem, &f, depth + 1, e)) return false;
          elems.push_back(std::move(e));
        }
        out = isSet ? Value::set(type->elem, std::move(elems)) : Value::list(type->elem, std::move(elems));
        return true;
      }
      case TypeKind::Map: {
        if (h.tok != Tok::Map) return fail(at, "a map is required");
        // An entry needs at least one byte for its key and one for its value. Halving the
        // remainder avoids doubling the count.
        if (h.u > r_.remaining() / 2) return truncated(at);
        ValueMap entries;
        for (uint64_t i = 0; i < h.u; ++i) {
          std::string_view key;
          if (!readKey(at, key)) return false;
          PathFrame f{at, PathFrame::Kind::Key, key, 0};
          Value e;
          if (!decode(type->elem, &f, depth + 1, e)) return false;
          // A repeated key replaces the earlier value, whereas a repeated object attribute is an
          // error.
          entries.insert_or_assign(std::string(key), std::move(e));
        }
        out = Value::map(type->elem, std::move(entries));
        return true;
      }
      case TypeKind::Object: {
        if (h.tok != Tok::Map) return fail(at, "an object is required");
        // Together with the unsupported and duplicate checks below, the equal count ensures each
        // attribute occurs exactly once. For a type with a and b, the keys a, a fail as a
        // duplicate and a, c as unsupported, so nothing can be missing at the end.
        if (h.u != type->attrs.size()) {
          return fail(at, "an object with " + std::to_string(type->attrs.size()) + " attributes is required (" +
                              std::to_string(h.u) + " given)");
        }
        ValueMap attrs;
        for (uint64_t i = 0; i < h.u; ++i) {
          std::string_view key;
          if (!readKey(at, key)) return false;
          const TypeRef* at2 = type->attr(key);
          if (!at2) {
            std::string q;
            appendASCIIQuoted(q, key);
            return fail(at, "unsupported attribute " + q);
          }
          PathFrame f{at, PathFrame::Kind::Attr, key, 0};
          Value e;
          if (!decode(*at2, &f, depth + 1, e)) return false;
          if (!attrs.emplace(std::string(key), std::move(e)).second) {
            std::string q;
            appendASCIIQuoted(q, key);
            return fail(at, "duplicate attribute " + q);
          }
        }
        out = Value::object(type, std::move(attrs));
        return true;
      }
      case TypeKind::Tuple: {
        // Once this has passed, h.u equals a size_t, so the cast in the loop loses nothing.
        if (h.tok != Tok::Array || h.u != type->elems.size()) {
          return fail(at, "a tuple of length " + std::to_string(type->elems.size()) + " is required");
        }
        ValueList elems;
        elems.reserve(type->elems.size());
        for (uint64_t i = 0; i < h.u; ++i) {
          PathFrame f{at, PathFrame::Kind::Index, {}, i};
          Value e;
          if (!decode(type->elems[static_cast<size_t>(i)], &f, depth + 1, e)) return false;
          elems.push_back(std::move(e));
        }
        out = Value::tuple(type, std::move(elems));
        return true;
      }
      case TypeKind::Dynamic:
        return decodeDynamic(h, at, depth, out);
    }
    return fail(at, "unsupported type");
  }

  // The key is a view into the input, which lets the path frame refer to it without a copy;
  // callers make a string only when storing it.
  bool readKey(const PathFrame* at, std::string_view& key) {
    Head k;
    if (!r_.head(k)) return truncated(at);
    if (k.tok != Tok::Str && k.tok != Tok::Bin) return fail(at, "a string key is required");
    if (!r_.bytes(k.u, key)) return truncated(at);
    return true;
  }

  // The header was read by decode. Integers and floats are complete in it; only the text form
  // still has payload to fetch.
  bool decodeNumber(const Head& h, const PathFrame* at, Value& out) {
    switch (h.tok) {
      case Tok::Int:
        out = Value::number(Number::fromInt64(h.i));
        return true;
      case Tok::Uint:
        out = Value::number(Number::fromUint64(h.u));
        return true;
      case Tok::Float: {
        // float32 is widened to double, as Terraform reads it.
        std::optional<Number> n = Number::fromDouble(h.f);
        // fromDouble gives no number for NaN, which therefore ends in an error.
        if (!n) return fail(at, "a number is required, not NaN");
        out = Value::number(std::move(*n));
        return true;
      }
      case Tok::Str:
      case Tok::Bin: {
        std::string_view s;
        if (!r_.bytes(h.u, s)) return truncated(at);
        // Text carries numbers that the encoder could write neither as a 64-bit integer nor as an
        // exact double.
        auto n = Number::parse(s);
        if (!n) return fail(at, "a number is required");
        out = Value::number(std::move(*n));
        return true;
      }
      default:
        return fail(at, "a number is required");
    }
  }

  // [type JSON bytes, value]; a bare nil or extension was handled by the caller.
  bool decodeDynamic(const Head& h, const PathFrame* at, int depth, Value& out) {
    if (h.tok != Tok::Array || h.u != 2) return fail(at, "a dynamically-typed value must be a two-element array");
    Head th;
    if (!r_.head(th)) return truncated(at);
    if (th.tok != Tok::Bin && th.tok != Tok::Str) return fail(at, "the type of a dynamically-typed value is required");
    std::string_view tj;
    if (!r_.bytes(th.u, tj)) return truncated(at);
    auto t = typeFromJSON(tj);
    if (!t.ok()) return fail(at, "invalid type of a dynamically-typed value: " + t.error().text());
    // The cursor now stands on the second element, which is read with the type just parsed; nil
    // there gives a null of that type. The wrapper adds depth but no path step.
    return decode(t.value(), at, depth + 1, out);
  }

  // Turns an extension item into an unknown of the wanted type. The payload is taken at once so
  // that the cursor is past it on success, whether or not its content is used.
  bool decodeUnknown(const TypeRef& type, const Head& h, const PathFrame* at, int depth, Value& out) {
    std::string_view payload;
    if (!r_.bytes(h.u, payload)) return truncated(at);
    out = Value::unknown(type);
    // With at most one byte there is no room for refinements, so the extension code is not
    // examined. The encoder's own unknown, D4 00 00, takes this exit.
    if (h.u <= 1) return true;
    if (h.extType != kRefinementExt) {
      char code[8];
      // Going through uint8_t keeps negative codes to two digits: -1 prints as 0xff, not
      // 0xffffffff, and so fits the buffer.
      std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned>(static_cast<uint8_t>(h.extType)));
      return fail(at, std::string("unsupported extension type ") + code + " with len " + std::to_string(h.u));
    }
    if (h.u > kMaxExtPayload) {
      return fail(at, "unknown value refinements too long (" + std::to_string(h.u) + " bytes)");
    }
    bool notNull = false;
    if (!readRefinements(type, payload, at, notNull)) return false;
    // Not-null is the one refinement kept; the others are checked and dropped. It is not applied
    // to a dynamic type.
    if (type->kind != TypeKind::Dynamic && notNull) out = out.withNotNull(true);
    return true;
  }

  // Map of small integer keys: 1 nullness, 2 string prefix, 3/4 number
  // bounds, 5/6 collection length bounds. Unknown keys are skipped.
  bool readRefinements(const TypeRef& type, std::string_view payload, const PathFrame* at, bool& notNull) {
    // A separate reader confined to the payload, so a wrong count inside it cannot consume bytes
    // of the value that follows.
    Reader rr(payload);
    Head m;
    if (!rr.head(m) || m.tok != Tok::Map) return fail(at, "unknown value refinements must be a map");
    // A dynamic type does not tell what the value will be, so the checks that tie a refinement to
    // a kind are waived for it.
    const bool dyn = type->kind == TypeKind::Dynamic;
    for (uint64_t i = 0; i < m.u; ++i) {
      Head k;
      if (!rr.head(k)) return fail(at, "truncated unknown value refinements");
      if (k.tok != Tok::Int && k.tok != Tok::Uint) return fail(at, "unknown value refinement keys must be integers");
      // Keys above 100 are folded into 100 to keep the cast in range. That loses nothing, as they
      // all end in the default case.
      const int64_t key = k.tok == Tok::Int ? k.i : (k.u > 100 ? 100 : static_cast<int64_t>(k.u));
      Head v;
      if (!rr.head(v)) return fail(at, "truncated unknown value refinements");
      bool ok = true;
      switch (key) {
        case 1:
          if (v.tok != Tok::Bool) return fail(at, "unknown value nullness refinement must be a bool");
          // The wire flag says whether the value may be null, so false on the wire means not null.
          notNull = !v.b;
          break;
        case 2:
          if (!dyn && type->kind != TypeKind::String) return fail(at, "string prefix refinement on a non-string value");
          if (v.tok != Tok::Str) return fail(at, "string prefix refinement must be a string");
          // The prefix is not used, but its bytes must be passed over to reach the next key.
          ok = skipBody(rr, v, 0);
          break;
        case 3:
        case 4:
          if (!dyn && type->kind != TypeKind::Number) return fail(at, "number bound refinement on a non-number value");
          if (v.tok != Tok::Array || v.u != 2) return fail(at, "number bound refinement must be a two-element array");
          ok = skipBody(rr, v, 0);
          break;
        case 5:
        case 6:
          if (!dyn && !type->isCollection()) return fail(at, "length bound refinement on a non-collection value");
          // An integer is complete in its header, so there is no body to skip here.
          if (v.tok != Tok::Int && v.tok != Tok::Uint) return fail(at, "length bound refinement must be an integer");
          break;
        default:
          ok = skipBody(rr, v, 0);
          break;
      }
      if (!ok) return fail(at, "truncated unknown value refinements");
    }
    return true;
  }

  // Skips the body of an item whose header was read.
  static bool skipBody(Reader& rr, const Head& h, int depth) {
    if (depth > kMaxDepth) return false;
    std::string_view ignored;
    switch (h.tok) {
      case Tok::Str:
      case Tok::Bin:
      case Tok::Ext:
        return rr.bytes(h.u, ignored);
      case Tok::Array:
      case Tok::Map: {
        // A map holds two items per entry. Counts come from at most four bytes on the wire, so
        // doubling one cannot overflow 64 bits.
        const uint64_t n = h.tok == Tok::Map ? h.u * 2 : h.u;
        // Refuses a count that the bytes left could not hold before looping over it.
        if (h.u > rr.remaining()) return false;
        for (uint64_t i = 0; i < n; ++i) {
          Head e;
          if (!rr.head(e) || !skipBody(rr, e, depth + 1)) return false;
        }
        return true;
      }
      // The remaining tokens carry their whole value in the header.
      default:
        return true;
    }
  }

  Reader r_;
  std::string err_;
};

// ---------------------------------------------------------------- encoder

class Encoder {
 public:
  // Only appended to, so nested calls simply continue the same buffer.
  std::string out;

  // Appends one value in the shape the type asks for. The dynamic test has to come before null and
  // unknown: in a dynamic slot a null string must be written as a pair with its type, not as a
  // bare nil.
  void value(const Value& v, const TypeRef& type) {
    if (type->kind == TypeKind::Dynamic) {
      dynamic(v);
      return;
    }
    if (v.isNull()) {
      nil();
      return;
    }
    if (v.isUnknown()) {
      // Writes the plain unknown marker, so a not-null mark on the value does not reach the
      // output.
      unknown();
      return;
    }
    // A value of another shape than the schema type is written by its own type.
    const TypeRef& t = v.type()->kind == type->kind ? type : v.type();
    switch (t->kind) {
      case TypeKind::String:
        str(v.asString());
        return;
      case TypeKind::Number:
        number(v.asNumber());
        return;
      case TypeKind::Bool:
        out.push_back(v.asBool() ? '\xC3' : '\xC2');
        return;
      case TypeKind::List:
      case TypeKind::Set: {
        const ValueList& es = v.elements();
        arrayHead(es.size());
        for (const Value& e : es) value(e, t->elem);
        return;
      }
      case TypeKind::Tuple: {
        const ValueList& es = v.elements();
        // The header promises the type's length, so the loop must write exactly that many items;
        // nil fills in for absent ones. The decoder refuses any other length.
        arrayHead(t->elems.size());
        for (size_t i = 0; i < t->elems.size(); ++i) {
          if (i < es.size()) {
            value(es[i], t->elems[i]);
          } else {
            nil();
          }
        }
        return;
      }
      case TypeKind::Map: {
        const ValueMap& m = v.entries();
        mapHead(m.size());
        for (const auto& [k, e] : m) {
          str(k);
          value(e, t->elem);
        }
        return;
      }
      case TypeKind::Object: {
        // Exactly the type's attributes, in byte order of their names.
        mapHead(t->attrs.size());
        for (const auto& [name, at] : t->attrs) {
          str(name);
          const Value* a = v.attr(name);
          if (a) {
            value(*a, at);
          } else {
            nil();
          }
        }
        return;
      }
      // Reached only for a value whose own type is dynamic in a slot whose type is not.
      case TypeKind::Dynamic:
        dynamic(v);
        return;
    }
  }

 private:
  // Writes the pair that decodeDynamic expects: the type as JSON under a binary header, then the
  // value.
  void dynamic(const Value& v) {
    const TypeRef& vt = v.type();
    if (vt->kind == TypeKind::Dynamic) {
      // No concrete type: a bare nil or a bare unknown.
      if (v.isUnknown()) {
        unknown();
      } else {
        nil();
      }
      return;
    }
    arrayHead(2);
    bin(typeToJSON(*vt));
    // The type passed is not dynamic, so value() handles the content and does not return here for
    // the same value.
    value(v, vt);
  }

  void nil() { out.push_back('\xC0'); }
  // One-byte extension, type 0, data 0. The explicit length is needed because the literal contains
  // zero bytes, at which a plain append would stop.
  void unknown() { out.append("\xD4\x00\x00", 3); }

  // Emits the low width bytes, highest first: 258 with width 2 becomes 01 02.
  void be(uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  }
  void tagged(uint8_t tag, uint64_t v, int width) {
    out.push_back(static_cast<char>(tag));
    be(v, width);
  }

  // Picks the shortest form that holds the value: 5 is 05, 200 is CC C8, -1 is FF and -33 is D0
  // DF. Non-negative values use the unsigned codes.
  void integer(int64_t i) {
    if (i >= 0) {
      const auto u = static_cast<uint64_t>(i);
      if (u <= 0x7F) {
        out.push_back(static_cast<char>(u));
      } else if (u <= 0xFF) {
        tagged(0xCC, u, 1);
      } else if (u <= 0xFFFF) {
        tagged(0xCD, u, 2);
      } else if (u <= 0xFFFFFFFFull) {
        tagged(0xCE, u, 4);
      } else {
        tagged(0xCF, u, 8);
      }
      return;
    }
    const auto u = static_cast<uint64_t>(i);
    // Down to -32 the low byte of the two's complement value is itself a valid code, E0 to FF, so
    // no tag is needed.
    if (i >= -32) {
      out.push_back(static_cast<char>(u & 0xFF));
    } else if (i >= INT8_MIN) {
      tagged(0xD0, u & 0xFF, 1);
    } else if (i >= INT16_MIN) {
      tagged(0xD1, u & 0xFFFF, 2);
    } else if (i >= INT32_MIN) {
      tagged(0xD2, u & 0xFFFFFFFFull, 4);
    } else {
      tagged(0xD3, u, 8);
    }
  }

  void float64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    tagged(0xCB, bits, 8);
  }

  // Tries the forms in order: a 64-bit integer, then a double if it is exact or infinite, then
  // text. The text form avoids rounding, and decodeNumber parses it back.
  void number(const Number& n) {
    if (auto i = n.toInt64()) {
      integer(*i);
    } else if (n.isInfinite() || n.exactDouble()) {
      float64(n.toDouble());
    } else {
      str(n.text());
    }
  }

  // Writes the shortest header for a length. Zero for fix or t8 means the item has no such form. A
  // string of 31 bytes gets BF and one of 32 gets D9 20; an array of 16, which has no one-byte
  // length form, gets DC 00 10. The low bits of fix must be clear, since the length is or-ed into
  // them.
  void lenHead(size_t n, uint8_t fix, size_t fixMax, uint8_t t8, uint8_t t16, uint8_t t32) {
    if (fix != 0 && n <= fixMax) {
      out.push_back(static_cast<char>(fix | n));
    } else if (t8 != 0 && n <= 0xFF) {
      tagged(t8, n, 1);
    } else if (n <= 0xFFFF) {
      tagged(t16, n, 2);
    } else {
      tagged(t32, n, 4);
    }
  }

  void str(std::string_view s) {
    lenHead(s.size(), 0xA0, 31, 0xD9, 0xDA, 0xDB);
    out.append(s);
  }
  void bin(std::string_view s) {
    // Binary data has no form with the length inside the code byte, hence the zeros.
    lenHead(s.size(), 0, 0, 0xC4, 0xC5, 0xC6);
    out.append(s);
  }
  void arrayHead(size_t n) { lenHead(n, 0x90, 15, 0, 0xDC, 0xDD); }
  void mapHead(size_t n) { lenHead(n, 0x80, 15, 0, 0xDE, 0xDF); }
};

}  // namespace

// Shared by both codecs, which differ in the quoting function they pass. A null frame gives an
// empty string, which the callers' fail methods take to mean the root.
std::string renderFrames(const PathFrame* f, void (*quote)(std::string& out, std::string_view s)) {
  std::vector<const PathFrame*> chain;
  // Frames link from the innermost step outwards, so they are collected and then printed in
  // reverse to start at the root.
  for (; f; f = f->parent) chain.push_back(f);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out.push_back('.');
    const PathFrame* s = *it;
    switch (s->kind) {
      case PathFrame::Kind::Attr:
        out += "AttributeName(";
        quote(out, s->name);
        out.push_back(')');
        break;
      case PathFrame::Kind::Key:
        out += "ElementKeyString(";
        quote(out, s->name);
        out.push_back(')');
        break;
      case PathFrame::Kind::Index:
        out += "ElementKeyInt(" + std::to_string(s->index) + ")";
        break;
    }
  }
  return out;
}

// The input must hold exactly one value; trailing bytes are an error. An empty type handle is
// refused up front because decode dereferences it.
runtime::Result<Value> decodeMsgpack(std::string_view bytes, const TypeRef& type) {
  if (!type) return runtime::Error::make("no type to decode against");
  Decoder d(bytes);
  Value v;
  std::string err;
  if (!d.run(type, v, err)) return runtime::Error::make(std::move(err));
  return v;
}

// An empty type handle means the value's own type is used.
std::string encodeMsgpack(const Value& v, const TypeRef& type) {
  Encoder e;
  e.value(v, type ? type : v.type());
  return std::move(e.out);
}

}  // namespace host
