#include "korvex/security/firewall_config.h"

#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

using runtime::Error;
using runtime::Result;

// Where this file reads a block or a list that may be null or unknown through
// get(), it reads T{}: an absent block has no rules, an absent list no
// elements.

const std::vector<CRSRule::Family>& CRSRule::families() {
  static const std::vector<Family> f = {
      {"xss", &CRSRule::XSS}, {"sqli", &CRSRule::SQLI}, {"lfi", &CRSRule::LFI}, {"rfi", &CRSRule::RFI},
      {"rce", &CRSRule::RCE}, {"sd", &CRSRule::SD},     {"ma", &CRSRule::MA},   {"php", &CRSRule::PHP},
      {"gen", &CRSRule::GEN}, {"java", &CRSRule::JAVA},
  };
  return f;
}

namespace {

const std::vector<std::string> kConditionTypes = {
    "host", "path", "method", "header", "query", "cookie", "target_path", "ip_address", "region", "protocol",
    "scheme", "environment", "user_agent", "geo_continent", "geo_country", "geo_country_region", "geo_city",
    "geo_as_number", "ja4_digest", "ja3_digest",
};
const std::vector<std::string> kOperators = {"re", "eq", "neq", "ex", "nex", "inc", "ninc",
                                             "pre", "suf", "sub", "gt", "gte", "lt", "lte"};
const std::vector<std::string> kRuleActions = {"bypass", "log", "challenge", "deny", "rate_limit", "redirect"};
const std::vector<std::string> kRateLimitActions = {"bypass", "log", "challenge", "deny", "rate_limit"};
const std::vector<std::string> kIPRuleActions = {"bypass", "log", "challenge", "deny"};

constexpr const char* kMissing = "Missing Attribute Configuration";
constexpr const char* kCombination = "Invalid Attribute Combination";

bool takesList(const std::string& op) { return op == "inc" || op == "ninc"; }

// What is wrong with a condition's `values` for its operator, or nullptr: an
// operator that takes a list ("inc", "ninc") needs them, any other refuses them.
const char* valuesFault(const FirewallCondition& k) {
  if (takesList(k.Op.get())) return k.Values.isNull() ? "operator requires list values" : nullptr;
  return k.Values.isNull() ? nullptr : "operator does not allow values";
}

std::string conditionPlace(const std::string& rule, size_t g, size_t c) {
  return fmt::format("rule {} conditionGroup.{}.condition.{}", rule, g, c);
}

// An answered value as the model: null where the reference has null and the
// platform answers what null stands for (by default T{}: "" text, false).
template <class T>
host::Tri<T> keptNull(const T& answered, const host::Tri<T>& ref, const T& nullMeans = T{}) {
  if (ref.isNull() && answered == nullMeans) return host::Tri<T>();
  return answered;
}

// Each element converted (given its index) by a conversion that returns a
// Result, or the first conversion's error.
template <class In, class Convert>
auto convertEach(const std::vector<In>& in, Convert&& convert) {
  using Out = std::decay_t<decltype(*convert(in.front(), size_t{0}))>;
  std::vector<Out> out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    Result<Out> e = convert(in[i], i);
    if (!e.ok()) return Result<std::vector<Out>>(e.error());
    out.push_back(std::move(e.value()));
  }
  return Result<std::vector<Out>>(std::move(out));
}

const std::vector<FirewallCondition>& conditionsOf(const FirewallConditionGroup& g) { return g.Conditions.get(); }
const std::vector<client::FirewallCondition>& conditionsOf(const client::FirewallConditionGroup& g) {
  return g.Conditions;
}

// A rule's condition groups, either way, converted condition by condition
// (each given its group's index and its own), or the first error.
template <class OutGroup, class InGroup, class Convert>
Result<std::vector<OutGroup>> convertGroups(const std::vector<InGroup>& groups, Convert&& convert) {
  return convertEach(groups, [&](const InGroup& group, size_t g) -> Result<OutGroup> {
    auto conds = convertEach(conditionsOf(group), [&](const auto& k, size_t c) { return convert(k, g, c); });
    if (!conds.ok()) return conds.error();
    return OutGroup{std::move(conds.value())};
  });
}

// ---------------------------------------------------------------- model -> platform

