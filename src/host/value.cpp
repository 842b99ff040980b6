// Types, arbitrary-precision numbers, values and attribute paths.
#include "host/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "host/text.h"

namespace host {

// ---------------------------------------------------------------- types

namespace {

// Fills in only the kind, which is enough for types without parts. The element type, attributes
// and tuple elements stay at their defaults.
TypeRef makeType(TypeKind k) {
  auto t = std::make_shared<Type>();
  t->kind = k;
  return t;
}

}  // namespace

// The function-local static is built once, on first use, and later calls return the same instance.
// Comparing two string types therefore ends at the address test in equals and compareTypes. The
// number, boolean and dynamic accessors work the same way.
TypeRef Type::string() {
  static const TypeRef t = makeType(TypeKind::String);
  return t;
}
TypeRef Type::number() {
  static const TypeRef t = makeType(TypeKind::Number);
  return t;
}
TypeRef Type::boolean() {
  static const TypeRef t = makeType(TypeKind::Bool);
  return t;
}
TypeRef Type::dynamic() {
  static const TypeRef t = makeType(TypeKind::Dynamic);
  return t;
}

// A missing element type becomes dynamic, so a list, set or map built here has a non-null elem.
// Type::equals, compareTypes and friendlyName dereference elem without checking and depend on
// this.
static TypeRef collection(TypeKind k, TypeRef elem) {
  auto t = std::make_shared<Type>();
  t->kind = k;
  t->elem = elem ? std::move(elem) : Type::dynamic();
  return t;
}

TypeRef Type::list(TypeRef elem) { return collection(TypeKind::List, std::move(elem)); }
TypeRef Type::set(TypeRef elem) { return collection(TypeKind::Set, std::move(elem)); }
TypeRef Type::map(TypeRef elem) { return collection(TypeKind::Map, std::move(elem)); }

// Builds the object type with its attributes sorted by name and free of duplicates. Type::attr
// needs that order for its binary search, and equals and compareTypes need it to pair attributes
// by position. Null attribute types become dynamic so that those functions can dereference them.
TypeRef Type::object(std::vector<std::pair<std::string, TypeRef>> attrs, std::vector<std::string> optionalAttrs) {
  auto t = std::make_shared<Type>();
  t->kind = TypeKind::Object;
  for (auto& [name, at] : attrs) {
    if (!at) at = Type::dynamic();
  }
  // The sort must be stable, because std::unique keeps the first of each run of equal names. Given
  // b:string, a:number, b:bool, the order becomes a:number, b:string, b:bool, and b:bool is
  // dropped. An unstable sort could leave either b in front.
  std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A name given twice keeps its first declaration.
  attrs.erase(std::unique(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              attrs.end());
  // Sorted and de-duplicated so that comparing the two vectors in equals does not depend on the
  // order in which the caller listed the names.
  std::sort(optionalAttrs.begin(), optionalAttrs.end());
  optionalAttrs.erase(std::unique(optionalAttrs.begin(), optionalAttrs.end()), optionalAttrs.end());
  t->attrs = std::move(attrs);
  t->optionalAttrs = std::move(optionalAttrs);
  return t;
}

// Element order is kept because the position identifies an element. A null entry becomes dynamic,
// so the comparisons can dereference each element type.
TypeRef Type::tuple(std::vector<TypeRef> elems) {
  auto t = std::make_shared<Type>();
  t->kind = TypeKind::Tuple;
  for (auto& e : elems) {
    if (!e) e = Type::dynamic();
  }
  t->elems = std::move(elems);
  return t;
}

// Binary search by name, valid only while attrs stays sorted. The result points into this type's
// own storage, so it must not outlive the type. Null means either that the name is absent or that
// this is not an object type.
const TypeRef* Type::attr(std::string_view name) const {
  if (kind != TypeKind::Object) return nullptr;
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return nullptr;
  return &it->second;
}

// Structural comparison: two separately built types are equal when their parts are. The set of
// optional names counts too, so objects with the same attributes but different optional names
// differ. Kinds without parts reach the default case, where the matching kind already decides.
bool Type::equals(const Type& o) const {
  if (this == &o) return true;
  if (kind != o.kind) return false;
  switch (kind) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      return elem->equals(*o.elem);
    case TypeKind::Object:
      if (attrs.size() != o.attrs.size() || optionalAttrs != o.optionalAttrs) return false;
      for (size_t i = 0; i < attrs.size(); ++i) {
        if (attrs[i].first != o.attrs[i].first || !attrs[i].second->equals(*o.attrs[i].second)) return false;
      }
      return true;
    case TypeKind::Tuple:
      if (elems.size() != o.elems.size()) return false;
      for (size_t i = 0; i < elems.size(); ++i) {
        if (!elems[i]->equals(*o.elems[i])) return false;
      }
      return true;
    default:
      return true;
  }
}

// Recurses through collections, giving for example "list of map of string", but stops at objects
// and tuples without naming their parts. Different object types thus share one name, so the text
// cannot stand in for equals.
std::string Type::friendlyName() const {
  switch (kind) {
    case TypeKind::String: return "string";
    case TypeKind::Number: return "number";
    case TypeKind::Bool: return "bool";
    case TypeKind::Dynamic: return "dynamic";
    case TypeKind::List: return "list of " + elem->friendlyName();
    case TypeKind::Set: return "set of " + elem->friendlyName();
    case TypeKind::Map: return "map of " + elem->friendlyName();
    case TypeKind::Object: return "object";
    case TypeKind::Tuple: return "tuple";
  }
  return "dynamic";
}

// ---------------------------------------------------------------- numbers

namespace {

// Longest plain decimal text a number may have. Every double fits (the
// smallest subnormal needs about 330 characters); longer texts would only
// come from absurd exponents and are refused rather than expanded.
constexpr size_t kMaxNumberText = 4096;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Builds canonical text from significant digits and the position of the
// decimal point relative to the first digit.
std::optional<std::string> canonical(bool neg, std::string_view digits, int64_t point) {
  // Each leading zero removed moves the point one place left relative to the new first digit. For
  // 0.05 the input is digits "005" with point 1; two zeros go, leaving "5" with point -1, which
  // prints as "0." plus one zero plus "5".
  size_t first = 0;
  while (first < digits.size() && digits[first] == '0') {
    ++first;
    --point;
  }
  // Trailing zeros go without touching point, which is counted from the front. "1200" with point 4
  // becomes "12" with point 4, and the integer branch below puts the two zeros back. "1250" with
  // point 2 becomes "125" and prints as 12.5.
  size_t last = digits.size();
  while (last > first && digits[last - 1] == '0') --last;
  // Only zeros were given. The sign is dropped, so -0 and 0 share one text, and returning before
  // the length test lets zero through with any exponent.
  if (first == last) return std::string("0");
  std::string_view d = digits.substr(first, last - first);
  const int64_t n = static_cast<int64_t>(d.size());
  // The length is worked out before anything is allocated, so a huge exponent costs nothing. For
  // "5" with point -1 it is 2 + 1 + 1 = 4, the size of "0.05".
  int64_t len = 0;
  if (point <= 0) {
    len = 2 - point + n;
  } else if (point >= n) {
    len = point;
  } else {
    len = n + 1;
  }
  // One character is reserved for a sign whether or not there is one, so a number and its negation
  // are accepted or refused together. 1e4094 has 4095 digits and passes; 1e4095 is refused.
  if (len + 1 > static_cast<int64_t>(kMaxNumberText)) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(len) + 1);
  if (neg) out.push_back('-');
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(d);
  } else if (point >= n) {
    out.append(d);
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(d.substr(0, static_cast<size_t>(point)));
    out.push_back('.');
    out.append(d.substr(static_cast<size_t>(point)));
  }
  return out;
}

