// Stock attribute validators: string lengths, patterns and one-of lists,
// integer ranges, collection sizes, element validation and attribute
// combinations. Every message matches the plug-in framework's wording.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/schema.h"
#include "host/text.h"

namespace host {

namespace {

// ---------------------------------------------------------------- helpers

// Characters in s, as Go's utf8.RuneCountInString counts them: each invalid
// byte counts as one.
int64_t runeCount(std::string_view s) {
  // The count rises once per step, whatever the step's length. "a", a stray FF and the three-byte
  // euro sign give 3. A bad byte advances i by one, which also keeps the loop from standing still.
  int64_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const size_t len = utf8SeqLen(s, i);
    i += len == 0 ? 1 : len;
  }
  return n;
}

// Fixed notation with six decimals, so 0.5 becomes "0.500000". The error messages use this form,
// while shortFloat serves the generated documentation.
std::string fmtFloat(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", d);
  return buf;
}

// The shortest text that reads back as the same number ("0", "0.5").
std::string shortFloat(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// Reports a mistake in the schema rather than in the user's configuration: bounds that contradict
// each other, a pattern that does not compile, a bad path expression or a validator on the wrong
// kind of value.
void usageError(const ValidatorRequest& req, Diagnostics& diags, const std::string& validator,
                const std::string& detail) {
  diags.addAttributeError(req.path, "Invalid Validator Usage",
                          "When validating the schema, an implementation issue was found. This is always an issue "
                          "with the provider and should be reported to the provider developers.\n\nPath: " +
                              req.path.toString() + "\nValidator: " + validator + "\nDetail: " + detail);
}

// Reports a validator attached to a value of the wrong kind; true when the
// kind is wrong.
bool wrongKind(const ValidatorRequest& req, Diagnostics& diags, const std::string& validator,
               std::initializer_list<TypeKind> kinds) {
  // One matching kind is enough. Callers test for null and unknown values first, so the kind
  // looked at here is that of a known value.
  for (TypeKind k : kinds) {
    if (req.value.kind() == k) return false;
  }
  usageError(req, diags, validator,
             "the validator does not apply to a value of type " + req.value.type()->friendlyName());
  return true;
}

// This and the next two reporters differ only in the summary line. The description is placed
// straight after the path, so it has to read as the rest of a sentence: "Attribute x value must be
// at least 1, got: 0".
void valueError(const ValidatorRequest& req, Diagnostics& diags, const std::string& description,
                const std::string& got) {
  diags.addAttributeError(req.path, "Invalid Attribute Value",
                          "Attribute " + req.path.toString() + " " + description + ", got: " + got);
}

void lengthError(const ValidatorRequest& req, Diagnostics& diags, const std::string& description,
                 const std::string& got) {
  diags.addAttributeError(req.path, "Invalid Attribute Value Length",
                          "Attribute " + req.path.toString() + " " + description + ", got: " + got);
}

void matchError(const ValidatorRequest& req, Diagnostics& diags, const std::string& description,
                const std::string& got) {
  diags.addAttributeError(req.path, "Invalid Attribute Value Match",
                          "Attribute " + req.path.toString() + " " + description + ", got: " + got);
}

// ---------------------------------------------------------------- strings

class StringLength final : public Validator {
 public:
  // An empty optional leaves that side open. The factories at the end set at least one of the two,
  // so the fallback of 0 in description() is not reached through them.
  StringLength(std::optional<int64_t> min, std::optional<int64_t> max) : min_(min), max_(max) {}

  std::string description() const override {
    if (min_ && max_) {
      return "string length must be between " + std::to_string(*min_) + " and " + std::to_string(*max_);
    }
    if (min_) return "string length must be at least " + std::to_string(*min_);
    return "string length must be at most " + std::to_string(max_.value_or(0));
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    // The bounds are checked before the value is looked at, so a contradictory schema is reported
    // even when the attribute is unset.
    if (std::string usage = invalidUsage(); !usage.empty()) {
      usageError(req, diags, name(), usage);
      return;
    }
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, name(), {TypeKind::String})) return;
    // Length is counted in characters, not bytes: a word with one two-byte letter is one shorter
    // than its byte size. Both bounds are inclusive.
    const int64_t len = runeCount(req.value.asString());
    if ((min_ && len < *min_) || (max_ && len > *max_)) {
      lengthError(req, diags, description(), std::to_string(len));
    }
  }

 private:
  std::string name() const {
    if (min_ && max_) return "LengthBetween";
    return min_ ? "LengthAtLeast" : "LengthAtMost";
  }
  std::string invalidUsage() const {
    // An empty result means the bounds are usable. Equal bounds pass, while 5 and 3 give the
    // message with both numbers. The two tests after this one cover a single bound, where only a
    // negative number can be wrong.
    if (min_ && max_ && (*min_ < 0 || *max_ < 0 || *min_ > *max_)) {
      return "minLength cannot be less than zero or greater than maxLength - minLength: " + std::to_string(*min_) +
             ", maxLength: " + std::to_string(*max_);
    }
    if (min_ && !max_ && *min_ < 0) return "minLength cannot be less than zero - minLength: " + std::to_string(*min_);
    if (max_ && !min_ && *max_ < 0) return "maxLength cannot be less than zero - maxLength: " + std::to_string(*max_);
    return {};
  }

  std::optional<int64_t> min_;
  std::optional<int64_t> max_;
};