client::FirewallMitigate mitigateToClient(const FirewallMitigate& a) {
  client::FirewallMitigate m;
  m.Action = a.Action.get();
  if (a.RateLimit.isKnown()) {
    const FirewallRateLimit& rl = a.RateLimit.get();
    m.RateLimit =
        client::FirewallRateLimit{rl.Algo.get(), rl.Window.get(), rl.Limit.get(), rl.Keys.get(), rl.Action.get()};
  }
  if (a.Redirect.isKnown())
    m.Redirect = client::FirewallRedirect{a.Redirect->Location.get(), a.Redirect->Permanent.get()};
  m.ActionDuration = a.ActionDuration.get();
  return m;
}

client::FirewallCondition conditionToClient(const FirewallCondition& k) {
  client::json value = takesList(k.Op.get()) ? client::json(k.Values.get()) : client::json(k.Value.get());
  return {k.Type.get(), k.Op.get(), k.Neg.get(), k.Key.get(), std::move(value)};
}

Result<client::FirewallRule> ruleToClient(const FirewallRule& r) {
  auto groups = convertGroups<client::FirewallConditionGroup>(
      r.ConditionGroup.get(),
      [&](const FirewallCondition& k, size_t g, size_t c) -> Result<client::FirewallCondition> {
        if (const char* fault = valuesFault(k)) return Error::make(conditionPlace(r.Name.get(), g, c) + ", " + fault);
        return conditionToClient(k);
      });
  if (!groups.ok()) return groups.error();
  return client::FirewallRule{r.ID.get(), r.Name.get(), r.Description.get(), r.Active.valueOr(true),
                              std::move(groups.value()), client::FirewallAction{mitigateToClient(r.Action.get())}};
}

// ---------------------------------------------------------------- platform -> model

Result<FirewallCondition> fromCondition(const client::FirewallCondition& k, const FirewallCondition& ref) {
  FirewallCondition c;
  c.Type = k.Type;
  c.Op = k.Op;
  c.Neg = keptNull(k.Neg, ref.Neg);
  c.Key = keptNull(k.Key, ref.Key);
  if (takesList(k.Op)) {
    if (!k.Value.is_array()) return Error::make("condition value is not a list");
    std::vector<std::string> values;
    values.reserve(k.Value.size());
    for (const auto& e : k.Value) {
      if (!e.is_string())
        return Error::make("error converting values: a list element is " + client::jsonTypeName(e) +
                           ", not a string");
      values.push_back(e.get<std::string>());
    }
    c.Values = std::move(values);
  } else {
    // An operator without a value ("ex", "nex") may come back with "" or none.
    if (!k.Value.is_string() && !k.Value.is_null())
      return Error::make("condition value is not a string but " + client::jsonTypeName(k.Value));
    c.Value = keptNull(k.Value.is_string() ? k.Value.get<std::string>() : std::string(), ref.Value);
  }
  return c;
}

FirewallMitigate fromMitigate(const client::FirewallMitigate& m, const FirewallMitigate& ref) {
  FirewallMitigate out;
  out.Action = m.Action;
  if (const auto& rl = m.RateLimit)
    out.RateLimit = FirewallRateLimit{rl->Algo, rl->Window, rl->Limit, rl->Keys, rl->Action};
  if (m.Redirect) out.Redirect = FirewallRedirect{m.Redirect->Location, m.Redirect->Permanent};
  out.ActionDuration = keptNull(m.ActionDuration, ref.ActionDuration);
  return out;
}

// The element at `i`, or a null one past the end.
template <class T>
const T& elementOr(const std::vector<T>& list, size_t i) {
  static const T kNull;
  return i < list.size() ? list[i] : kNull;
}

Result<FirewallRule> fromFirewallRule(const client::FirewallRule& a, const FirewallRule& ref) {
  auto groups = convertGroups<FirewallConditionGroup>(
      a.ConditionGroup, [&](const client::FirewallCondition& k, size_t g, size_t c) {
        return fromCondition(k, elementOr(elementOr(ref.ConditionGroup.get(), g).Conditions.get(), c));
      });
  if (!groups.ok()) return groups.error();
  // A null `active` stands for true.
  return FirewallRule{a.ID, a.Name, keptNull(a.Description, ref.Description), keptNull(a.Active, ref.Active, true),
                      std::move(groups.value()), fromMitigate(a.Action.Mitigate, ref.Action.get())};
}

Result<FirewallIPRule> fromIPRule(const client::FirewallIPRule& a, const FirewallIPRule& ref) {
  return FirewallIPRule{a.ID, a.Hostname, a.IP, keptNull(a.Notes, ref.Notes), a.Action};
}

