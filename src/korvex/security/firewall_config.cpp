#include "korvex/security/firewall_config.h"

#include <optional>

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

using runtime::Error;
using runtime::Result;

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

bool takesList(const std::string& op) { return op == "inc" || op == "ninc"; }

// Null when the platform answers the empty text and the reference has null.
host::String textOrRef(const std::string& api, const host::String& ref) {
  if (api.empty() && ref.isNull()) return host::String();
  return api;
}

// ---------------------------------------------------------------- model -> platform

std::string conditionPlace(const std::string& rule, size_t g, size_t c) {
  return fmt::format("rule {} conditionGroup.{}.condition.{}", rule, g, c);
}

Result<client::FirewallMitigate> mitigateToClient(const FirewallRule& r) {
  client::FirewallMitigate m;
  if (!r.Action.isKnown()) return m;
  const FirewallMitigate& a = r.Action.get();
  m.Action = a.Action.get();
  if (a.RateLimit.isKnown()) {
    const FirewallRateLimit& rl = a.RateLimit.get();
    client::FirewallRateLimit out;
    out.Algo = rl.Algo.get();
    out.Window = rl.Window.get();
    out.Limit = rl.Limit.get();
    out.Keys = rl.Keys.get();
    out.Action = rl.Action.get();
    m.RateLimit = std::move(out);
  }
  if (a.Redirect.isKnown()) {
    m.Redirect = client::FirewallRedirect{a.Redirect->Location.get(), a.Redirect->Permanent.get()};
  }
  m.ActionDuration = a.ActionDuration.get();
  return m;
}

Result<std::vector<client::FirewallConditionGroup>> conditionsToClient(const FirewallRule& r) {
  std::vector<client::FirewallConditionGroup> out;
  const auto* groups = host::knownList(r.ConditionGroup);
  if (!groups) return out;
  out.reserve(groups->size());
  for (size_t g = 0; g < groups->size(); ++g) {
    client::FirewallConditionGroup group;
    if (const auto* conds = host::knownList((*groups)[g].Conditions)) {
      group.Conditions.reserve(conds->size());
      for (size_t c = 0; c < conds->size(); ++c) {
        const FirewallCondition& k = (*conds)[c];
        client::FirewallCondition cond;
        if (takesList(k.Op.get())) {
          if (k.Values.isNull())
            return Error::make(conditionPlace(r.Name.get(), g, c) + ", operator requires list values");
          cond.Value = client::json(k.Values.get());
        } else {
          if (!k.Values.isNull())
            return Error::make(conditionPlace(r.Name.get(), g, c) + ", operator does not allow values");
          cond.Value = k.Value.get();
        }
        cond.Type = k.Type.get();
        cond.Op = k.Op.get();
        cond.Neg = k.Neg.get();
        cond.Key = k.Key.get();
        group.Conditions.push_back(std::move(cond));
      }
    }
    out.push_back(std::move(group));
  }
  return out;
}

// ---------------------------------------------------------------- platform -> model

Result<FirewallCondition> fromCondition(const client::FirewallCondition& k, const FirewallCondition& ref) {
  FirewallCondition c;
  c.Type = k.Type;
  c.Op = k.Op;
  c.Neg = (!k.Neg && ref.Neg.isNull()) ? host::Bool() : host::Bool(k.Neg);
  c.Key = textOrRef(k.Key, ref.Key);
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
    c.Value = textOrRef(k.Value.is_string() ? k.Value.get<std::string>() : std::string(), ref.Value);
  }
  return c;
}

FirewallMitigate fromMitigate(const client::FirewallMitigate& m, const FirewallMitigate& ref) {
  FirewallMitigate out;
  out.Action = m.Action;
  out.ActionDuration = textOrRef(m.ActionDuration, ref.ActionDuration);
  if (m.RateLimit) {
    FirewallRateLimit rl;
    rl.Algo = m.RateLimit->Algo;
    rl.Window = m.RateLimit->Window;
    rl.Limit = m.RateLimit->Limit;
    rl.Keys = m.RateLimit->Keys;
    rl.Action = m.RateLimit->Action;
    out.RateLimit = std::move(rl);
  }
  if (m.Redirect) out.Redirect = FirewallRedirect{m.Redirect->Location, m.Redirect->Permanent};
  return out;
}