// What a character class such as "[a-z0-9\\-_]" admits, in words; empty
// when it holds something else than the usual ranges and punctuation.
std::string classWords(std::string_view cls) {
  std::vector<std::string> words;
  // Keeps the order of first appearance and drops repeats, so a class that lists the hyphen twice
  // still names it once.
  auto add = [&](const std::string& w) {
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
  };
  // Letter ranges are only noted here, because whether to say "letters" or name one case is known
  // after the whole class has been read.
  bool lower = false, upper = false;
  for (size_t i = 0; i < cls.size(); ++i) {
    // substr shortens itself near the end of the class, so comparing three characters is fine even
    // when fewer are left. After a range, i moves by 2 here and by 1 in the loop header.
    const std::string_view rest = cls.substr(i);
    if (rest.substr(0, 3) == "a-z") {
      lower = true;
      i += 2;
    } else if (rest.substr(0, 3) == "A-Z") {
      upper = true;
      i += 2;
    } else if (rest.substr(0, 3) == "0-9") {
      add("digits");
      i += 2;
    } else {
      char c = cls[i];
      // A backslash makes the next character stand for itself. A backslash at the very end stays
      // as it is and falls into the default case.
      if (c == '\\' && i + 1 < cls.size()) c = cls[++i];
      switch (c) {
        case '-': add("hyphens"); break;
        case '_': add("underscores"); break;
        case '.': add("dots"); break;
        case ' ': add("spaces"); break;
        // One character without a word gives up the whole class, because a partial list would
        // misstate the rule. This also covers a negated class, whose leading ^ ends here.
        default: return "";
      }
    }
  }
  // Letters go to the front wherever they stood in the class. For "0-9a-z_" the list is digits,
  // underscores, and becomes "lowercase letters, digits and underscores".
  if (lower && upper) words.insert(words.begin(), "letters");
  else if (lower) words.insert(words.begin(), "lowercase letters");
  else if (upper) words.insert(words.begin(), "uppercase letters");
  if (words.empty()) return "";
  std::string out = words[0];
  for (size_t i = 1; i < words.size(); ++i) out += (i + 1 == words.size() ? " and " : ", ") + words[i];
  return out;
}

// The rule of an anchored pattern "^prefix[class]{m,n}$" (or "+", "*") in
// words; other patterns are quoted.
std::string regexRule(const std::string& pattern) {
  const std::string quoted = "value must match the regular expression `" + pattern + "`";
  std::string_view p(pattern);
  // Without both anchors the pattern could match in the middle of a longer value, and a sentence
  // about the whole value would be false.
  if (p.size() < 4 || p.front() != '^' || p.back() != '$') return quoted;
  p = p.substr(1, p.size() - 2);
  const size_t open = p.find('[');
  if (open == std::string_view::npos) return quoted;
  const std::string_view prefix = p.substr(0, open);
  // The prefix is shown as literal text, so it may hold only characters that have no special
  // meaning in a pattern. A dot or a bracket such as "(" sends the pattern back to the quoted
  // form.
  for (char c : prefix) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return quoted;
  }
  // The first closing bracket ends the class. If it was an escaped one, the class text ends in a
  // lone backslash, classWords returns an empty string and the pattern is quoted.
  const size_t close = p.find(']', open + 1);
  if (close == std::string_view::npos) return quoted;
  const std::string words = classWords(p.substr(open + 1, close - open - 1));
  if (words.empty()) return quoted;
  const std::string_view q = p.substr(close + 1);
  std::string count;
  // Turns the counted repeat into words: {8} gives "exactly 8", {0,5} gives "at most 5" and {1,63}
  // gives "between 1 and 63". The size test keeps out an empty pair of braces.
  if (q.size() > 2 && q.front() == '{' && q.back() == '}') {
    const std::string_view inner = q.substr(1, q.size() - 2);
    const size_t comma = inner.find(',');
    if (comma == std::string_view::npos) {
      count = "exactly " + std::string(inner);
    } else if (comma == 0 || inner.substr(0, comma) == "0") {
      count = "at most " + std::string(inner.substr(comma + 1));
    } else {
      count = "between " + std::string(inner.substr(0, comma)) + " and " + std::string(inner.substr(comma + 1));
    }
  } else if (q != "+" && q != "*") {
    // Anything else after the class, such as a second class or no repeat at all, is more than the
    // sentence can say.
    return quoted;
  }
  // For "^prj_[a-zA-Z0-9]{8}$" the result is "value must start with `prj_`, followed by letters
  // and digits only, exactly 8 of them". Without a prefix the count ends in "characters" instead.
  std::string out = prefix.empty() ? "value may only hold " + words
                                   : "value must start with `" + std::string(prefix) + "`, followed by " + words +
                                         " only";
  if (!count.empty()) out += ", " + count + (prefix.empty() ? " characters" : " of them");
  return out;
}

// Checks a string against a pattern compiled once, in the constructor. A pattern that fails to
// compile does not stop construction: the broken RE2 object is kept and each validate call reports
// it. The Quiet option keeps RE2 from logging the failure itself.
class RegexMatches final : public Validator {
 public:
  RegexMatches(const std::string& pattern, std::string message)
      : pattern_(pattern), message_(std::move(message)), re_(std::make_unique<RE2>(pattern, RE2::Quiet)) {}

  std::string description() const override {
    if (!message_.empty()) return message_;
    return "value must match regular expression '" + pattern_ + "'";
  }
  // The rule the pattern checks, never the message a mismatch shows.
  std::string markdownDescription() const override { return regexRule(pattern_); }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    // Comes before the null check so that a broken pattern is reported for unset attributes too,
    // and before the match, which needs a compiled pattern.
    if (!re_->ok()) {
      usageError(req, diags, "RegexMatches", "invalid regular expression '" + pattern_ + "': " + re_->error());
      return;
    }
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "RegexMatches", {TypeKind::String})) return;
    const std::string& s = req.value.asString();
    // PartialMatch looks for the pattern anywhere in the value: "b" accepts "abc". A pattern meant
    // for the whole value has to carry its own ^ and $.
    if (!RE2::PartialMatch(s, *re_)) matchError(req, diags, description(), s);
  }

 private:
  std::string pattern_;
  std::string message_;
  std::unique_ptr<RE2> re_;
};

// Elements are quoted and separated by spaces, as in ["a" "b"], which is how Go prints a string
// slice with %q.
std::string quotedList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += goQuote(values[i]);
  }
  out.push_back(']');
  return out;
}

// The values as a list of code spans, for generated documentation.
std::string codeList(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + values[i] + "`";
  }
  return out;
}

// Serves both the allow list and the deny list; none_ selects which, and with it the wording and
// the meaning of a hit.
class StringOneOf final : public Validator {
 public:
  StringOneOf(std::vector<std::string> values, bool none) : values_(std::move(values)), none_(none) {}