// The reference element for the platform's element `i` with this ID: the one
// of the same ID, else the one at the same place unless that one is known to
// be another element, else a null one.
template <class T>
const T& referenceFor(const std::vector<T>& refs, size_t i, const std::string& id) {
  if (!id.empty()) {
    for (const T& r : refs)
      if (r.ID.isKnown() && r.ID.get() == id) return r;
  }
  if (i < refs.size() && !refs[i].ID.isKnown()) return refs[i];
  static const T kNull;
  return kNull;
}

// A "rules" or "ip_rules" block as answered, each rule converted against its
// reference. No rules answered keep the block only where the reference
// declares it (empty).
template <class Rule, class Api, class Convert>
Result<host::Tri<RuleBlock<Rule>>> fromRuleBlock(const std::vector<Api>& api, const host::Tri<RuleBlock<Rule>>& ref,
                                                 Convert&& convert) {
  if (api.empty() && !ref.isKnown()) return host::Tri<RuleBlock<Rule>>();
  auto rules =
      convertEach(api, [&](const Api& a, size_t i) { return convert(a, referenceFor(ref->Rules.get(), i, a.ID)); });
  if (!rules.ok()) return rules.error();
  return host::Tri<RuleBlock<Rule>>(RuleBlock<Rule>{std::move(rules.value())});
}

// The core rule set families as answered. A family left out of the
// configuration that the platform holds at its default (inactive, logging)
// stays out; a null `active` stands for true, an inactive family shows as
// false.
CRSRule fromCRS(const std::map<std::string, client::CoreRuleSet>& crs, const CRSRule& ref) {
  CRSRule out;
  for (const auto& f : CRSRule::families()) {
    auto it = crs.find(f.key);
    const client::CoreRuleSet answered = it != crs.end() ? it->second : client::CoreRuleSet{};
    const host::Tri<CRSRuleConfig>& family = ref.*f.member;
    if (family.isNull() && !answered.Active && (answered.Action == "log" || answered.Action.empty())) continue;
    out.*f.member = CRSRuleConfig{keptNull(answered.Active, family->Active, true), answered.Action};
  }
  return out;
}

}  // namespace

Result<client::FirewallConfig> toClient(const FirewallConfig& m) {
  client::FirewallConfig out;
  out.ProjectID = m.ProjectID.get();
  out.TeamID = m.TeamID.get();
  out.Enabled = m.Enabled.valueOr(true);
  if (m.ManagedRulesets->OWASP.isKnown()) {
    const CRSRule& owasp = m.ManagedRulesets->OWASP.get();
    out.ManagedRulesets["owasp"] = client::ManagedRule{true};
    for (const auto& f : CRSRule::families()) {
      const host::Tri<CRSRuleConfig>& family = owasp.*f.member;
      if (family.isKnown())
        out.CRS[f.key] = client::CoreRuleSet{family->Active.valueOr(true), family->Action.get()};
    }
  }
  auto rules = convertEach(m.Rules->Rules.get(), [](const FirewallRule& r, size_t) { return ruleToClient(r); });
  if (!rules.ok()) return rules.error();
  out.Rules = std::move(rules.value());
  for (const FirewallIPRule& r : m.IPRules->Rules.get())
    out.IPRules.push_back(
        client::FirewallIPRule{r.ID.get(), r.Hostname.get(), r.IP.get(), r.Notes.get(), r.Action.get()});
  return out;
}

Result<FirewallConfig> fromClient(const client::FirewallConfig& api, const FirewallConfig& ref) {
  FirewallConfig m;
  m.ProjectID = ref.ProjectID;
  m.TeamID = api.TeamID;
  m.Enabled = api.Enabled;
  auto rules = fromRuleBlock(api.Rules, ref.Rules, fromFirewallRule);
  if (!rules.ok()) return rules.error();
  m.Rules = std::move(rules.value());
  m.IPRules = fromRuleBlock(api.IPRules, ref.IPRules, fromIPRule).value();  // an IP rule always converts

  // The owasp block stands for the managed rule set being on.
  auto owasp = api.ManagedRulesets.find("owasp");
  const bool owaspActive = owasp != api.ManagedRulesets.end() && owasp->second.Active;
  if (owaspActive || ref.ManagedRulesets.isKnown()) {
    FirewallManagedRulesets mr;
    if (owaspActive) mr.OWASP = fromCRS(api.CRS, ref.ManagedRulesets->OWASP.get());
    m.ManagedRulesets = std::move(mr);
  }
  return m;
}