// Magnitude comparison of two canonical finite texts without sign.
int compareMagnitude(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s, std::string_view& ip, std::string_view& fp) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) {
      ip = s;
      // An integer gets an empty fraction, which orders below a non-empty one, so 2 comes before
      // 2.5.
      fp = {};
    } else {
      ip = s.substr(0, dot);
      fp = s.substr(dot + 1);
    }
  };
  std::string_view ai, af, bi, bf;
  split(a, ai, af);
  split(b, bi, bf);
  // Canonical integer parts have no leading zeros, so the longer one is larger: 100 beats 99
  // although '1' sorts before '9'. With equal lengths, byte order is numeric order.
  if (ai.size() != bi.size()) return ai.size() < bi.size() ? -1 : 1;
  int c = ai.compare(bi);
  if (c != 0) return c < 0 ? -1 : 1;
  c = af.compare(bf);  // no trailing zeros: plain byte order is numeric order
  if (c != 0) return c < 0 ? -1 : 1;
  return 0;
}

}  // namespace

// std::to_string writes an integer without leading zeros, plus sign or point, which is already the
// canonical form, so there is no need to go through parse.
Number Number::fromInt64(int64_t v) {
  Number n;
  n.text_ = std::to_string(v);
  return n;
}

Number Number::fromUint64(uint64_t v) {
  Number n;
  n.text_ = std::to_string(v);
  return n;
}