Result<FirewallRule> fromFirewallRule(const client::FirewallRule& a, const FirewallRule& ref) {
  FirewallRule r;
  r.ID = a.ID;
  r.Name = a.Name;
  r.Description = textOrRef(a.Description, ref.Description);
  // A null `active` stands for true.
  r.Active = (a.Active && ref.Active.isNull()) ? host::Bool() : host::Bool(a.Active);
  r.Action = fromMitigate(a.Action.Mitigate, ref.Action.isKnown() ? ref.Action.get() : FirewallMitigate{});
  static const FirewallCondition kNullCondition;
  const auto* refGroups = host::knownList(ref.ConditionGroup);
  std::vector<FirewallConditionGroup> groups;
  groups.reserve(a.ConditionGroup.size());
  for (size_t g = 0; g < a.ConditionGroup.size(); ++g) {
    const auto* refConds = (refGroups && g < refGroups->size()) ? host::knownList((*refGroups)[g].Conditions) : nullptr;
    std::vector<FirewallCondition> conds;
    conds.reserve(a.ConditionGroup[g].Conditions.size());
    for (size_t c = 0; c < a.ConditionGroup[g].Conditions.size(); ++c) {
      const FirewallCondition& refCond = (refConds && c < refConds->size()) ? (*refConds)[c] : kNullCondition;
      auto cond = fromCondition(a.ConditionGroup[g].Conditions[c], refCond);
      if (!cond.ok()) return cond.error();
      conds.push_back(std::move(cond.value()));
    }
    FirewallConditionGroup group;
    group.Conditions = std::move(conds);
    groups.push_back(std::move(group));
  }
  r.ConditionGroup = std::move(groups);
  return r;
}

// The reference element for the platform's element `i` with this ID: the one
// of the same ID, else the one at the same place unless that one is known to
// be another element.
template <class T>
const T* referenceFor(const std::vector<T>* refs, size_t i, const std::string& id) {
  if (!refs) return nullptr;
  if (!id.empty()) {
    for (const T& r : *refs)
      if (r.ID.isKnown() && r.ID.get() == id) return &r;
  }
  if (i < refs->size() && !(*refs)[i].ID.isKnown()) return &(*refs)[i];
  return nullptr;
}

host::Tri<CRSRuleConfig> fromCoreRuleset(bool active, const std::string& action, const host::Tri<CRSRuleConfig>& ref) {
  // A family left out of the configuration that the platform holds at its
  // default (inactive, logging) stays out.
  if (ref.isNull() && !active && (action == "log" || action.empty())) return host::Tri<CRSRuleConfig>();
  CRSRuleConfig c;
  c.Active = active;
  c.Action = action;
  // A null `active` stands for true; an inactive family shows as false.
  if (active && (ref.isNull() || ref->Active.isNull())) c.Active = host::Bool();
  return c;
}

CRSRule fromCRS(const std::map<std::string, client::CoreRuleSet>& crs, const CRSRule* ref) {
  static const CRSRule kNone;
  const CRSRule& r = ref ? *ref : kNone;
  CRSRule out;
  for (const auto& f : CRSRule::families()) {
    auto it = crs.find(f.key);
    const bool active = it != crs.end() && it->second.Active;
    const std::string action = it != crs.end() ? it->second.Action : std::string();
    out.*f.member = fromCoreRuleset(active, action, r.*f.member);
  }
  return out;
}

}  // namespace

Result<client::FirewallConfig> toClient(const FirewallConfig& m) {
  client::FirewallConfig out;
  out.ProjectID = m.ProjectID.get();
  out.TeamID = m.TeamID.get();
  out.Enabled = m.Enabled.isKnown() ? m.Enabled.get() : true;
  if (m.ManagedRulesets.isKnown() && m.ManagedRulesets->OWASP.isKnown()) {
    const CRSRule& owasp = m.ManagedRulesets->OWASP.get();
    out.ManagedRulesets["owasp"] = client::ManagedRule{true};
    for (const auto& f : CRSRule::families()) {
      const host::Tri<CRSRuleConfig>& family = owasp.*f.member;
      if (!family.isKnown()) continue;
      out.CRS[f.key] = client::CoreRuleSet{family->Active.isKnown() ? family->Active.get() : true,
                                           family->Action.get()};
    }
  }
  if (m.Rules.isKnown()) {
    if (const auto* rules = host::knownList(m.Rules->Rules)) {
      out.Rules.reserve(rules->size());
      for (const FirewallRule& r : *rules) {
        auto mitigate = mitigateToClient(r);
        if (!mitigate.ok()) return mitigate.error();
        auto groups = conditionsToClient(r);
        if (!groups.ok()) return groups.error();
        client::FirewallRule c;
        c.ID = r.ID.get();
        c.Name = r.Name.get();
        c.Description = r.Description.get();
        c.Active = r.Active.isKnown() ? r.Active.get() : true;
        c.ConditionGroup = std::move(groups.value());
        c.Action.Mitigate = std::move(mitigate.value());
        out.Rules.push_back(std::move(c));
      }
    }
  }
  if (m.IPRules.isKnown()) {
    if (const auto* ips = host::knownList(m.IPRules->Rules)) {
      out.IPRules.reserve(ips->size());
      for (const FirewallIPRule& r : *ips)
        out.IPRules.push_back(
            client::FirewallIPRule{r.ID.get(), r.Hostname.get(), r.IP.get(), r.Notes.get(), r.Action.get()});
    }
  }
  return out;
}