void checkFirewallRules(const FirewallConfig& cfg, host::Diagnostics& diags) {
  const auto& rules = cfg.Rules->Rules.get();
  const host::Path base = host::Path{}.attr("rules").attr("rule");
  for (size_t i = 0; i < rules.size(); ++i) {
    const FirewallRule& r = rules[i];
    const host::Path at = base.index(static_cast<int64_t>(i));
    const std::string name = r.Name.isKnown() ? r.Name.get() : fmt::format("{}", i);
    const FirewallMitigate& a = r.Action.get();
    if (a.Action.isKnown()) {
      const std::string& action = a.Action.get();
      // Each of these settings belongs to the action of its name.
      for (const auto& [settings, state] : {std::pair{"rate_limit", a.RateLimit.state()},
                                            std::pair{"redirect", a.Redirect.state()}}) {
        if (state == host::Value::State::Unknown) continue;
        const bool set = state == host::Value::State::Known;
        const host::Path ap = at.attr("action").attr(settings);
        if (action == settings && !set)
          diags.addAttributeError(ap, kMissing,
                                  fmt::format("rule {}: the action \"{}\" needs {} settings", name, action, settings));
        else if (action != settings && set)
          diags.addAttributeError(ap, kCombination,
                                  fmt::format("rule {0}: {1} settings apply only to the action \"{1}\", not \"{2}\"",
                                              name, settings, action));
      }
    }
    const auto& groups = r.ConditionGroup.get();
    for (size_t g = 0; g < groups.size(); ++g) {
      const auto& conds = groups[g].Conditions.get();
      for (size_t c = 0; c < conds.size(); ++c) {
        const FirewallCondition& k = conds[c];
        const char* fault = (k.Op.isKnown() && !k.Values.isUnknown()) ? valuesFault(k) : nullptr;
        if (!fault) continue;
        const host::Path vp = at.attr("condition_group")
                                  .index(static_cast<int64_t>(g))
                                  .attr("conditions")
                                  .index(static_cast<int64_t>(c))
                                  .attr("values");
        diags.addAttributeError(vp, takesList(k.Op.get()) ? kMissing : kCombination,
                                conditionPlace(name, g, c) + ", " + fault);
      }
    }
  }
}

namespace {

// Whether two known objects agree on every attribute but "id".
bool equalBesidesID(const host::Value& a, const host::Value& b) {
  if (!a.isKnown() || !b.isKnown() || a.entries().size() != b.entries().size()) return false;
  for (const auto& [name, v] : a.entries()) {
    if (name == "id") continue;
    const host::Value* w = b.attr(name);
    if (!w || !v.equals(*w)) return false;
  }
  return true;
}

// Whether two known objects name the same rule: a custom rule by its name,
// an IP rule by its host and address.
bool sameRule(const host::Value& a, const host::Value& b) {
  const std::vector<const char*> custom = {"name"}, ip = {"hostname", "ip"};
  const std::vector<const char*>& keys = a.attr("name") ? custom : ip;
  for (const char* k : keys) {
    const host::Value* v = a.attr(k);
    const host::Value* w = b.attr(k);
    if (!v || !w || !v->isKnown() || !v->equals(*w)) return false;
  }
  return true;
}

// The list of a "rules"/"ip_rules" block's "rule" elements, with IDs taken
// from equal prior elements, then from prior elements of the same rule
// (an edited rule keeps its ID; the platform updates it in place).
host::Value keepIDs(const host::Value& planned, const host::Value* prior) {
  if (!planned.isKnown() || planned.kind() != host::TypeKind::List) return planned;
  static const host::ValueList kNone;
  const host::ValueList& priorElems = prior ? prior->elements() : kNone;
  const size_t n = priorElems.size();
  std::vector<bool> used(n, false);
  const host::ValueList& elems = planned.elements();
  // The ID of the prior element each planned one matched.
  std::vector<const host::Value*> ids(elems.size(), nullptr);
  // Unchanged rules first, so that an edited one never takes the ID of a
  // rule that is still there unchanged; then edited ones by their name.
  for (bool (*match)(const host::Value&, const host::Value&) : {&equalBesidesID, &sameRule}) {
    for (size_t i = 0; i < elems.size(); ++i) {
      if (ids[i] || !elems[i].attr("id")) continue;
      // The element at the same place first: in most updates nothing moved.
      for (size_t k = 0; k < n; ++k) {
        const size_t j = (i + k) % n;
        if (used[j] || !match(priorElems[j], elems[i])) continue;
        used[j] = true;
        ids[i] = priorElems[j].attr("id");
        break;
      }
    }
  }
  host::ValueList out;
  out.reserve(elems.size());
  for (size_t i = 0; i < elems.size(); ++i) {
    const host::Value* id = elems[i].attr("id");
    if (!id) {
      out.push_back(elems[i]);
      continue;
    }
    const host::Value newID = ids[i] ? *ids[i] : host::Value::unknown(id->type());
    out.push_back(id->equals(newID) ? elems[i] : elems[i].withAttr("id", newID));
  }
  return host::Value::list(planned.type()->elem, std::move(out));
}

}  // namespace