std::optional<Number> Number::fromDouble(double v) {
  if (std::isnan(v)) return std::nullopt;
  Number n;
  if (std::isinf(v)) {
    n.text_ = v > 0 ? "+Inf" : "-Inf";
    return n;
  }
  // Also true for -0.0, so negative zero loses its sign here.
  if (v == 0) return n;
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 becomes "0.1" and not its long binary expansion. The text may use an exponent, which parse
  // expands into plain digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (r.ec != std::errc()) return std::nullopt;
  return parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Accepts an optional sign, digits with an optional point, and an optional exponent, and must
// consume the whole string. "5." and ".5" are valid; surrounding spaces are not. Infinity is
// recognised only as "Inf" or "inf", with or without a sign.
std::optional<Number> Number::parse(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  std::string_view rest = s.substr(i);
  if (rest == "Inf" || rest == "inf") {
    Number n;
    n.text_ = neg ? "-Inf" : "+Inf";
    return n;
  }
  // Collects the mantissa digits without the point, while point counts those before it. The
  // exponent is then just added to point: "12.5e3" gives digits "125", point 2 and exponent 3, so
  // canonical sees point 5 and writes 12500.
  std::string digits;
  int64_t point = 0;
  size_t mantissaDigits = 0;
  while (i < s.size() && isDigit(s[i])) {
    digits.push_back(s[i++]);
    ++point;
    ++mantissaDigits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) {
      digits.push_back(s[i++]);
      ++mantissaDigits;
    }
  }
  // Rejects a lone sign, a lone point and an exponent with nothing before it.
  if (mantissaDigits == 0) return std::nullopt;
  // Counts the digits as written, before canonical strips zeros, so an overlong text is refused
  // even if its value would be short.
  if (digits.size() > kMaxNumberText) return std::nullopt;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      // Saturate: anything this large is refused below unless the mantissa is zero.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      // Digits past the saturation point are still consumed, otherwise the check for leftover
      // characters would reject a zero with a very long exponent.
      ++i;
    }
    // An exponent mark needs at least one digit, so "1e" and "1e+" fail.
    if (i == start) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  auto text = canonical(neg, digits, point + exp);
  if (!text) return std::nullopt;
  Number n;
  n.text_ = std::move(*text);
  return n;
}

// Looking for a point is enough because canonical text drops zero fractions: 5.0 and 50e-1 are
// both stored as "5".
bool Number::isInteger() const { return !isInfinite() && text_.find('.') == std::string::npos; }

// Gives nothing for fractions, infinities and integers outside the range, such as
// 9223372036854775808, instead of truncating or wrapping.
std::optional<int64_t> Number::toInt64() const {
  if (!isInteger()) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (r.ec != std::errc() || r.ptr != text_.data() + text_.size()) return std::nullopt;
  return v;
}

// Converts to the nearest double, so precision may be lost; exactDouble tells whether it was.
// Infinities are handled first because from_chars does not accept a leading plus sign.
double Number::toDouble() const {
  if (text_ == "+Inf") return std::numeric_limits<double>::infinity();
  if (text_ == "-Inf") return -std::numeric_limits<double>::infinity();
  double v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  // from_chars reports overflow and underflow with the same error and leaves v unchanged, so the
  // text decides. Canonical text starting with "0." is too small and becomes a signed zero;
  // anything else is too large and becomes a signed infinity.
  if (r.ec == std::errc::result_out_of_range) {
    const bool neg = text_[0] == '-';
    const bool big = !(text_.compare(neg ? 1 : 0, 2, "0.") == 0);
    if (big) return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return neg ? -0.0 : 0.0;
  }
  if (r.ec != std::errc()) return 0;
  return v;
}