  std::string description() const override {
    return std::string(none_ ? "value must be none of: " : "value must be one of: ") + quotedList(values_);
  }
  std::string markdownDescription() const override {
    std::vector<std::string> quoted;
    quoted.reserve(values_.size());
    // Quoting before the code spans are added keeps an empty string visible in the documentation,
    // as a pair of quotes.
    for (const std::string& v : values_) quoted.push_back(goQuote(v));
    return std::string(none_ ? "value must be none of: " : "value must be one of: ") + codeList(quoted);
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, none_ ? "NoneOf" : "OneOf", {TypeKind::String})) return;
    bool found = false;
    for (const std::string& v : values_) {
      if (v == req.value.asString()) {
        found = true;
        break;
      }
    }
    // An error arises in two cases: the value is missing from an allow list (found false, none_
    // false) or present in a deny list (both true).
    if (found == none_) matchError(req, diags, description(), req.value.render());
  }

 private:
  std::vector<std::string> values_;
  bool none_;
};

// ---------------------------------------------------------------- numbers

// The whole 64-bit value of a known number; nullopt for fractions and values
// out of range, which the attribute's own type check reports.
std::optional<int64_t> wholeValue(const Value& v) {
  // The test for a whole number comes first, so that 1.5 yields nullopt and is not converted.
  if (!v.asNumber().isInteger()) return std::nullopt;
  return v.asNumber().toInt64();
}

// Checks whole numbers against one or two inclusive bounds. As with StringLength, an empty
// optional leaves a side open and the factories set at least one.
class Int64Range final : public Validator {
 public:
  Int64Range(std::optional<int64_t> min, std::optional<int64_t> max) : min_(min), max_(max) {}

  std::string description() const override {
    if (min_ && max_) return "value must be between " + std::to_string(*min_) + " and " + std::to_string(*max_);
    if (min_) return "value must be at least " + std::to_string(*min_);
    return "value must be at most " + std::to_string(max_.value_or(0));
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    // Only a pair of bounds can contradict each other. Negative bounds are fine here, unlike for
    // lengths.
    if (min_ && max_ && *min_ > *max_) {
      usageError(req, diags, "Between",
                 "minVal cannot be greater than maxVal - minVal: " + std::to_string(*min_) +
                     ", maxVal: " + std::to_string(*max_));
      return;
    }
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "Between", {TypeKind::Number})) return;
    std::optional<int64_t> v = wholeValue(req.value);
    // Returning without a diagnostic leaves the report to the type check and avoids two errors for
    // one value.
    if (!v) return;
    if ((min_ && *v < *min_) || (max_ && *v > *max_)) valueError(req, diags, description(), std::to_string(*v));
  }

 private:
  std::optional<int64_t> min_;
  std::optional<int64_t> max_;
};

class Int64OneOf final : public Validator {
 public:
  explicit Int64OneOf(std::vector<int64_t> values) : values_(std::move(values)) {}

  // The numbers go through the string list, so a message shows them in quotes, as in ["1" "2"],
  // while the documentation shows plain code spans.
  std::string description() const override { return "value must be one of: " + quotedList(texts()); }
  std::string markdownDescription() const override { return "value must be one of: " + codeList(texts()); }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "OneOf", {TypeKind::Number})) return;
    std::optional<int64_t> v = wholeValue(req.value);
    if (!v) return;
    // The first hit ends the check without a diagnostic. Falling out of the loop means no entry
    // was equal, which is also what an empty list gives.
    for (int64_t x : values_) {
      if (x == *v) return;
    }
    matchError(req, diags, description(), std::to_string(*v));
  }

 private:
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (int64_t v : values_) out.push_back(std::to_string(v));
    return out;
  }
  std::vector<int64_t> values_;
};

// Checks a number against two inclusive bounds. The bounds are written in two ways: with six
// decimals in the messages, and in short form in the documentation, so 0.5 shows as "0.500000" or
// "0.5".
class Float64Between final : public Validator {
 public:
  Float64Between(double min, double max) : min_(min), max_(max) {}

  std::string description() const override {
    return "value must be between " + fmtFloat(min_) + " and " + fmtFloat(max_);
  }
  std::string markdownDescription() const override {
    return "value must be between " + shortFloat(min_) + " and " + shortFloat(max_);
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (min_ > max_) {
      usageError(req, diags, "Between",
                 "minVal cannot be greater than maxVal - minVal: " + fmtFloat(min_) + ", maxVal: " + fmtFloat(max_));
      return;
    }
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "Between", {TypeKind::Number})) return;
    const double v = req.value.asNumber().toDouble();
    if (v < min_ || v > max_) valueError(req, diags, description(), fmtFloat(v));
  }

 private:
  double min_;
  double max_;
};

// ---------------------------------------------------------------- collections

const char* collectionWord(TypeKind k) {
  switch (k) {
    case TypeKind::List: return "list";
    case TypeKind::Set: return "set";
    case TypeKind::Map: return "map";
    // Callers must rule out other kinds first. The result is passed on as a std::string, which
    // cannot be built from a null pointer.
    default: return nullptr;
  }
}

// Bounds the number of elements in a list, set or map. The descriptions speak of a "collection"
// because the kind is not known until a value arrives; the error message then names the real kind.
class Size final : public Validator {
 public:
  Size(std::optional<int64_t> min, std::optional<int64_t> max) : min_(min), max_(max) {}

  std::string description() const override { return describe("collection"); }
  std::string markdownDescription() const override {
    auto elements = [](int64_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); };
    // Equal bounds read better as one number: 2 and 2 give "exactly 2 elements". The branch must
    // stand before the general one for two bounds, which would also accept them.
    if (min_ && max_ && *min_ == *max_) return "collection must contain exactly " + elements(*min_);
    if (min_ && max_) return "collection must contain at least " + elements(*min_) + " and at most " + elements(*max_);
    if (min_) return "collection must contain at least " + elements(*min_);
    return "collection must contain at most " + elements(max_.value_or(0));
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (req.value.isNullOrUnknown()) return;
    // Besides reporting misuse, this ensures that collectionWord below has a word for the kind.
    if (wrongKind(req, diags, "Size", {TypeKind::List, TypeKind::Set, TypeKind::Map})) return;
    const auto n = static_cast<int64_t>(req.value.length());
    if ((min_ && n < *min_) || (max_ && n > *max_)) {
      valueError(req, diags, describe(collectionWord(req.value.kind())), std::to_string(n));
    }
  }

 private:
  // The word is the subject of the sentence: "collection" for description(), or "list", "set" or
  // "map" for an error about a value.
  std::string describe(const std::string& word) const {
    if (min_ && max_) {
      return word + " must contain at least " + std::to_string(*min_) + " elements and at most " +
             std::to_string(*max_) + " elements";
    }
    if (min_) return word + " must contain at least " + std::to_string(*min_) + " elements";
    return word + " must contain at most " + std::to_string(max_.value_or(0)) + " elements";
  }

  std::optional<int64_t> min_;
  std::optional<int64_t> max_;
};