Result<FirewallConfig> fromClient(const client::FirewallConfig& api, const FirewallConfig& ref) {
  FirewallConfig m;
  m.ProjectID = ref.ProjectID;
  m.TeamID = api.TeamID;
  m.Enabled = api.Enabled;

  static const FirewallRule kNullRule;
  const std::vector<FirewallRule>* refRules = ref.Rules.isKnown() ? host::knownList(ref.Rules->Rules) : nullptr;
  if (!api.Rules.empty()) {
    std::vector<FirewallRule> rules;
    rules.reserve(api.Rules.size());
    for (size_t i = 0; i < api.Rules.size(); ++i) {
      const FirewallRule* r = referenceFor(refRules, i, api.Rules[i].ID);
      auto rule = fromFirewallRule(api.Rules[i], r ? *r : kNullRule);
      if (!rule.ok()) return rule.error();
      rules.push_back(std::move(rule.value()));
    }
    FirewallRules block;
    block.Rules = std::move(rules);
    m.Rules = std::move(block);
  } else if (ref.Rules.isKnown()) {
    FirewallRules block;
    block.Rules = std::vector<FirewallRule>{};
    m.Rules = std::move(block);
  }

  static const FirewallIPRule kNullIPRule;
  const std::vector<FirewallIPRule>* refIPs = ref.IPRules.isKnown() ? host::knownList(ref.IPRules->Rules) : nullptr;
  if (!api.IPRules.empty()) {
    std::vector<FirewallIPRule> ips;
    ips.reserve(api.IPRules.size());
    for (size_t i = 0; i < api.IPRules.size(); ++i) {
      const client::FirewallIPRule& a = api.IPRules[i];
      const FirewallIPRule* r = referenceFor(refIPs, i, a.ID);
      FirewallIPRule ip;
      ip.ID = a.ID;
      ip.Hostname = a.Hostname;
      ip.IP = a.IP;
      ip.Notes = textOrRef(a.Notes, (r ? *r : kNullIPRule).Notes);
      ip.Action = a.Action;
      ips.push_back(std::move(ip));
    }
    FirewallIPRules block;
    block.Rules = std::move(ips);
    m.IPRules = std::move(block);
  } else if (ref.IPRules.isKnown()) {
    FirewallIPRules block;
    block.Rules = std::vector<FirewallIPRule>{};
    m.IPRules = std::move(block);
  }

  // The owasp block stands for the managed rule set being on.
  auto owasp = api.ManagedRulesets.find("owasp");
  const bool owaspActive = owasp != api.ManagedRulesets.end() && owasp->second.Active;
  if (owaspActive || ref.ManagedRulesets.isKnown()) {
    FirewallManagedRulesets mr;
    if (owaspActive) {
      const CRSRule* refOwasp =
          (ref.ManagedRulesets.isKnown() && ref.ManagedRulesets->OWASP.isKnown()) ? &ref.ManagedRulesets->OWASP.get()
                                                                                  : nullptr;
      mr.OWASP = fromCRS(api.CRS, refOwasp);
    }
    m.ManagedRulesets = std::move(mr);
  }
  return m;
}