bool Number::exactDouble() const {
  if (isInfinite()) return true;
  // m / 10^k with m not divisible by 10 is a binary fraction only when 5^k
  // divides m, so a fraction must end in 5; most decimals fail here cheaply.
  if (!isInteger() && text_.back() != '5') return false;
  // The cheap test passes some inexact numbers: 0.15 ends in 5, but its nearest double is slightly
  // below it. Integers can be inexact too: 9007199254740993 reads back as 9007199254740992. Only
  // the full printout below settles these.
  const double d = toDouble();
  if (!std::isfinite(d)) return false;
  // The exact binary value of a double has at most 1074 fractional digits and
  // 309 integer digits; print it in full and compare with our text.
  static constexpr int kPrecision = 1100;
  // Room for a sign, 309 integer digits, the point and 1100 fractional digits, 1411 characters in
  // all. Raising kPrecision means enlarging this buffer as well, or to_chars fails and exact
  // numbers are reported as inexact.
  std::string buf(1500, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::fixed, kPrecision);
  if (r.ec != std::errc()) return false;
  std::string_view printed(buf.data(), static_cast<size_t>(r.ptr - buf.data()));
  // Fixed output is padded with zeros to the full precision, while canonical text has none. Both
  // the padding and a point left bare must go before the texts can match: "2.000" has to become
  // "2".
  size_t dot = printed.find('.');
  if (dot != std::string_view::npos) {
    size_t end = printed.size();
    while (end > dot + 1 && printed[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    printed = printed.substr(0, end);
  }
  if (printed == "-0") printed = "0";
  return printed == text_;
}

// Orders -Inf, then finite numbers, then +Inf. Infinities are settled by rank because their texts
// are not decimals and would mislead compareMagnitude.
int Number::compare(const Number& o) const {
  auto rank = [](const std::string& t) { return t == "-Inf" ? -1 : t == "+Inf" ? 1 : 0; };
  const int ra = rank(text_), rb = rank(o.text_);
  if (ra != 0 || rb != 0) return ra == rb ? 0 : (ra < rb ? -1 : 1);
  const bool na = text_[0] == '-', nb = o.text_[0] == '-';
  if (na != nb) return na ? -1 : 1;
  // Signs are equal here, so only magnitudes remain, and for negatives the result is reversed: 3
  // is larger than 2, so -3 is smaller than -2.
  int c = compareMagnitude(std::string_view(text_).substr(na ? 1 : 0), std::string_view(o.text_).substr(nb ? 1 : 0));
  return na ? -c : c;
}

// ---------------------------------------------------------------- value ordering

namespace {

// Returns 0 in exactly the cases where Type::equals is true, so a change to one needs the same
// change in the other. Different kinds order by their enum position, which means that reordering
// TypeKind also reorders sets of mixed element types.
int compareTypes(const Type& a, const Type& b) {
  if (&a == &b) return 0;
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  switch (a.kind) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      return compareTypes(*a.elem, *b.elem);
    case TypeKind::Object: {
      // Sizes are compared first, so the loop can index both sides with one counter.
      if (a.attrs.size() != b.attrs.size()) return a.attrs.size() < b.attrs.size() ? -1 : 1;
      for (size_t i = 0; i < a.attrs.size(); ++i) {
        int c = a.attrs[i].first.compare(b.attrs[i].first);
        if (c != 0) return c < 0 ? -1 : 1;
        c = compareTypes(*a.attrs[i].second, *b.attrs[i].second);
        if (c != 0) return c;
      }
      if (a.optionalAttrs != b.optionalAttrs) return a.optionalAttrs < b.optionalAttrs ? -1 : 1;
      return 0;
    }
    case TypeKind::Tuple: {
      if (a.elems.size() != b.elems.size()) return a.elems.size() < b.elems.size() ? -1 : 1;
      for (size_t i = 0; i < a.elems.size(); ++i) {
        int c = compareTypes(*a.elems[i], *b.elems[i]);
        if (c != 0) return c;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Spells out the order of states so that it does not depend on how the enum is declared.
int stateRank(Value::State s) {
  switch (s) {
    case Value::State::Known: return 0;
    case Value::State::Unknown: return 1;
    case Value::State::Null: return 2;
  }
  return 2;
}

}  // namespace

// Total order consistent with Value::equals: state (known, unknown, null),
// then type, then contents. Strings order by bytes, numbers numerically,
// false before true; containers element by element.
static int compareValues(const Value& a, const Value& b) {
  if (a.state() != b.state()) return stateRank(a.state()) < stateRank(b.state()) ? -1 : 1;
  int c = compareTypes(*a.type(), *b.type());
  if (c != 0) return c;
  // Both sides share the same state and type here, so two nulls or two unknowns of one type
  // compare as equal without their contents being read.
  if (!a.isKnown()) return 0;
  switch (a.kind()) {
    case TypeKind::String:
      c = a.asString().compare(b.asString());
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    case TypeKind::Number:
      return a.asNumber().compare(b.asNumber());
    case TypeKind::Bool:
      return a.asBool() == b.asBool() ? 0 : (a.asBool() ? 1 : -1);
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      const auto& ea = a.elements();
      const auto& eb = b.elements();
      // The first difference decides. If one side runs out first, the shorter one sorts lower, so
      // [1, 2] comes before [1, 2, 0].
      for (size_t i = 0; i < ea.size() && i < eb.size(); ++i) {
        c = compareValues(ea[i], eb[i]);
        if (c != 0) return c;
      }
      return ea.size() == eb.size() ? 0 : (ea.size() < eb.size() ? -1 : 1);
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      // Walks both maps in step, comparing key and then value. This needs equal maps to iterate in
      // the same order.
      const auto& ma = a.entries();
      const auto& mb = b.entries();
      auto ia = ma.begin();
      auto ib = mb.begin();
      for (; ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
        c = ia->first.compare(ib->first);
        if (c != 0) return c < 0 ? -1 : 1;
        c = compareValues(ia->second, ib->second);
        if (c != 0) return c;
      }
      return ma.size() == mb.size() ? 0 : (ma.size() < mb.size() ? -1 : 1);
    }
    case TypeKind::Dynamic:
      return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- values

Value::Value() : type_(Type::dynamic()) {}

// The named constructors build on this. A null type becomes dynamic, so the type() that
// compareValues dereferences is set, and the contents stay at their defaults until the caller
// fills them in.
Value Value::of(TypeRef t, State state) {
  Value v;
  v.type_ = t ? std::move(t) : Type::dynamic();
  v.state_ = state;
  return v;
}

Value Value::null(TypeRef t) { return of(std::move(t), State::Null); }

Value Value::unknown(TypeRef t) { return of(std::move(t), State::Unknown); }

Value Value::string(std::string s) {
  Value v = of(Type::string(), State::Known);
  v.s_ = std::move(s);
  return v;
}

Value Value::number(Number n) {
  Value v = of(Type::number(), State::Known);
  v.n_ = std::move(n);
  return v;
}

Value Value::boolean(bool b) {
  Value v = of(Type::boolean(), State::Known);
  v.b_ = b;
  return v;
}

// Elements are stored as given, without a check against elemType. The same holds for map and
// tuple, so matching contents to type is up to the caller.
Value Value::list(TypeRef elemType, ValueList elems) {
  Value v = of(Type::list(std::move(elemType)), State::Known);
  v.elems_ = std::move(elems);
  return v;
}

Value Value::set(TypeRef elemType, ValueList elems) {
  Value v = of(Type::set(std::move(elemType)), State::Known);
  // Sorting serves two ends: it brings duplicates together for std::unique, which looks only at
  // neighbours, and it lets sets built in different orders compare equal element by element. The
  // strings b, a, b end up as a, b.
  std::stable_sort(elems.begin(), elems.end(), [](const Value& a, const Value& b) { return compareValues(a, b) < 0; });
  // Only wholly known duplicates collapse: an element with an unknown part is
  // never known to equal another, so [unknown, unknown] keeps two elements.
  elems.erase(std::unique(elems.begin(), elems.end(),
                          [](const Value& a, const Value& b) { return a.isWhollyKnown() && a.equals(b); }),
              elems.end());
  v.elems_ = std::move(elems);
  return v;
}

Value Value::map(TypeRef elemType, ValueMap entries) {
  Value v = of(Type::map(std::move(elemType)), State::Known);
  v.attrs_ = std::move(entries);
  return v;
}

// The type decides the shape: each declared attribute is present, filled with a null of its type
// if the caller left it out, and names the type does not declare are dropped. Objects of equal
// type built here therefore hold the same keys.
Value Value::object(TypeRef objectType, ValueMap attrs) {
  Value v = of(objectType ? std::move(objectType) : Type::object({}), State::Known);
  for (const auto& [name, t] : v.type_->attrs) {
    auto it = attrs.find(name);
    if (it != attrs.end()) {
      v.attrs_.emplace(name, std::move(it->second));
    } else {
      v.attrs_.emplace(name, Value::null(t));
    }
  }
  return v;
}

Value Value::tuple(TypeRef tupleType, ValueList elems) {
  Value v = of(tupleType ? std::move(tupleType) : Type::tuple({}), State::Known);
  v.elems_ = std::move(elems);
  return v;
}

Value Value::emptyObject(TypeRef objectType) { return object(std::move(objectType), {}); }

// Looks for an unknown at any depth. A null counts as known because its value is settled. Both
// containers can be scanned without testing the kind, since the one a value does not use is empty.
bool Value::isWhollyKnown() const {
  if (state_ == State::Unknown) return false;
  if (state_ == State::Null) return true;
  for (const Value& e : elems_) {
    if (!e.isWhollyKnown()) return false;
  }
  for (const auto& [k, e] : attrs_) {
    if (!e.isWhollyKnown()) return false;
  }
  return true;
}

namespace {
// Fallbacks with static lifetime, so the accessors below can return a reference even when the
// value has nothing of the requested kind.
const std::string kEmptyString;
const Number kZero;
const ValueList kEmptyList;
const ValueMap kEmptyMap;
}  // namespace

// A null, an unknown or a value of another kind reads as an empty string. Callers that must tell
// these from a real empty string have to check state and kind first. The other accessors fall back
// in the same way, to zero, false or an empty container.
const std::string& Value::asString() const {
  return isKnown() && kind() == TypeKind::String ? s_ : kEmptyString;
}
const Number& Value::asNumber() const { return isKnown() && kind() == TypeKind::Number ? n_ : kZero; }
bool Value::asBool() const { return isKnown() && kind() == TypeKind::Bool && b_; }

const ValueList& Value::elements() const {
  if (isKnown() && (kind() == TypeKind::List || kind() == TypeKind::Set || kind() == TypeKind::Tuple)) return elems_;
  return kEmptyList;
}

const ValueMap& Value::entries() const {
  if (isKnown() && (kind() == TypeKind::Map || kind() == TypeKind::Object)) return attrs_;
  return kEmptyMap;
}

// Zero does not prove that a container is empty: null, unknown and primitive values report it too.
size_t Value::length() const {
  if (!isKnown()) return 0;
  switch (kind()) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple:
      return elems_.size();
    case TypeKind::Map:
    case TypeKind::Object:
      return attrs_.size();
    default:
      return 0;
  }
}

// A null pointer means there is no such attribute, or no known object to look in. An attribute
// that is present but null gives a pointer to a null Value instead. Maps are not searched here.
const Value* Value::attr(std::string_view name) const {
  if (!isKnown() || kind() != TypeKind::Object) return nullptr;
  auto it = attrs_.find(std::string(name));
  return it == attrs_.end() ? nullptr : &it->second;
}

// Works on a copy and leaves this value alone. It only replaces existing attributes: a name the
// object lacks is ignored, which keeps the contents in line with the type, and a value that is not
// a known object comes back unchanged.
Value Value::withAttr(const std::string& name, Value nv) const {
  Value v = *this;
  if (!isKnown() || kind() != TypeKind::Object) return v;
  auto it = v.attrs_.find(name);
  if (it != v.attrs_.end()) it->second = std::move(nv);
  return v;
}

// Refinements (the not-null mark of an unknown) do not take part: two
// unknowns of the same type are equal, as Terraform compares them.
bool Value::equals(const Value& o) const { return compareValues(*this, o) == 0; }

namespace {

void renderTo(std::string& out, const Value& v) {
  // State is tested before kind because nulls and unknowns carry a type as well, and the accessors
  // would make them look like empty or zero values.
  if (v.isNull()) {
    out += "<null>";
    return;
  }
  if (v.isUnknown()) {
    out += "<unknown>";
    return;
  }
  switch (v.kind()) {
    case TypeKind::String:
      appendGoQuoted(out, v.asString());
      return;
    case TypeKind::Number:
      out += v.asNumber().text();
      return;
    case TypeKind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple:
      // Nested values append to the same string through the callback. Lists, sets and tuples share
      // the square brackets, so the output does not tell them apart.
      appendJoined(out, '[', ']', v.elements(), [&](const Value& e) { renderTo(out, e); });
      return;
    case TypeKind::Map:
    case TypeKind::Object:
      appendJoined(out, '{', '}', v.entries(), [&](const auto& entry) {
        appendGoQuoted(out, entry.first);
        out.push_back(':');
        renderTo(out, entry.second);
      });
      return;
    case TypeKind::Dynamic:
      out += "<unknown>";
      return;
  }
}

}  // namespace

std::string Value::render() const {
  std::string out;
  renderTo(out, *this);
  return out;
}

// ---------------------------------------------------------------- paths

Path Path::with(PathStep step) const {
  // Extends a copy, so one parent path can serve as the base for several children.
  Path p = *this;
  p.steps.push_back(std::move(step));
  return p;
}

Path Path::attr(std::string name) const {
  PathStep s;
  s.kind = PathStep::Kind::Attr;
  s.name = std::move(name);
  return with(std::move(s));
}

Path Path::index(int64_t i) const {
  PathStep s;
  s.kind = PathStep::Kind::Index;
  s.index = i;
  return with(std::move(s));
}

// Keeps its text in the same field as an attribute step. Only the kind separates them, and walk
// uses it to look in a map instead of an object.
Path Path::key(std::string k) const {
  PathStep s;
  s.kind = PathStep::Kind::Key;
  s.name = std::move(k);
  return with(std::move(s));
}

// The step holds its own copy of the element, so it does not depend on the lifetime of v. Copies
// of the path share that one immutable value through the pointer.
Path Path::elem(const Value& v) const {
  PathStep s;
  s.kind = PathStep::Kind::SetElem;
  s.elem = std::make_shared<const Value>(v);
  return with(std::move(s));
}

// The parent of an empty path is again empty, so a loop that climbs upwards has to stop on empty
// steps.
Path Path::parent() const {
  Path p = *this;
  if (!p.steps.empty()) p.steps.pop_back();
  return p;
}

namespace {

// Names a set element without quoting the values of an object (a sibling of
// the naming attribute may be a secret): by the first identifying attribute
// it holds, else as "an element". A plain element is its value.
std::string describeSetElement(const Value* elem) {
  static constexpr std::string_view kNaming[] = {"key", "name", "id", "domain", "email", "user_id", "slug"};
  if (elem && elem->isKnown() && !elem->isNull() && elem->type()->isPrimitive()) return elem->render();
  if (!elem || !elem->isKnown() || elem->kind() != TypeKind::Object) return "an element";
  // The order of kNaming decides, not the order within the object: with both id and name set, name
  // is used. Attributes that are null, unknown, empty or not strings are passed over, so the next
  // candidate gets its turn.
  for (std::string_view name : kNaming) {
    const Value* a = elem->attr(name);
    if (!a || !a->isKnown() || a->kind() != TypeKind::String || a->asString().empty()) continue;
    std::string out(name);
    out.push_back(' ');
    appendGoQuoted(out, a->asString());
    return out;
  }
  return "an element";
}

}  // namespace

// Attribute "rules", index 2, attribute "host" gives rules[2].host. The text is for display only:
// different set elements can both read "an element", so paths should be compared with operator==
// instead.
std::string Path::toString() const {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep& s = steps[i];
    switch (s.kind) {
      case PathStep::Kind::Attr:
        if (i > 0) out.push_back('.');
        out += s.name;
        break;
      case PathStep::Kind::Index:
        out.push_back('[');
        out += std::to_string(s.index);
        out.push_back(']');
        break;
      case PathStep::Kind::Key:
        out.push_back('[');
        appendGoQuoted(out, s.name);
        out.push_back(']');
        break;
      case PathStep::Kind::SetElem:
        out += " (" + describeSetElement(s.elem.get()) + ")";
        break;
    }
  }
  return out;
}

bool Path::operator==(const Path& o) const {
  if (steps.size() != o.steps.size()) return false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep& a = steps[i];
    const PathStep& b = o.steps[i];
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case PathStep::Kind::Attr:
      case PathStep::Kind::Key:
        if (a.name != b.name) return false;
        break;
      case PathStep::Kind::Index:
        if (a.index != b.index) return false;
        break;
      case PathStep::Kind::SetElem:
        // Without this branch a missing element would be dereferenced. Two steps that both lack
        // one match; a single missing one makes the paths differ.
        if (!a.elem || !b.elem) {
          if (a.elem != b.elem) return false;
        } else if (!a.elem->equals(*b.elem)) {
          return false;
        }
        break;
    }
  }
  return true;
}

// Follows the path through actual values and returns a pointer into root, or null as soon as a
// step does not fit. An empty path gives root itself.
const Value* walk(const Value& root, const Path& path) {
  const Value* cur = &root;
  for (const PathStep& s : path.steps) {
    // Tested before each step but not after the last one, so a path ending at a null or unknown
    // value returns that value, while a path leading below it returns null.
    if (!cur->isKnown()) return nullptr;
    switch (s.kind) {
      case PathStep::Kind::Attr:
        cur = cur->attr(s.name);
        break;
      case PathStep::Kind::Index: {
        if (cur->kind() != TypeKind::List && cur->kind() != TypeKind::Tuple) return nullptr;
        const ValueList& es = cur->elements();
        // The negative test comes first because the cast to unsigned would turn -1 into a huge
        // index.
        if (s.index < 0 || static_cast<uint64_t>(s.index) >= es.size()) return nullptr;
        cur = &es[static_cast<size_t>(s.index)];
        break;
      }
      case PathStep::Kind::Key: {
        if (cur->kind() != TypeKind::Map) return nullptr;
        const ValueMap& m = cur->entries();
        auto it = m.find(s.name);
        cur = it == m.end() ? nullptr : &it->second;
        break;
      }
      case PathStep::Kind::SetElem: {
        if (cur->kind() != TypeKind::Set || !s.elem) return nullptr;
        const Value* found = nullptr;
        // Set elements have no index or key, so the element is found by comparing values one by
        // one. If several unknown elements equal the one sought, the first is returned.
        for (const Value& e : cur->elements()) {
          if (e.equals(*s.elem)) {
            found = &e;
            break;
          }
        }
        cur = found;
        break;
      }
    }
    if (!cur) return nullptr;
  }
  return cur;
}

// The counterpart of walk for types. It needs no values, so it also answers for places below a
// null or unknown. Null means the path does not fit the type; an empty path returns root.
TypeRef typeAt(const TypeRef& root, const Path& path) {
  TypeRef cur = root;
  for (const PathStep& s : path.steps) {
    if (!cur) return nullptr;
    if (cur->kind == TypeKind::Dynamic) return cur;  // anything may sit below
    switch (s.kind) {
      case PathStep::Kind::Attr: {
        const TypeRef* t = cur->attr(s.name);
        cur = t ? *t : nullptr;
        break;
      }
      case PathStep::Kind::Index:
        // A list has one type for all positions, so the index is not checked and even one past the
        // end of a real list resolves. A tuple has a type per position and needs the range check.
        if (cur->kind == TypeKind::List) {
          cur = cur->elem;
        } else if (cur->kind == TypeKind::Tuple && s.index >= 0 &&
                   static_cast<uint64_t>(s.index) < cur->elems.size()) {
          cur = cur->elems[static_cast<size_t>(s.index)];
        } else {
          return nullptr;
        }
        break;
      case PathStep::Kind::Key:
        if (cur->kind != TypeKind::Map) return nullptr;
        cur = cur->elem;
        break;
      // The element held in the step is not consulted, since all members of a set share one type.
      case PathStep::Kind::SetElem:
        if (cur->kind != TypeKind::Set) return nullptr;
        cur = cur->elem;
        break;
    }
  }
  return cur;
}

}  // namespace host