class UniqueValues final : public Validator {
 public:
  std::string description() const override { return "all values must be unique"; }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "UniqueValues", {TypeKind::List, TypeKind::Set})) return;
    const ValueList& elems = req.value.elements();
    // Compares each element with those after it, so a pair is looked at once. Two equal elements
    // give one diagnostic; three give three, for the pairs (0,1), (0,2) and (1,2).
    for (size_t i = 0; i < elems.size(); ++i) {
      // An unknown element may still turn out equal to another or different from it, so it takes
      // no part on either side of the comparison.
      if (elems[i].isUnknown()) continue;
      for (size_t j = i + 1; j < elems.size(); ++j) {
        if (elems[j].isUnknown() || !elems[j].equals(elems[i])) continue;
        diags.addAttributeError(req.path, "Duplicate List Value",
                                "This attribute contains duplicate values of: " + elems[j].render());
      }
    }
  }
};

// Runs the inner validators on the elements of a collection rather than on the collection itself.
// Each inner validator reports on its own, so one element can collect several diagnostics. Null
// entries in the list of validators are passed over.
class EachValue final : public Validator {
 public:
  explicit EachValue(std::vector<ValidatorRef> inner) : inner_(std::move(inner)) {}

  std::string description() const override {
    std::string out = "element value must satisfy all validations: ";
    for (size_t i = 0; i < inner_.size(); ++i) {
      if (i > 0) out += " + ";
      out += inner_[i] ? inner_[i]->description() : "";
    }
    return out;
  }
  std::string markdownDescription() const override {
    std::string out = "each element: ";
    for (size_t i = 0; i < inner_.size(); ++i) {
      if (i > 0) out += "; ";
      out += inner_[i] ? inner_[i]->markdownDescription() : "";
    }
    return out;
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    if (req.value.isNullOrUnknown()) return;
    if (wrongKind(req, diags, "ValueStringsAre", {TypeKind::List, TypeKind::Set, TypeKind::Map})) return;
    auto run = [&](const Path& p, const Value& e) {
      // The inner validator sees the element as its value and the element's path as its path, but
      // still the whole configuration. Path expressions inside it therefore resolve from the
      // element outwards.
      ValidatorRequest sub{req.ctx, p, e, req.config};
      for (const ValidatorRef& v : inner_) {
        if (v) v->validate(sub, diags);
      }
    };
    if (req.value.kind() == TypeKind::Map) {
      for (const auto& [k, e] : req.value.entries()) run(req.path.key(k), e);
      return;
    }
    int64_t i = 0;
    for (const Value& e : req.value.elements()) {
      // Set elements have no position and are addressed by their value; the running index is used
      // for lists.
      run(req.value.kind() == TypeKind::Set ? req.path.elem(e) : req.path.index(i), e);
      ++i;
    }
  }

 private:
  std::vector<ValidatorRef> inner_;
};

// ---------------------------------------------------------------- path expressions

struct ExprStep {
  // The kind decides which of the fields below counts. Index uses the number, Elem the value, and
  // the parent step and the three Any kinds use none. The Any kinds stand for every element of a
  // list, map or set.
  enum class Kind : uint8_t { Name, Parent, Index, Key, Elem, AnyIndex, AnyKey, AnyElem };
  Kind kind = Kind::Name;
  std::string name;  // Name, Key
  int64_t index = 0;
  // Filled by exprOfPath from a concrete path. The text syntax of parseExpr can only say "any
  // element" of a set, so a parsed expression leaves it null.
  std::shared_ptr<const Value> elem;
};

// A path pattern. With root set it starts at the top of the configuration, otherwise at the
// attribute being validated. It may still hold parent steps, which resolve removes before the
// steps are walked.
struct Expr {
  bool root = false;
  std::vector<ExprStep> steps;
};

// Writes an expression back as text for the diagnostics. Names and parent steps take a dot before
// them unless they come first, while bracketed steps attach directly. Parent steps are kept, so a
// merged expression can read "a.b.<.c".
std::string renderExpr(const Expr& e) {
  std::string out;
  for (size_t i = 0; i < e.steps.size(); ++i) {
    const ExprStep& s = e.steps[i];
    switch (s.kind) {
      case ExprStep::Kind::Name:
        if (i > 0) out.push_back('.');
        out += s.name;
        break;
      case ExprStep::Kind::Parent:
        if (i > 0) out.push_back('.');
        out.push_back('<');
        break;
      case ExprStep::Kind::Index:
        out += "[" + std::to_string(s.index) + "]";
        break;
      case ExprStep::Kind::Key:
        out += "[" + goQuote(s.name) + "]";
        break;
      case ExprStep::Kind::Elem:
        // Appending the element to an empty path borrows the path's own way of printing a set
        // element.
        out += s.elem ? Path{}.elem(*s.elem).toString() : std::string(" (an element)");
        break;
      case ExprStep::Kind::AnyIndex:
        out += "[*]";
        break;
      case ExprStep::Kind::AnyKey:
        out += "[\"*\"]";
        break;
      case ExprStep::Kind::AnyElem:
        out += "[Value(*)]";
        break;
    }
  }
  return out;
}