host::Value keepUnchangedRuleIDs(const host::Value& plan, const host::Value& prior) {
  if (!plan.isKnown() || !prior.isKnown()) return plan;
  // Built in one pass: the rule lists are copied once, the rest as it is.
  host::ValueMap attrs;
  for (const auto& [name, v] : plan.entries()) {
    const host::Value* rules = (name == "rules" || name == "ip_rules") ? v.attr("rule") : nullptr;
    if (!rules) {
      attrs.emplace(name, v);
      continue;
    }
    const host::Value* priorRules = host::walk(prior, host::Path{}.attr(name).attr("rule"));
    host::ValueMap block;
    for (const auto& [inner, w] : v.entries())
      block.emplace(inner, inner == "rule" ? keepIDs(*rules, priorRules) : w);
    attrs.emplace(name, host::Value::object(v.type(), std::move(block)));
  }
  return host::Value::object(plan.type(), std::move(attrs));
}

const host::Schema& firewallConfigSchema() {
  using host::Nesting;
  static const host::Schema s = [] {
    const std::vector<host::Attribute> family = {
        attr::boolean("active", Mode::Optional)
            .describe("Whether the family is on; unset means on.")
            .bind(&CRSRuleConfig::Active),
        attr::string("action", Mode::Required)
            .describe("What the family does on a match: \"deny\" or \"log\" "
                      "(which only records the match).")
            .bind(&CRSRuleConfig::Action),
    };
    std::vector<host::Attribute> families;
    for (const auto& f : CRSRule::families()) {
      families.push_back(attr::single(f.key, family, Mode::Optional)
                             .describe(std::string("The core rule set family \"") + f.key + "\".")
                             .bind(f.member));
    }
    host::NestedBlock owasp = host::BlockBuilder("owasp", Nesting::Single, families)
                                  .describe("The OWASP core rule set: its presence turns it on.")
                                  .bind(&FirewallManagedRulesets::OWASP);
    host::NestedBlock managed = host::BlockBuilder("managed_rulesets", Nesting::Single, {}, {owasp})
                                    .describe("Managed rule sets of the firewall.")
                                    .bind(&FirewallConfig::ManagedRulesets);

    std::vector<host::Attribute> condition = {
        attr::string("type", Mode::Required)
            .describe("What part of the request to test.")
            .validate(validate::oneOf(kConditionTypes))
            .bind(&FirewallCondition::Type),
        attr::string("op", Mode::Required)
            .describe("How to compare.")
            .validate(validate::oneOf(kOperators))
            .bind(&FirewallCondition::Op),
        attr::boolean("neg", Mode::Optional).describe("Negate the condition.").bind(&FirewallCondition::Neg),
        attr::string("key", Mode::Optional)
            .describe("The key within the type, such as a header name.")
            .bind(&FirewallCondition::Key),
        attr::string("value", Mode::Optional)
            .describe("The value to compare with.")
            .validate(validate::conflictsWith({"values"}))
            .bind(&FirewallCondition::Value),
        attr::list("values", host::Type::string(), Mode::Optional)
            .describe("The values to compare with, for the operators \"inc\" and \"ninc\".")
            .validate(validate::conflictsWith({"value"}))
            .bind(&FirewallCondition::Values),
    };
    std::vector<host::Attribute> action = {
        attr::string("action", Mode::Required)
            .describe("What to do on a match.")
            .validate(validate::oneOf(kRuleActions))
            .bind(&FirewallMitigate::Action),
        attr::single("rate_limit",
                     {
                         attr::string("algo", Mode::Required)
                             .describe("The rate-limiting algorithm: \"fixed_window\" or \"token_bucket\".")
                             .validate(validate::oneOf({"fixed_window", "token_bucket"}))
                             .bind(&FirewallRateLimit::Algo),
                         attr::int64("window", Mode::Required)
                             .describe("The time window in seconds.")
                             .bind(&FirewallRateLimit::Window),
                         attr::int64("limit", Mode::Required)
                             .describe("The requests allowed per window.")
                             .bind(&FirewallRateLimit::Limit),
                         attr::list("keys", host::Type::string(), Mode::Required)
                             .describe("The request properties that tell clients apart, such as \"ip\"; "
                                       "at least one.")
                             .validate(validate::sizeAtLeast(1))
                             .bind(&FirewallRateLimit::Keys),
                         attr::string("action", Mode::Required)
                             .describe("What to do once the limit is exceeded.")
                             .validate(validate::oneOf(kRateLimitActions))
                             .bind(&FirewallRateLimit::Action),
                     },
                     Mode::Optional)
            .describe("Rate-limit settings, for the action \"rate_limit\".")
            .bind(&FirewallMitigate::RateLimit),
        attr::single("redirect",
                     {
                         attr::string("location", Mode::Required)
                             .describe("Where to redirect to.")
                             .bind(&FirewallRedirect::Location),
                         attr::boolean("permanent", Mode::Required)
                             .describe("Whether the redirect is permanent.")
                             .bind(&FirewallRedirect::Permanent),
                     },
                     Mode::Optional)
            .describe("Redirect settings, for the action \"redirect\".")
            .bind(&FirewallMitigate::Redirect),
        attr::string("action_duration", Mode::Optional)
            .describe("How long the action persists once a request triggered it, as a duration such as \"1h\".")
            .bind(&FirewallMitigate::ActionDuration),
    };
    std::vector<host::Attribute> rule = {
        attr::string("id", Mode::Computed).describe("The rule's ID on the platform.").bind(&FirewallRule::ID),
        attr::string("name", Mode::Required)
            .describe("The rule's name.")
            .validate(validate::lengthBetween(4, 160))
            .bind(&FirewallRule::Name),
        attr::string("description", Mode::Optional)
            .describe("What the rule is for.")
            .validate(validate::lengthAtMost(260))
            .bind(&FirewallRule::Description),
        attr::boolean("active", Mode::Optional)
            .describe("Whether the rule is on; unset means on.")
            .bind(&FirewallRule::Active),
        attr::single("action", action, Mode::Required)
            .describe("What to do when the rule matches.")
            .bind(&FirewallRule::Action),
        attr::listNested("condition_group",
                         {attr::listNested("conditions", condition, Mode::Required)
                              .describe("Conditions that must all match.")
                              .bind(&FirewallConditionGroup::Conditions)},
                         Mode::Required)
            .describe("Groups of conditions; the rule matches when one group matches.")
            .bind(&FirewallRule::ConditionGroup),
    };
    host::NestedBlock ruleBlock = host::BlockBuilder("rule", Nesting::List, rule)
                                      .describe("A custom rule.")
                                      .validate(validate::uniqueValues())
                                      .bind(&FirewallRules::Rules);
    host::NestedBlock rules = host::BlockBuilder("rules", Nesting::Single, {}, {ruleBlock})
                                  .describe("Custom rules, applied in order.")
                                  .bind(&FirewallConfig::Rules);

    std::vector<host::Attribute> ipRule = {
        attr::string("id", Mode::Computed).describe("The IP rule's ID on the platform.").bind(&FirewallIPRule::ID),
        attr::string("hostname", Mode::Required)
            .describe("The host the rule applies to.")
            .bind(&FirewallIPRule::Hostname),
        attr::string("ip", Mode::Required).describe("An IP address or CIDR range.").bind(&FirewallIPRule::IP),
        attr::string("notes", Mode::Optional).describe("Free text.").bind(&FirewallIPRule::Notes),
        attr::string("action", Mode::Required)
            .describe("What to do with requests from the address.")
            .validate(validate::oneOf(kIPRuleActions))
            .bind(&FirewallIPRule::Action),
    };
    host::NestedBlock ipRuleBlock = host::BlockBuilder("rule", Nesting::List, ipRule)
                                        .describe("An IP rule.")
                                        .bind(&FirewallIPRules::Rules);
    host::NestedBlock ipRules = host::BlockBuilder("ip_rules", Nesting::Single, {}, {ipRuleBlock})
                                    .describe("IP rules.")
                                    .bind(&FirewallConfig::IPRules);

    host::Schema schema = schemaOf(
        "Provides the firewall configuration of a project: the switch, the OWASP core rule set, custom rules and IP "
        "rules. The resource owns the whole configuration; destroying it leaves the firewall empty and disabled.",
        {
          attrs::projectID("The project whose firewall this is.").bind(&FirewallConfig::ProjectID),
          attrs::teamID("The team that owns the project. Defaults to the provider's team.")
              .bind(&FirewallConfig::TeamID),
          attr::boolean("enabled", Mode::OptionalComputed)
              .describe("Whether the firewall is on.")
              .byDefault(host::Value::boolean(true))
              .bind(&FirewallConfig::Enabled),
        });
    schema.block.blocks = {managed, rules, ipRules};
    return schema;
  }();
  return s;
}