void checkFirewallRules(const FirewallConfig& cfg, host::Diagnostics& diags) {
  if (!cfg.Rules.isKnown()) return;
  const auto* rules = host::knownList(cfg.Rules->Rules);
  if (!rules) return;
  const host::Path base = host::Path{}.attr("rules").attr("rule");
  for (size_t i = 0; i < rules->size(); ++i) {
    const FirewallRule& r = (*rules)[i];
    const host::Path at = base.index(static_cast<int64_t>(i));
    const std::string name = r.Name.isKnown() ? r.Name.get() : fmt::format("{}", i);
    if (r.Action.isKnown() && r.Action->Action.isKnown()) {
      const FirewallMitigate& a = r.Action.get();
      const std::string& action = a.Action.get();
      struct Pairing {
        const char* attr;
        const char* action;
        bool set;
        bool unknown;
      };
      for (const Pairing& p : {Pairing{"rate_limit", "rate_limit", a.RateLimit.isKnown(), a.RateLimit.isUnknown()},
                               Pairing{"redirect", "redirect", a.Redirect.isKnown(), a.Redirect.isUnknown()}}) {
        if (p.unknown) continue;
        const host::Path ap = at.attr("action").attr(p.attr);
        if (action == p.action && !p.set)
          diags.addAttributeError(ap, "Missing Attribute Configuration",
                                  fmt::format("rule {}: the action \"{}\" needs {} settings", name, action, p.attr));
        else if (action != p.action && p.set)
          diags.addAttributeError(
              ap, "Invalid Attribute Combination",
              fmt::format("rule {}: {} settings apply only to the action \"{}\", not \"{}\"", name, p.attr, p.action,
                          action));
      }
    }
    const auto* groups = host::knownList(r.ConditionGroup);
    if (!groups) continue;
    for (size_t g = 0; g < groups->size(); ++g) {
      const auto* conds = host::knownList((*groups)[g].Conditions);
      if (!conds) continue;
      for (size_t c = 0; c < conds->size(); ++c) {
        const FirewallCondition& k = (*conds)[c];
        if (!k.Op.isKnown() || k.Values.isUnknown()) continue;
        const host::Path vp = at.attr("condition_group")
                                  .index(static_cast<int64_t>(g))
                                  .attr("conditions")
                                  .index(static_cast<int64_t>(c))
                                  .attr("values");
        if (takesList(k.Op.get()) && k.Values.isNull())
          diags.addAttributeError(vp, "Missing Attribute Configuration",
                                  conditionPlace(name, g, c) + ", operator requires list values");
        else if (!takesList(k.Op.get()) && !k.Values.isNull())
          diags.addAttributeError(vp, "Invalid Attribute Combination",
                                  conditionPlace(name, g, c) + ", operator does not allow values");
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
  if (!a.isKnown() || !b.isKnown()) return false;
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
  const host::ValueList* priorElems = (prior && prior->isKnown()) ? &prior->elements() : nullptr;
  const size_t n = priorElems ? priorElems->size() : 0;
  std::vector<bool> used(n, false);
  const host::ValueList& elems = planned.elements();
  std::vector<std::optional<host::Value>> ids(elems.size());
  // Unchanged rules first, so that an edited one never takes the ID of a
  // rule that is still there unchanged; then edited ones by their name.
  for (bool (*match)(const host::Value&, const host::Value&) : {&equalBesidesID, &sameRule}) {
    for (size_t i = 0; i < elems.size(); ++i) {
      if (ids[i] || !elems[i].attr("id")) continue;
      // The element at the same place first: in most updates nothing moved.
      for (size_t k = 0; k < n; ++k) {
        const size_t j = (i + k) % n;
        if (used[j] || !match((*priorElems)[j], elems[i])) continue;
        used[j] = true;
        ids[i] = *(*priorElems)[j].attr("id");
        break;
      }
    }
  }
  host::ValueList out;
  out.reserve(elems.size());
  for (size_t i = 0; i < elems.size(); ++i) {
    const host::Value& e = elems[i];
    const host::Value* id = e.attr("id");
    if (!id) {
      out.push_back(e);
      continue;
    }
    const host::Value newID = ids[i] ? *ids[i] : host::Value::unknown(id->type());
    out.push_back(id->equals(newID) ? e : e.withAttr("id", newID));
  }
  return host::Value::list(planned.type()->elem, std::move(out));
}

}  // namespace

host::Value keepUnchangedRuleIDs(const host::Value& plan, const host::Value& prior) {
  if (!plan.isKnown() || !prior.isKnown()) return plan;
  // Built in one pass: the rule lists are copied once, the rest as it is.
  host::ValueMap attrs;
  for (const auto& [name, v] : plan.entries()) {
    const bool ruleBlock = name == "rules" || name == "ip_rules";
    const host::Value* rules = (ruleBlock && v.isKnown()) ? v.attr("rule") : nullptr;
    if (!rules) {
      attrs.emplace(name, v);
      continue;
    }
    const host::Value* priorBlock = prior.attr(name);
    const host::Value* priorRules = (priorBlock && priorBlock->isKnown()) ? priorBlock->attr("rule") : nullptr;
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
    std::vector<host::Attribute> families;
    for (const auto& f : CRSRule::families()) {
      families.push_back(attr::single(f.key,
                                      {
                                          attr::boolean("active", Mode::Optional)
                                              .describe("Whether the family is on; unset means on.")
                                              .bind(&CRSRuleConfig::Active),
                                          attr::string("action", Mode::Required)
                                              .describe("What the family does on a match: \"deny\" or \"log\" "
                                                        "(which only records the match).")
                                              .bind(&CRSRuleConfig::Action),
                                      },
                                      Mode::Optional)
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

    host::Schema schema;
    schema.block.description =
        "Provides the firewall configuration of a project: the switch, the OWASP core rule set, custom rules and IP "
        "rules. The resource owns the whole configuration; destroying it leaves the firewall empty and disabled.";
    schema.block.attributes = {
        attrs::projectID("The project whose firewall this is.").bind(&FirewallConfig::ProjectID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&FirewallConfig::TeamID),
        attr::boolean("enabled", Mode::OptionalComputed)
            .describe("Whether the firewall is on.")
            .byDefault(host::Value::boolean(true))
            .bind(&FirewallConfig::Enabled),
    };
    schema.block.blocks = {managed, rules, ipRules};
    return schema;
  }();
  return s;
}

namespace {

host::LogFields configFields(const FirewallConfig& c) {
  return {{"project_id", c.ProjectID.get()}, {"team_id", c.TeamID.get()}};
}

class FirewallConfigResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_firewall_config"; }
  host::Schema schema() const override { return firewallConfigSchema(); }
  bool supportsImport() const override { return true; }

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

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    put(ctx, req.plan, resp, "failed to create firewall config", "failed to read created firewall config");
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    put(ctx, req.plan, resp, "failed to update firewall config", "failed to read updated firewall config");
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    FirewallConfig state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetFirewallConfig(client(), ctx, state.ProjectID.get(), state.TeamID.get());
    // A project that is gone takes its firewall with it.
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState, {"failed to read firewall config", "", ""},
                 [&](const client::FirewallConfig& r) { return fromClient(r, state); });
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    FirewallConfig state;
    if (!req.state.get(state, resp.diags)) return;
    client::FirewallConfig empty;
    empty.ProjectID = state.ProjectID.get();
    empty.TeamID = state.TeamID.get();
    auto out = client::PutFirewallConfig(client(), ctx, empty);
    deleteDone(ctx, resp.diags, out.error(), {"failed to delete firewall config", "", "deleted firewall config"},
               configFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto1Or2(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Firewall Config",
                          invalidImportID(req.id, {"team_id/project_id", "project_id"}));
      return;
    }
    auto out = client::GetFirewallConfig(client(), ctx, parts->first, parts->teamID);
    if (!out.ok()) {
      resp.diags.addError("Error importing Firewall Config", out.error().text());
      return;
    }
    FirewallConfig ref;
    ref.ProjectID = parts->first;
    ref.TeamID = out->TeamID;
    auto result = fromClient(out.value(), ref);
    if (!result.ok()) {
      resp.diags.addError("failed to read firewall config", result.error().text());
      return;
    }
    ctx.log().info("imported firewall config", configFields(result.value()));
    resp.setState(result.value());
  }

 private:
  void put(host::Context& ctx, const host::ObjectValue& planned, host::StateResponse& resp,
           const std::string& failed, const std::string& readFailed) {
    FirewallConfig plan;
    if (!planned.get(plan, resp.diags)) return;
    auto body = toClient(plan);
    if (!body.ok()) {
      resp.diags.addError("failed to convert plan to client", body.error().text());
      return;
    }
    auto out = client::PutFirewallConfig(client(), ctx, body.value());
    if (!out.ok()) {
      resp.diags.addError(failed, out.error().text());
      return;
    }
    auto result = fromClient(out.value(), plan);
    if (!result.ok()) {
      resp.diags.addError(readFailed, result.error().text());
      return;
    }
    resp.setState(result.value());
  }
};

}  // namespace

std::unique_ptr<host::Resource> newFirewallConfigResource() { return std::make_unique<FirewallConfigResource>(); }

}  // namespace korvex