// The exact expression naming one attribute path.
Expr exprOfPath(const Path& p) {
  Expr e;
  // A path in the configuration counts from the top, so the expression is absolute, and so is
  // whatever merge appends to it.
  e.root = true;
  for (const PathStep& s : p.steps) {
    ExprStep x;
    switch (s.kind) {
      case PathStep::Kind::Attr:
        x.kind = ExprStep::Kind::Name;
        x.name = s.name;
        break;
      case PathStep::Kind::Index:
        x.kind = ExprStep::Kind::Index;
        x.index = s.index;
        break;
      case PathStep::Kind::Key:
        x.kind = ExprStep::Kind::Key;
        x.name = s.name;
        break;
      case PathStep::Kind::SetElem:
        x.kind = ExprStep::Kind::Elem;
        x.elem = s.elem;
        break;
    }
    e.steps.push_back(std::move(x));
  }
  return e;
}

// The ranges are spelled out so that the result does not depend on the locale.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Parses "other", "<.other", "a.b[0]", "m[\"k\"]", "l[*]", "m[\"*\"]",
// "s[Value(*)]"; a leading "/" makes the expression absolute. A relative
// expression starts at the attribute's parent.
std::optional<Expr> parseExpr(std::string_view text) {
  Expr e;
  size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    e.root = true;
    i = 1;
  } else {
    // The parent step drops the attribute itself, so that "other" means a sibling: seen from a.b
    // it becomes a.b.<.other, which resolves to a.other. A written "<" climbs one level further.
    e.steps.push_back(ExprStep{ExprStep::Kind::Parent, {}, 0, nullptr});
  }
  // True where a name or "<" has to follow, at the start and after a dot. That is how "a..b" is
  // refused: the second dot is read as a name and yields no characters.
  bool expectName = true;
  while (i < text.size()) {
    if (expectName) {
      if (text[i] == '<') {
        e.steps.push_back(ExprStep{ExprStep::Kind::Parent, {}, 0, nullptr});
        ++i;
      } else {
        size_t start = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        if (i == start) return std::nullopt;
        e.steps.push_back(ExprStep{ExprStep::Kind::Name, std::string(text.substr(start, i - start)), 0, nullptr});
      }
      expectName = false;
      continue;
    }
    if (text[i] == '.') {
      expectName = true;
      ++i;
      continue;
    }
    if (text[i] != '[') return std::nullopt;
    ++i;
    ExprStep s;
    // The position may already equal the text's length when the text ends in "[". substr allows
    // that and returns an empty view, and the later branches then refuse the text.
    if (text.substr(i, 2) == "*]") {
      s.kind = ExprStep::Kind::AnyIndex;
      i += 2;
    } else if (text.substr(i, 9) == "Value(*)]") {
      s.kind = ExprStep::Kind::AnyElem;
      i += 9;
    } else if (i < text.size() && text[i] == '"') {
      ++i;
      std::string key;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        // A backslash takes the next character as it is, so a key can hold a quote or a backslash.
        // Without this branch an escaped quote would end the key too early.
        if (c == '\\' && i < text.size()) {
          key.push_back(text[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          key.push_back(c);
        }
      }
      // After the closing quote a bracket must follow. A key that runs to the end of the text
      // without its quote fails here as well.
      if (!closed || i >= text.size() || text[i] != ']') return std::nullopt;
      ++i;
      if (key == "*") {
        s.kind = ExprStep::Kind::AnyKey;
      } else {
        s.kind = ExprStep::Kind::Key;
        s.name = std::move(key);
      }
    } else {
      size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      // At most 18 digits keep the number below 2^63, so std::stoll cannot throw for being out of
      // range. A minus sign is not a digit and is refused as an empty number.
      if (i == start || i - start > 18 || i >= text.size() || text[i] != ']') return std::nullopt;
      s.kind = ExprStep::Kind::Index;
      s.index = std::stoll(std::string(text.substr(start, i - start)));
      ++i;
    }
    e.steps.push_back(std::move(s));
  }
  if (expectName) return std::nullopt;  // empty text or a trailing "."
  return e;
}

// An absolute expression replaces the current path. A relative one is appended to it, parent steps
// included, which keeps the text readable for messages until resolve shortens it.
Expr merge(const Expr& current, const Expr& other) {
  if (other.root) return other;
  Expr out = current;
  out.steps.insert(out.steps.end(), other.steps.begin(), other.steps.end());
  return out;
}