namespace {

host::LogFields configFields(const FirewallConfig& c) {
  return {{"project_id", c.ProjectID.get()}, {"team_id", c.TeamID.get()}};
}

class FirewallConfigResource : public ModelResource<FirewallConfig> {
 public:
  FirewallConfigResource() : ModelResource("_firewall_config", firewallConfigSchema) {}

  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    FirewallConfig cfg;
    host::Diagnostics ignored;
    if (!host::readObject(firewallConfigSchema().block, config, cfg, ignored)) return;
    checkFirewallRules(cfg, diags);
  }

  void modifyPlan(host::Context&, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    if (resp.plan.isNull() || req.state.isNull()) return;
    resp.plan = keepUnchangedRuleIDs(resp.plan, req.state);
  }

  void create(host::Context& ctx, FirewallConfig& plan, host::StateResponse& resp) override {
    put(ctx, plan, resp, "failed to create firewall config", "failed to read created firewall config");
  }

  void update(host::Context& ctx, FirewallConfig& plan, const FirewallConfig&, host::StateResponse& resp) override {
    put(ctx, plan, resp, "failed to update firewall config", "failed to read updated firewall config");
  }

  void read(host::Context& ctx, FirewallConfig& state, host::StateResponse& resp) override {
    auto out = client::GetFirewallConfig(client(), ctx, state.ProjectID.get(), state.TeamID.get());
    // A project that is gone takes its firewall with it.
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState, {"failed to read firewall config", "", ""},
                 [&](const client::FirewallConfig& r) { return fromClient(r, state); });
  }

  void remove(host::Context& ctx, const FirewallConfig& state, host::StateResponse& resp) override {
    client::FirewallConfig empty;
    empty.ProjectID = state.ProjectID.get();
    empty.TeamID = state.TeamID.get();
    auto out = client::PutFirewallConfig(client(), ctx, empty);
    deleteDone(ctx, resp.diags, out.error(), {"failed to delete firewall config", "", "deleted firewall config"},
               configFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing Firewall Config", splitInto1Or2,
                             {"team_id/project_id", "project_id"});
    if (!parts) return;
    auto out = client::GetFirewallConfig(client(), ctx, parts->first, parts->teamID);
    FirewallConfig ref;
    ref.ProjectID = parts->first;
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error importing Firewall Config", "", "imported firewall config", host::LogLevel::Info,
                  "failed to read firewall config"},
                 [&](const client::FirewallConfig& r) { return fromClient(r, ref); }, configFields);
  }

 private:
  void put(host::Context& ctx, const FirewallConfig& plan, host::StateResponse& resp, const std::string& failed,
           const std::string& readFailed) {
    auto body = toClient(plan);
    if (!body.ok()) {
      resp.diags.addError("failed to convert plan to client", body.error().text());
      return;
    }
    auto out = client::PutFirewallConfig(client(), ctx, body.value());
    setStateFrom(ctx, resp, out, OnNotFound::Report, {failed, "", "", host::LogLevel::Info, readFailed},
                 [&](const client::FirewallConfig& r) { return fromClient(r, plan); });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newFirewallConfigResource() { return std::make_unique<FirewallConfigResource>(); }

}  // namespace korvex