// Removes parent steps together with the step before each; nullopt when a
// parent step would climb above the root.
std::optional<std::vector<ExprStep>> resolve(const Expr& e) {
  // The output works as a stack: a normal step is pushed and a parent step pops the last one. From
  // a.b.<.c the stack goes a, then a b, then a, and ends as a c. An index counts as a step of its
  // own, so the parent of l[0].x is l[0].
  std::vector<ExprStep> out;
  for (const ExprStep& s : e.steps) {
    if (s.kind == ExprStep::Kind::Parent) {
      if (out.empty()) return std::nullopt;
      out.pop_back();
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// True when the steps follow the shape of the type.
bool fitsType(TypeRef t, const std::vector<ExprStep>& steps) {
  for (const ExprStep& s : steps) {
    // The type is replaced by that of the child at each step, so a missing child type is caught
    // here before it is read.
    if (!t) return false;
    // A dynamic type does not tell its shape in advance, so the remaining steps are accepted
    // unchecked.
    if (t->kind == TypeKind::Dynamic) return true;
    switch (s.kind) {
      case ExprStep::Kind::Name: {
        const TypeRef* a = t->kind == TypeKind::Object ? t->attr(s.name) : nullptr;
        if (!a) return false;
        t = *a;
        break;
      }
      case ExprStep::Kind::Index:
      case ExprStep::Kind::AnyIndex:
        if (t->kind != TypeKind::List) return false;
        t = t->elem;
        break;
      case ExprStep::Kind::Key:
      case ExprStep::Kind::AnyKey:
        if (t->kind != TypeKind::Map) return false;
        t = t->elem;
        break;
      case ExprStep::Kind::Elem:
      case ExprStep::Kind::AnyElem:
        if (t->kind != TypeKind::Set) return false;
        t = t->elem;
        break;
      case ExprStep::Kind::Parent:
        // Steps are expected to come from resolve, which leaves no parent step; one that is still
        // there cannot be matched to a type.
        return false;
    }
  }
  return true;
}

// One place an expression reached. The value is borrowed from the configuration that was walked
// and must not be used after it is gone.
struct Match {
  Path path;
  const Value* value;
};

// Collects every value the steps reach. Walking into an unknown value sets
// `unknown`: what lies below cannot be judged yet.
void collect(const Value& v, const std::vector<ExprStep>& steps, size_t i, const Path& p, std::vector<Match>& out,
             bool& unknown) {
  // The end of the steps is tested before the value is, so a null or unknown value at the target
  // is still a match. The caller decides what such a value means.
  if (i == steps.size()) {
    out.push_back(Match{p, &v});
    return;
  }
  if (v.isUnknown()) {
    unknown = true;
    return;
  }
  // Nothing lies below a null container. It adds no match and does not set the flag, so the checks
  // see neither a set nor a missing attribute there.
  if (v.isNull()) return;
  const ExprStep& s = steps[i];
  switch (s.kind) {
    case ExprStep::Kind::Name:
      // The path grows along with the walk, so each match carries its exact place even when the
      // expression held wildcards. An attribute the object does not have adds nothing.
      if (const Value* a = v.attr(s.name)) collect(*a, steps, i + 1, p.attr(s.name), out, unknown);
      return;
    case ExprStep::Kind::Index:
    case ExprStep::Kind::AnyIndex: {
      const ValueList& es = v.elements();
      for (size_t k = 0; k < es.size(); ++k) {
        // The exact index and the wildcard share one loop. An index past the end passes over every
        // element and adds no match.
        if (s.kind == ExprStep::Kind::Index && static_cast<int64_t>(k) != s.index) continue;
        collect(es[k], steps, i + 1, p.index(static_cast<int64_t>(k)), out, unknown);
      }
      return;
    }
    case ExprStep::Kind::Key:
    case ExprStep::Kind::AnyKey:
      for (const auto& [k, e] : v.entries()) {
        if (s.kind == ExprStep::Kind::Key && k != s.name) continue;
        collect(e, steps, i + 1, p.key(k), out, unknown);
      }
      return;
    case ExprStep::Kind::Elem:
    case ExprStep::Kind::AnyElem:
      for (const Value& e : v.elements()) {
        // An exact element is found by equality, since a set offers no position to look it up by.
        if (s.kind == ExprStep::Kind::Elem && (!s.elem || !e.equals(*s.elem))) continue;
        collect(e, steps, i + 1, p.elem(e), out, unknown);
      }
      return;
    case ExprStep::Kind::Parent:
      return;
  }
}

// Selects the rule a Combination applies. The class switches on it for its name, its two
// descriptions, the early exit and the check itself, so a new value needs a case in each.
enum class Combo : uint8_t { ConflictsWith, AlsoRequires, AtLeastOneOf, ExactlyOneOf };

// Checks an attribute against others named by path expressions. The texts are parsed once on
// construction. On validation each is joined to the attribute's own path, resolved, checked
// against the type of the configuration and walked, and only when every value found is known does
// the rule itself run.
class Combination final : public Validator {
 public:
  Combination(Combo kind, std::vector<std::string> others) : kind_(kind), texts_(std::move(others)) {
    for (const std::string& t : texts_) {
      std::optional<Expr> e = parseExpr(t);
      if (!e) {
        // The constructor has no way to report a problem, so the text is stored and validate turns
        // it into a diagnostic. Such a text has no entry in exprs_, which can then be shorter than
        // texts_.
        bad_ = t;
        continue;
      }
      exprs_.push_back(std::move(*e));
    }
  }

  std::string description() const override {
    std::string list = "[";
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (i > 0) list += ",";
      list += texts_[i];
    }
    list += "]";
    switch (kind_) {
      case Combo::ConflictsWith: return "Ensure that if an attribute is set, these are not set: " + list;
      case Combo::AlsoRequires: return "Ensure that if an attribute is set, also these are set: " + list;
      case Combo::AtLeastOneOf: return "Ensure that at least one attribute from this collection is set: " + list;
      case Combo::ExactlyOneOf:
        return "Ensure that one and only one attribute from this collection is set: " + list;
    }
    return {};
  }
  // Without the attribute's name there is nothing to recognise it by, so an absolute path to the
  // attribute itself stays in the list.
  std::string markdownDescription() const override { return markdownDescriptionOf(""); }
  std::string markdownDescriptionOf(const std::string& self) const override {
    // An absolute path ("/password_protection.password") is shown without its
    // root; the attribute itself ("password") is left out of its own list.
    std::vector<std::string> named;
    for (const std::string& t : texts_) {
      const bool absolute = !t.empty() && t[0] == '/';
      const std::string shown = absolute ? t.substr(1) : t;
      // For "password" the path "password_protection.password" ends in ".password" and is left
      // out, while "old_password" is kept because the dot is part of the comparison. The size test
      // comes first, since the subtraction would wrap around for a shorter text.
      const bool isSelf = shown == self || (absolute && !self.empty() && shown.size() > self.size() &&
                                            shown.compare(shown.size() - self.size() - 1, std::string::npos,
                                                          "." + self) == 0);
      if (!isSelf) named.push_back(shown);
    }
    const std::string others = codeList(named);
    // Counted after the attribute itself was left out, so a list of two that includes it gets the
    // wording for one other attribute.
    const bool one = named.size() == 1;
    switch (kind_) {
      case Combo::ConflictsWith: return "conflicts with " + others;
      case Combo::AlsoRequires: return "requires " + others + " to be set as well";
      case Combo::AtLeastOneOf:
        return one ? "this attribute or " + others + " must be set"
                   : "this attribute or at least one of " + others + " must be set";
      case Combo::ExactlyOneOf:
        return one ? "exactly one of this attribute and " + others + " must be set"
                   : "exactly one of this attribute, " + others + " must be set";
    }
    return {};
  }

  void validate(const ValidatorRequest& req, Diagnostics& diags) const override {
    // A rule with an expression missing could give a wrong verdict, so none of the others is
    // checked either.
    if (bad_) {
      usageError(req, diags, name(), "invalid path expression " + goQuote(*bad_));
      return;
    }
    const Value& self = req.value;
    switch (kind_) {
      case Combo::ConflictsWith:
      case Combo::AlsoRequires:
        // These two rules speak about an attribute that is set. A null one is exempt, and for an
        // unknown one it is not yet clear whether the rule applies.
        if (self.isNullOrUnknown()) return;
        break;
      case Combo::AtLeastOneOf:
        // A value that is not null meets this rule by itself, so the others need not be looked at.
        if (!self.isNull()) return;
        break;
      case Combo::ExactlyOneOf:
        // A null value goes on, because the others must then supply the one that is set.
        if (self.isUnknown()) return;
        break;
    }

    // Example: at variables["A"].target the text "comment" merges to
    // variables["A"].target.<.comment and resolves to variables["A"].comment, so each map entry is
    // compared with its own siblings.
    const Expr current = exprOfPath(req.path);
    std::vector<Expr> merged;
    merged.reserve(exprs_.size() + 1);
    for (const Expr& e : exprs_) merged.push_back(merge(current, e));

    // Every matched path with its value, before any diagnostic is written,
    // so that an unknown anywhere stops the check silently.
    std::vector<Match> matches;
    for (const Expr& e : merged) {
      std::optional<std::vector<ExprStep>> steps = resolve(e);
      // Fails when the expression climbs above the root or names something the schema does not
      // have. That is a mistake in the provider, so the error is not tied to the user's attribute
      // and the check ends.
      if (!steps || !fitsType(req.config.type(), *steps)) {
        diags.addError("Invalid Path Expression for Schema",
                       "The Terraform Provider unexpectedly provided a path expression that does not match the "
                       "current schema. This can happen if the path expression does not correctly follow the "
                       "schema in structure or types. Please report this to the provider developers.\n\n"
                       "Path Expression: " +
                           renderExpr(e));
        return;
      }
      bool unknown = false;
      collect(req.config, *steps, 0, Path{}, matches, unknown);
      if (unknown) return;
    }
    // collect sets its flag for unknown containers on the way. A target that is itself unknown
    // arrives as an ordinary match and is caught here.
    for (const Match& m : matches) {
      if (m.value->isUnknown()) return;
    }

    const std::string self_ = req.path.toString();
    switch (kind_) {
      case Combo::ConflictsWith:
        for (const Match& m : matches) {
          // A wildcard or an absolute path can reach the validated attribute too, and it does not
          // conflict with itself. Each other attribute that is set gets its own diagnostic.
          if (m.path == req.path || m.value->isNull()) continue;
          comboError(req, diags,
                     "Attribute " + goQuote(m.path.toString()) + " cannot be specified when " + goQuote(self_) +
                         " is specified");
        }
        return;
      case Combo::AlsoRequires:
        for (const Match& m : matches) {
          // The reverse of the test above: here a null match is the offence, again with one
          // diagnostic for each.
          if (m.path == req.path || !m.value->isNull()) continue;
          comboError(req, diags,
                     "Attribute " + goQuote(m.path.toString()) + " must be specified when " + goQuote(self_) +
                         " is specified");
        }
        return;
      case Combo::AtLeastOneOf: {
        for (const Match& m : matches) {
          if (!m.value->isNull()) return;
        }
        // The short sibling message is tried first. It returns false when an expression reaches
        // further than a sibling, and the general message with full expressions follows.
        if (siblingError(req, diags, "set ")) return;
        std::vector<std::string> listed;
        for (const Expr& e : merged) appendUnique(listed, renderExpr(e));
        appendUnique(listed, renderExpr(current));
        comboError(req, diags, "At least one attribute out of " + joinList(listed) + " must be specified");
        return;
      }
      case Combo::ExactlyOneOf: {
        // The attribute counts itself here, and its own path is skipped below so that a list
        // naming it does not count it twice. Itself plus one other set makes 2, an error; null
        // with one other set makes 1, which passes without a message.
        int count = self.isNull() ? 0 : 1;
        for (const Match& m : matches) {
          if (m.path == req.path) continue;
          if (!m.value->isNull()) ++count;
        }
        // The count is tested first, since siblingError writes a diagnostic as soon as the names
        // allow it.
        if (count == 0 && siblingError(req, diags, "set one of ")) return;
        if (count > 1 && siblingError(req, diags, "set only one of ")) return;
        std::vector<std::string> listed;
        for (const Expr& e : merged) appendUnique(listed, renderExpr(e));
        if (count == 0) {
          comboError(req, diags, "No attribute specified when one (and only one) of " + joinList(listed) +
                                     " is required");
        } else if (count > 1) {
          comboError(req, diags, std::to_string(count) + " attributes specified when one (and only one) of " +
                                     joinList(listed) + " is required");
        }
        return;
      }
    }
  }

 private:
  std::string name() const {
    switch (kind_) {
      case Combo::ConflictsWith: return "ConflictsWith";
      case Combo::AlsoRequires: return "AlsoRequires";
      case Combo::AtLeastOneOf: return "AtLeastOneOf";
      case Combo::ExactlyOneOf: return "ExactlyOneOf";
    }
    return {};
  }

  // Keeps the order of the first appearance, which the lists in the messages rely on. Two
  // expressions for the same attribute are merged only if their text is the same.
  static void appendUnique(std::vector<std::string>& xs, std::string s) {
    for (const std::string& x : xs) {
      if (x == s) return;
    }
    xs.push_back(std::move(s));
  }

  static std::string joinList(const std::vector<std::string>& xs) {
    std::string out = "[";
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += xs[i];
    }
    out.push_back(']');
    return out;
  }

  // The attributes named, when every expression names a sibling of the
  // validated attribute: the validated one first, then the others as written.
  std::optional<std::vector<std::string>> siblingNames(const Path& self) const {
    // Only a path that ends in an attribute name has siblings to name. A list, map or set element
    // validated through EachValue has none.
    if (self.empty() || self.steps.back().kind != PathStep::Kind::Attr) return std::nullopt;
    std::vector<std::string> names{self.steps.back().name};
    for (const Expr& e : exprs_) {
      // A relative expression starts at the parent: one parent step and a name.
      if (e.root || e.steps.size() != 2 || e.steps[0].kind != ExprStep::Kind::Parent ||
          e.steps[1].kind != ExprStep::Kind::Name)
        return std::nullopt;
      // The validated attribute already stands first in the list, so an expression that names it
      // again adds nothing.
      appendUnique(names, e.steps[1].name);
    }
    return names;
  }

  // Reports a missing or surplus sibling in the words a user reads, at the
  // element that holds the siblings ("variables (key "A"): set target or
  // custom_environment_ids"), once however many of the siblings carry the
  // validator. False when the expressions are not all siblings.
  bool siblingError(const ValidatorRequest& req, Diagnostics& diags, const std::string& verb) const {
    std::optional<std::vector<std::string>> names = siblingNames(req.path);
    if (!names) return false;
    const Path where = req.path.parent();
    // At the top level the parent path is empty and the message starts with the verb, without a
    // place in front.
    std::string detail = where.empty() ? std::string() : where.toString() + ": ";
    detail += verb;
    for (size_t i = 0; i < names->size(); ++i) {
      // Joins the names as prose: three of them read "a, b or c", two read "a or b".
      if (i > 0) detail += i + 1 == names->size() ? " or " : ", ";
      detail += (*names)[i];
    }
    // The message starts with whichever attribute is being validated, so its order differs between
    // siblings. Sorting a copy gives the same problem text from each of them, for example:
    // ExactlyOneOf set one of .variables["A"]|comment|target.
    std::vector<std::string> sorted = *names;
    std::sort(sorted.begin(), sorted.end());
    std::string problem = name() + " " + verb + pathKey(where);
    for (const std::string& n : sorted) problem += "|" + n;
    Diagnostic d{Severity::Error, "Invalid Attribute Combination", detail, req.path, problem};
    diags.add(std::move(d));
    return true;
  }

  // A path with its set elements in full: tells elements apart that the
  // user's text names alike. Never shown.
  static std::string pathKey(const Path& p) {
    std::string out;
    for (const PathStep& s : p.steps) {
      switch (s.kind) {
        case PathStep::Kind::Attr: out += "." + s.name; break;
        case PathStep::Kind::Index: out += "[" + std::to_string(s.index) + "]"; break;
        case PathStep::Kind::Key: out += "[" + goQuote(s.name) + "]"; break;
        // Rendering the whole element is what separates two set elements here; a step without an
        // element adds empty brackets.
        case PathStep::Kind::SetElem: out += "[" + (s.elem ? s.elem->render() : std::string()) + "]"; break;
      }
    }
    return out;
  }

  static void comboError(const ValidatorRequest& req, Diagnostics& diags, const std::string& detail) {
    diags.addAttributeError(req.path, "Invalid Attribute Combination", detail);
  }

  Combo kind_;
  // The expressions as written, used by the descriptions. The checks work on the parsed form
  // below.
  std::vector<std::string> texts_;
  std::vector<Expr> exprs_;
  // The last text that failed to parse; empty when every expression is usable.
  std::optional<std::string> bad_;
};

}  // namespace

namespace validate {

// A plain number fills the optional bound and nullopt leaves the side open, here as in the integer
// and size factories below. Bounds that contradict each other are accepted at this point and
// reported by validate.
ValidatorRef lengthBetween(int64_t min, int64_t max) { return std::make_shared<StringLength>(min, max); }
ValidatorRef lengthAtLeast(int64_t min) { return std::make_shared<StringLength>(min, std::nullopt); }
ValidatorRef lengthAtMost(int64_t max) { return std::make_shared<StringLength>(std::nullopt, max); }

// The message replaces the default text in errors when it is not empty. The generated
// documentation describes the pattern either way.
ValidatorRef regexMatches(const std::string& pattern, std::string message) {
  return std::make_shared<RegexMatches>(pattern, std::move(message));
}

// The flag tells the shared class whether a hit is wanted or refused: false for an allow list,
// true for a deny list.
ValidatorRef oneOf(std::vector<std::string> values) { return std::make_shared<StringOneOf>(std::move(values), false); }
ValidatorRef noneOf(std::vector<std::string> values) { return std::make_shared<StringOneOf>(std::move(values), true); }

ValidatorRef int64Between(int64_t min, int64_t max) { return std::make_shared<Int64Range>(min, max); }
ValidatorRef int64AtLeast(int64_t min) { return std::make_shared<Int64Range>(min, std::nullopt); }
ValidatorRef int64AtMost(int64_t max) { return std::make_shared<Int64Range>(std::nullopt, max); }
ValidatorRef int64OneOf(std::vector<int64_t> values) { return std::make_shared<Int64OneOf>(std::move(values)); }
ValidatorRef float64Between(double min, double max) { return std::make_shared<Float64Between>(min, max); }

ValidatorRef sizeAtLeast(int64_t n) { return std::make_shared<Size>(n, std::nullopt); }
ValidatorRef sizeAtMost(int64_t n) { return std::make_shared<Size>(std::nullopt, n); }
ValidatorRef sizeBetween(int64_t min, int64_t max) { return std::make_shared<Size>(min, max); }
ValidatorRef uniqueValues() { return std::make_shared<UniqueValues>(); }
// The inner validators are shared pointers and may themselves come from eachValue, which then
// checks collections nested in collections.
ValidatorRef eachValue(std::vector<ValidatorRef> inner) { return std::make_shared<EachValue>(std::move(inner)); }

// The texts follow the syntax of parseExpr: a bare name is a sibling, and a leading slash starts
// at the top of the configuration. This holds for the next three factories too.
ValidatorRef conflictsWith(std::vector<std::string> others) {
  return std::make_shared<Combination>(Combo::ConflictsWith, std::move(others));
}
ValidatorRef alsoRequires(std::vector<std::string> others) {
  return std::make_shared<Combination>(Combo::AlsoRequires, std::move(others));
}
ValidatorRef atLeastOneOf(std::vector<std::string> others) {
  return std::make_shared<Combination>(Combo::AtLeastOneOf, std::move(others));
}
ValidatorRef exactlyOneOf(std::vector<std::string> others) {
  return std::make_shared<Combination>(Combo::ExactlyOneOf, std::move(others));
}

}  // namespace validate

}  // namespace host
