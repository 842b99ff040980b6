// The project firewall: the two conversions of the firewall document (what
// is sent for a plan, and how an answer is read back against a plan or a
// prior state), the rule checks, IDs kept across an update, bypass rule IDs
// and calls, and attack challenge mode, against a scripted server.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "client/security/firewall_attack_mode.h"
#include "client/security/firewall_bypass.h"
#include "client/security/firewall_config.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/security/attack_challenge_mode.h"
#include "korvex/security/firewall_bypass.h"
#include "korvex/security/firewall_config.h"
#include "support/json_decode.h"

using testing_support::FakeServer;

namespace {

// Each client built in these tests gets this token. The scripted handlers decide by method and
// target alone, so its value never affects an answer.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

// Every scripted answer carries a JSON content type. The status is the caller's choice, so the
// same helper builds the error answers of the delete and attack mode tests.
FakeServer::Reply json(int status, std::string body) {
  FakeServer::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Bodies are compared as parsed documents, so whitespace and line breaks in the expected text do
// not matter, while a missing or an extra key still fails the comparison.
client::json parse(const std::string& s) { return client::json::parse(s); }

// A decoding failure is recorded with the decoder's message but does not end the test, because
// gtest's ASSERT macros cannot be used in a function that returns a value. The conversion then
// runs on whatever was filled in before the failure.
client::FirewallConfig answer(const std::string& text) {
  client::FirewallConfig out;
  std::string err;
  EXPECT_TRUE(testing_support::fromJSON(text, out, err)) << err;
  return out;
}

// Key, Value, Values and Neg stay unset. The tests depend on that: they check what is sent for a
// null, and whether a null survives being read back.
korvex::FirewallCondition condition(const char* type, const char* op) {
  korvex::FirewallCondition c;
  c.Type = std::string(type);
  c.Op = std::string(op);
  return c;
}

// Puts all conditions into a single group, so condition indexes in paths and messages follow the
// order of the argument. The ID is unknown, as in a plan for a rule that does not exist yet, and
// Active and Description are left null on purpose.
korvex::FirewallRule rule(const char* name, std::vector<korvex::FirewallCondition> conds,
                          const char* action = "deny") {
  korvex::FirewallRule r;
  r.ID = host::String::unknown();
  r.Name = std::string(name);
  korvex::FirewallMitigate m;
  m.Action = std::string(action);
  r.Action = m;
  korvex::FirewallConditionGroup g;
  g.Conditions = std::move(conds);
  r.ConditionGroup = std::vector<korvex::FirewallConditionGroup>{g};
  return r;
}

// Leaves Enabled, the IP rules and the managed rulesets null. An empty list still gives a known
// rules block holding no rules, which is different from having no block at all.
korvex::FirewallConfig withRules(std::vector<korvex::FirewallRule> rules) {
  korvex::FirewallConfig m;
  m.ProjectID = std::string("prj_1");
  korvex::FirewallRules block;
  block.Rules = std::move(rules);
  m.Rules = block;
  return m;
}

// Returns a reference, so the model passed in must outlive its use; a temporary would leave it
// dangling. The rule needs at least one group with at least one condition, since nothing is
// checked here.
const korvex::FirewallCondition& firstCondition(const korvex::FirewallConfig& m, size_t rule = 0) {
  return m.Rules->Rules.get()[rule].ConditionGroup.get()[0].Conditions.get()[0];
}

// A resource or data source configured with a client of a scripted server.
template <class T>
struct Fixture {
  // Declared before the object under test, and therefore destroyed after it: the server is still
  // there while the resource and its client go away.
  FakeServer srv;
  std::unique_ptr<T> obj;
  runtime::Context ctx;

  // The handler is installed before the client exists, so no request can meet a server without a
  // script. An empty default team means that calls given no team send no team query. Any
  // diagnostic raised by configure fails the test, but only as an EXPECT, since a constructor
  // cannot use ASSERT.
  Fixture(std::unique_ptr<T> o, FakeServer::Handler h, const std::string& defaultTeam = "") : obj(std::move(o)) {
    srv.setHandler(std::move(h));
    auto c = std::make_shared<client::Client>(kToken, srv.url());
    client::Team team;
    team.ID = defaultTeam;
    c->setTeam(team);
    host::Diagnostics d;
    obj->configure(host::ProviderData(korvex::ClientPtr(c)), d);
    EXPECT_TRUE(d.items().empty());
  }
};

}  // namespace

// ---------------------------------------------------------------- the document sent

TEST(FirewallConfig, ToClientFillsWhatNullStandsFor) {
  // An existence check has no value to compare. Value stays null and is expected in the document
  // as an empty string, and the null neg as false.
  korvex::FirewallCondition header = condition("header", "ex");
  header.Key = std::string("x-debug");
  // A list operator takes Values instead of Value, yet both go out under the same "value" key:
  // here as the array ["POST", "PUT"]. The null key becomes an empty string.
  korvex::FirewallCondition method = condition("method", "inc");
  method.Values = std::vector<std::string>{"POST", "PUT"};
  korvex::FirewallRule limited = rule("limit-api", {header, method}, "rate_limit");
  korvex::FirewallRateLimit rl;
  rl.Algo = std::string("fixed_window");
  rl.Window = int64_t{60};
  rl.Limit = int64_t{100};
  rl.Keys = std::vector<std::string>{"ip"};
  rl.Action = std::string("deny");
  // This is a copy of the rule's action, so the rate limit reaches the rule only through the
  // assignment back two lines below.
  korvex::FirewallMitigate mitigate = limited.Action.get();
  mitigate.RateLimit = rl;
  limited.Action = mitigate;
  korvex::FirewallConfig m = withRules({limited});
  m.TeamID = std::string("team_1");

  korvex::CRSRule owasp;
  // Active is left null for this family and goes out as true: configuring a family is enough to
  // turn it on.
  korvex::CRSRuleConfig xss;
  xss.Action = std::string("deny");
  owasp.XSS = xss;
  korvex::CRSRuleConfig sqli;
  // An explicit false must survive the conversion. The family is sent as inactive together with
  // its action, while families that are not configured do not appear under "crs" at all.
  sqli.Active = false;
  sqli.Action = std::string("log");
  owasp.SQLI = sqli;
  // Nothing here sets a switch for the managed rule set. The presence of the owasp block alone
  // makes the document say that it is active.
  korvex::FirewallManagedRulesets managed;
  managed.OWASP = owasp;
  m.ManagedRulesets = managed;
  // The IP rule has neither ID nor notes, and neither key is expected in its JSON.
  korvex::FirewallIPRules ips;
  korvex::FirewallIPRule ip;
  ip.Hostname = std::string("a.example.com");
  ip.IP = std::string("203.0.113.0/24");
  ip.Action = std::string("deny");
  ips.Rules = std::vector<korvex::FirewallIPRule>{ip};
  m.IPRules = ips;

  // The project and the team travel in the converted struct but not in its JSON. The unknown rule
  // ID is left out of the body too, and the null Enabled goes out as "firewallEnabled": true.
  auto out = korvex::toClient(m);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_EQ(out->ProjectID, "prj_1");
  EXPECT_EQ(out->TeamID, "team_1");
  EXPECT_EQ(parse(client::toJSON(out.value())), parse(R"({
    "firewallEnabled": true,
    "managedRules": {"owasp": {"active": true}},
    "crs": {"xss": {"active": true, "action": "deny"}, "sqli": {"active": false, "action": "log"}},
    "rules": [{"name": "limit-api", "active": true,
               "conditionGroup": [{"conditions": [
                 {"type": "header", "op": "ex", "neg": false, "key": "x-debug", "value": ""},
                 {"type": "method", "op": "inc", "neg": false, "key": "", "value": ["POST", "PUT"]}]}],
               "action": {"mitigate": {"action": "rate_limit", "rateLimit": {"algo": "fixed_window", "window": 60,
                          "limit": 100, "keys": ["ip"], "action": "deny"}}}}],
    "ips": [{"hostname": "a.example.com", "ip": "203.0.113.0/24", "action": "deny"}]})"));

  // managed_rulesets without owasp sends neither managed rules nor families;
  // the empty document of a destroy is the switch alone.
  korvex::FirewallConfig bare;
  // Set explicitly, because the first half of this test shows that a null switch is sent as true.
  bare.Enabled = false;
  bare.ManagedRulesets = korvex::FirewallManagedRulesets{};
  EXPECT_EQ(parse(client::toJSON(korvex::toClient(bare).value())), parse(R"({"firewallEnabled": false})"));
}

// The conversion and the validation must refuse the same two mismatches in the same words: a list
// operator given a single value, and a single-value operator given a list. A change to one of the
// two paths has to be matched in the other.
TEST(FirewallConfig, OperatorsAndValuesMustAgree) {
  korvex::FirewallCondition inc = condition("method", "inc");
  inc.Value = std::string("GET");
  korvex::FirewallCondition eq = condition("path", "eq");
  eq.Values = std::vector<std::string>{"/a"};
  // A valid condition goes in front of the bad one. The bad one then sits at index 1, which shows
  // that the message and the path count conditions rather than always naming the first.
  korvex::FirewallCondition ok = condition("path", "eq");
  ok.Value = std::string("/b");
  struct Case {
    korvex::FirewallCondition bad;
    std::string message;
  };
  for (const Case& c : {Case{inc, "rule block-it conditionGroup.0.condition.1, operator requires list values"},
                        Case{eq, "rule block-it conditionGroup.0.condition.1, operator does not allow values"}}) {
    korvex::FirewallConfig m = withRules({rule("block-it", {ok, c.bad})});
    auto out = korvex::toClient(m);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), c.message);

    // The same check at validation, at the attribute.
    host::Diagnostics d;
    // The validation reports through diagnostics instead of a result. Exactly one error is
    // expected, so the valid condition at index 0 must not add any.
    korvex::checkFirewallRules(m, d);
    ASSERT_EQ(d.errorCount(), 1u);
    EXPECT_EQ(d.items()[0].detail, c.message);
    // The path ends in "values" for both cases. For inc the list is what is missing, so the error
    // points there even though the configuration set "value".
    EXPECT_EQ(d.items()[0].path->toString(), "rules.rule[0].condition_group[0].conditions[1].values");
  }
}

// The redirect action and the redirect block require each other. Of the four combinations two
// pass, the action with the block and deny without it; the other two differ in their summary but
// are both reported at the redirect attribute.
TEST(FirewallConfig, RateLimitAndRedirectBelongToTheirActions) {
  korvex::FirewallRedirect redirect;
  redirect.Location = std::string("/new");
  redirect.Permanent = true;
  struct Case {
    const char* action;
    bool withRedirect;
    const char* summary;  // nullptr: passes
  };
  for (const Case& c : {Case{"redirect", true, nullptr}, Case{"redirect", false, "Missing Attribute Configuration"},
                        Case{"deny", true, "Invalid Attribute Combination"}, Case{"deny", false, nullptr}}) {
    // An existence condition is valid without a value, so any error found below comes from the
    // action and not from the condition.
    korvex::FirewallRule r = rule("move-it", {condition("path", "ex")}, c.action);
    korvex::FirewallMitigate m = r.Action.get();
    if (c.withRedirect) m.Redirect = redirect;
    r.Action = m;
    host::Diagnostics d;
    korvex::checkFirewallRules(withRules({r}), d);
    // A passing case ends here, since the checks below index the first diagnostic and there is
    // none.
    if (!c.summary) {
      EXPECT_FALSE(d.hasError()) << c.action;
      continue;
    }
    ASSERT_EQ(d.errorCount(), 1u) << c.action;
    EXPECT_EQ(d.items()[0].summary, c.summary);
    EXPECT_EQ(d.items()[0].path->toString(), "rules.rule[0].action.redirect");
  }
}

// ---------------------------------------------------------------- the document read back

TEST(FirewallConfig, ReadBackKeepsNullWhereThePlatformAnswersTheDefault) {
  // The answer spells defaults in several ways: an empty description, an active of true, explicit
  // JSON nulls in the action, empty keys, and a third condition with no "value" at all. All of
  // them have to end up as the nulls of the plan.
  const std::string text = R"({"firewallEnabled": true, "rules": [{"id": "rule_1", "name": "one", "active": true,
      "description": "",
      "conditionGroup": [{"conditions": [
        {"type": "header", "op": "ex", "neg": false, "key": "x-debug", "value": ""},
        {"type": "path", "op": "eq", "neg": false, "key": "", "value": "/a"},
        {"type": "path", "op": "nex", "neg": true, "key": ""}]}],
      "action": {"mitigate": {"action": "deny", "actionDuration": null, "rateLimit": null, "redirect": null}}}]})";
  korvex::FirewallCondition header = condition("header", "ex");
  header.Key = std::string("x-debug");
  korvex::FirewallCondition path = condition("path", "eq");
  path.Value = std::string("/a");
  // The one condition that sets neg. It must come back as true, so the rule that turns a false neg
  // into null cannot simply drop the field.
  korvex::FirewallCondition negated = condition("path", "nex");
  negated.Neg = true;
  const korvex::FirewallConfig plan = withRules({rule("one", {header, path, negated})});

  // The plan serves as the reference: where it holds null and the answer holds only the default,
  // the null is kept. Terraform compares the state after an apply with the plan, and a planned
  // null that returned as "" or true would be reported as an inconsistent result.
  auto out = korvex::fromClient(answer(text), plan);
  ASSERT_TRUE(out.ok()) << out.error().text();
  const korvex::FirewallRule& r = out->Rules->Rules.get()[0];
  EXPECT_EQ(r.ID.get(), "rule_1");
  EXPECT_TRUE(r.Active.isNull());
  EXPECT_TRUE(r.Description.isNull());
  EXPECT_TRUE(r.Action->ActionDuration.isNull());
  EXPECT_TRUE(r.Action->RateLimit.isNull() && r.Action->Redirect.isNull());
  const auto& conds = r.ConditionGroup.get()[0].Conditions.get();
  // Each read-back condition equals its planned one: "" for an operator
  // without a value, "" key and false neg all stay null.
  for (size_t i = 0; i < conds.size(); ++i)
    EXPECT_TRUE(conds[i] == plan.Rules->Rules.get()[0].ConditionGroup.get()[0].Conditions.get()[i]) << i;
  // The switch behaves differently from the fields of a rule. The plan leaves it null, and it
  // still comes back as the true that the platform answered.
  EXPECT_TRUE(out->Enabled.get());
  // The answer has no IP rules and no managed rules, and the plan has no such blocks, so both must
  // stay null rather than turn into empty blocks.
  EXPECT_TRUE(out->IPRules.isNull() && out->ManagedRulesets.isNull());
}

TEST(FirewallConfig, ReadBackShowsWhatChangedOnThePlatform) {
  // Against a reference with nulls, values other than the defaults come back
  // as they are: a change outside Terraform shows in the next plan.
  const std::string text = R"({"firewallEnabled": false, "rules": [{"id": "rule_1", "name": "one", "active": false,
      "description": "added",
      "conditionGroup": [{"conditions": [{"type": "header", "op": "eq", "neg": true, "key": "x-a", "value": "1"}]}],
      "action": {"mitigate": {"action": "deny", "actionDuration": "1h"}}}],
      "ips": [{"id": "ip_1", "hostname": "h", "ip": "198.51.100.1", "notes": "", "action": "log"}]})";
  // The reference has the switch on and nulls for active, description, duration, neg, key and
  // value. Each of these differs from the answer, so the checks below hold only if the answered
  // value wins.
  korvex::FirewallConfig ref = withRules({rule("one", {condition("header", "eq")})});
  ref.Enabled = true;
  auto out = korvex::fromClient(answer(text), ref);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_FALSE(out->Enabled.get());
  const korvex::FirewallRule& r = out->Rules->Rules.get()[0];
  EXPECT_FALSE(r.Active.get());
  EXPECT_EQ(r.Description.get(), "added");
  EXPECT_EQ(r.Action->ActionDuration.get(), "1h");
  const korvex::FirewallCondition& c = firstCondition(out.value());
  EXPECT_TRUE(c.Neg.get());
  EXPECT_EQ(c.Key.get(), "x-a");
  EXPECT_EQ(c.Value.get(), "1");
  // An IP rule the reference does not have: empty notes read as null.
  EXPECT_TRUE(out->IPRules->Rules.get()[0].Notes.isNull());
}

TEST(FirewallConfig, ReadBackFindsReferenceRulesByID) {
  // The platform lists the rules in another order than the prior state.
  const std::string text = R"({"rules": [
      {"id": "rule_b", "name": "bbbb", "active": true, "description": "",
       "conditionGroup": [{"conditions": [{"type": "path", "op": "eq", "key": "", "value": "/b"}]}],
       "action": {"mitigate": {"action": "deny"}}},
      {"id": "rule_a", "name": "aaaa", "active": true, "description": "",
       "conditionGroup": [{"conditions": [{"type": "path", "op": "eq", "key": "", "value": "/a"}]}],
       "action": {"mitigate": {"action": "deny"}}}]})";
  // Rule a spells out its defaults while rule b leaves them null, which makes the two
  // distinguishable after the conversion. Pairing by position would hand a's true and "" to
  // rule_b, the first rule of the answer.
  korvex::FirewallRule a = rule("aaaa", {condition("path", "eq")});
  a.ID = std::string("rule_a");
  a.Active = true;
  a.Description = std::string("");
  korvex::FirewallRule b = rule("bbbb", {condition("path", "eq")});
  b.ID = std::string("rule_b");
  auto out = korvex::fromClient(answer(text), withRules({a, b}));
  ASSERT_TRUE(out.ok()) << out.error().text();
  // The result keeps the platform's order, so index 0 is rule_b with the nulls of its reference
  // and index 1 is rule_a with its explicit values.
  const auto& rules = out->Rules->Rules.get();
  EXPECT_TRUE(rules[0].Active.isNull() && rules[0].Description.isNull());
  EXPECT_TRUE(rules[1].Active.get());
  EXPECT_EQ(rules[1].Description.get(), "");
}

TEST(FirewallConfig, ReadBackRefusesValuesOfTheWrongKind) {
  // Three mismatches between operator and value: a list operator with a bare string, a list with a
  // number as its second element, and a single-value operator with a number.
  const char* rules[] = {
      R"({"rules": [{"id": "r", "name": "n", "conditionGroup": [{"conditions": [{"type": "method", "op": "inc",
          "value": "GET"}]}], "action": {"mitigate": {"action": "deny"}}}]})",
      R"({"rules": [{"id": "r", "name": "n", "conditionGroup": [{"conditions": [{"type": "method", "op": "inc",
          "value": ["GET", 1]}]}], "action": {"mitigate": {"action": "deny"}}}]})",
      R"({"rules": [{"id": "r", "name": "n", "conditionGroup": [{"conditions": [{"type": "path", "op": "eq",
          "value": 5}]}], "action": {"mitigate": {"action": "deny"}}}]})",
  };
  // Paired with the answers above by index, so the two arrays must be kept in the same order.
  const char* messages[] = {"condition value is not a list", "error converting values: a list element is number",
                            "condition value is not a string but number"};
  for (size_t i = 0; i < 3; ++i) {
    // The reference is empty, so the refusal can rest only on the answer: on its operator and on
    // the JSON type of its value.
    auto out = korvex::fromClient(answer(rules[i]), korvex::FirewallConfig{});
    ASSERT_FALSE(out.ok()) << i;
    // Only a part of the text is looked for, which leaves open what the conversion puts around it,
    // such as the rule concerned.
    EXPECT_NE(out.error().text().find(messages[i]), std::string::npos) << out.error().text();
  }
}

TEST(FirewallConfig, ReadBackOfManagedRulesets) {
  // The platform always reports every family; untouched ones are inactive
  // and log.
  std::string all = R"("crs": {)";
  // The last entry has to stay "java": the loop closes the JSON object after that key and writes a
  // comma after each other one.
  const char* keys[] = {"xss", "sqli", "lfi", "rfi", "rce", "sd", "ma", "php", "gen", "java"};
  for (const char* k : keys) {
    const std::string key = k;
    std::string family = R"({"active": false, "action": "log"})";
    // Two families depart from the inactive-and-log pattern: xss is on, and sqli is off but with
    // deny. The second one shows that an unusual action alone is enough for a family to be
    // reported.
    if (key == "xss") family = R"({"active": true, "action": "deny"})";
    if (key == "sqli") family = R"({"active": false, "action": "deny"})";
    all += "\"" + key + "\": " + family + (key == "java" ? "}" : ", ");
  }
  // Two platform answers used against several references below: the managed rule set on with all
  // families listed, and the rule set off with a single untouched family.
  const std::string on = R"({"managedRules": {"owasp": {"active": true}}, )" + all + "}";
  const std::string off =
      R"({"managedRules": {"owasp": {"active": false}}, "crs": {"xss": {"active": false, "action": "log"}}})";

  // No reference: what the platform reports.
  auto imported = korvex::fromClient(answer(on), korvex::FirewallConfig{});
  ASSERT_TRUE(imported.ok());
  const korvex::CRSRule& owasp = imported->ManagedRulesets->OWASP.get();
  EXPECT_TRUE(owasp.XSS->Active.isNull());  // active, and null stands for active
  EXPECT_EQ(owasp.XSS->Action.get(), "deny");
  EXPECT_FALSE(owasp.SQLI->Active.get());
  // These two were answered as inactive with log, so without a reference they count as never
  // configured. Importing them as blocks would put families into the state that nobody wrote.
  EXPECT_TRUE(owasp.LFI.isNull() && owasp.JAVA.isNull());
  // With the rule set off and nothing but an untouched family, an import yields no
  // managed_rulesets block at all.
  EXPECT_TRUE(korvex::fromClient(answer(off), korvex::FirewallConfig{})->ManagedRulesets.isNull());

  // A configured family with a null `active`: null while the platform has it
  // on, false once it was switched off outside Terraform.
  korvex::CRSRuleConfig deny;
  // The same value is given to both families, so the different results for xss and sqli can come
  // only from what the platform answered for each.
  deny.Action = std::string("deny");
  korvex::CRSRule configured;
  configured.XSS = deny;
  configured.SQLI = deny;
  korvex::FirewallConfig ref;
  korvex::FirewallManagedRulesets managed;
  managed.OWASP = configured;
  ref.ManagedRulesets = managed;
  auto out = korvex::fromClient(answer(on), ref);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->ManagedRulesets->OWASP->XSS->Active.isNull());
  EXPECT_FALSE(out->ManagedRulesets->OWASP->SQLI->Active.get());

  // An empty managed_rulesets block stays as written while the platform has
  // no managed rule set on; an owasp block whose rule set was switched off
  // goes, so the next plan turns it on again.
  ref.ManagedRulesets = korvex::FirewallManagedRulesets{};
  out = korvex::fromClient(answer(off), ref);
  // The outer block must be present with a null owasp inside. Were it to read as null, the state
  // would differ from a configuration that contains the empty block.
  ASSERT_TRUE(out->ManagedRulesets.isKnown());
  EXPECT_TRUE(out->ManagedRulesets->OWASP.isNull());
  ref.ManagedRulesets = managed;
  out = korvex::fromClient(answer(off), ref);
  EXPECT_TRUE(out->ManagedRulesets->OWASP.isNull());
}

// Empty and absent are kept apart. Blocks with empty lists in the reference come back as known and
// empty, and with neither blocks in the reference nor lists in the answer both come back null.
TEST(FirewallConfig, EmptyBlocksStayAsWritten) {
  korvex::FirewallConfig ref = withRules({});
  korvex::FirewallIPRules ips;
  // Assigned explicitly so that the list is known and empty rather than null.
  ips.Rules = std::vector<korvex::FirewallIPRule>{};
  ref.IPRules = ips;
  auto out = korvex::fromClient(answer(R"({"firewallEnabled": true, "rules": [], "ips": []})"), ref);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->Rules.isKnown() && out->Rules->Rules.get().empty());
  EXPECT_TRUE(out->IPRules.isKnown() && out->IPRules->Rules.get().empty());
  out = korvex::fromClient(answer(R"({"firewallEnabled": true})"), korvex::FirewallConfig{});
  EXPECT_TRUE(out->Rules.isNull() && out->IPRules.isNull());
}

// ---------------------------------------------------------------- IDs across an update

TEST(FirewallConfig, RulesKeepTheirIDsWhileTheyKeepTheirNames) {
  // keepUnchangedRuleIDs works on host values rather than on models, so the prior state and each
  // plan are written out through this schema first.
  const host::Schema& schema = korvex::firewallConfigSchema();
  korvex::FirewallRule a = rule("aaaa", {condition("path", "ex")});
  korvex::FirewallRule b = rule("bbbb", {condition("path", "nex")});
  // The prior rules are copies that differ from the planned ones in nothing but their ID, so an
  // untouched planned rule equals its prior one in all other fields.
  korvex::FirewallRule priorA = a, priorB = b;
  priorA.ID = std::string("rule_a");
  priorB.ID = std::string("rule_b");
  // The fields are filled by position: ID, hostname, address, notes, action. The ID is left null.
  korvex::FirewallIPRule ip{host::String(), std::string("example.com"), std::string("10.0.0.0/8"),
                            std::string("office"), std::string("deny")};
  korvex::FirewallIPRule priorIP = ip;
  priorIP.ID = std::string("ip_1");
  korvex::FirewallConfig priorModel = withRules({priorA, priorB});
  priorModel.IPRules = korvex::FirewallIPRules{std::vector<korvex::FirewallIPRule>{priorIP}};
  const host::Value prior = host::writeObject(schema.block, priorModel);

  // The name stays the same and only the description changes, so this rule is expected to keep
  // rule_a.
  korvex::FirewallRule edited = a;
  edited.Description = std::string("now described");
  // Only the name differs, and that is enough to lose the ID: it is expected to be unknown
  // although everything else still matches the prior rule.
  korvex::FirewallRule renamed = a;
  renamed.Name = std::string("cccc");
  korvex::FirewallRule sameNameAsB = b;  // an edited copy of b next to an unchanged b
  sameNameAsB.Active = false;
  korvex::FirewallIPRule editedIP = ip;
  editedIP.Action = std::string("challenge");
  // A different address makes it another IP rule, so its ID becomes unknown. The changed action of
  // editedIP above leaves ip_1 in place.
  korvex::FirewallIPRule movedIP = ip;
  movedIP.IP = std::string("192.0.2.0/24");
  struct Case {
    const char* what;
    // The expected IDs belong to these rules by index, in planned order and not in the order of
    // the prior state.
    std::vector<korvex::FirewallRule> rules;
    std::vector<const char*> ids;  // nullptr: unknown
    // Each case must fill this in, since the loop dereferences it without a check.
    std::optional<korvex::FirewallIPRule> ipRule;
    const char* ipID;
  };
  // In the last case two planned rules are named bbbb. The unchanged one is expected to get rule_b
  // although it stands second, and the edited copy in front of it gets an unknown ID, so one ID is
  // never handed to two rules.
  const std::vector<Case> cases = {
      {"b moved to the front and a edited", {b, edited}, {"rule_b", "rule_a"}, ip, "ip_1"},
      {"a renamed", {renamed, b}, {nullptr, "rule_b"}, editedIP, "ip_1"},
      {"an edited copy of b before b", {sameNameAsB, b}, {nullptr, "rule_b"}, movedIP, nullptr},
  };
  for (const Case& c : cases) {
    // A copy, because the cases are const and the IDs are overwritten next. In the first case this
    // gives b the ID rule_a, which is wrong for it and has to be replaced by rule_b.
    std::vector<korvex::FirewallRule> planned = c.rules;
    // What an index-wise proposal would carry.
    for (size_t i = 0; i < planned.size(); ++i) planned[i].ID = std::string(i == 0 ? "rule_a" : "rule_b");
    korvex::FirewallConfig planModel = withRules(planned);
    // The planned IP rule goes in with a null ID, so an ip_1 in the result can come only from the
    // prior state.
    planModel.IPRules = korvex::FirewallIPRules{std::vector<korvex::FirewallIPRule>{*c.ipRule}};
    const host::Value plan = host::writeObject(schema.block, planModel);
    // Taken together, the cases ask for this order: an unchanged rule gets its own ID first, an
    // edited rule then gets the ID still free under its name, and a rule with no match turns
    // unknown, which Terraform shows as known after apply.
    const host::Value out = korvex::keepUnchangedRuleIDs(plan, prior);
    const host::Value& rules = *out.attr("rules")->attr("rule");
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const host::Value& id = *rules.elements()[i].attr("id");
      if (c.ids[i]) {
        // Checking isKnown first lets an unexpected unknown show up as a readable mismatch.
        EXPECT_EQ(id.isKnown() ? id.asString() : "(unknown)", c.ids[i]) << c.what << ", rule " << i;
      } else {
        EXPECT_TRUE(id.isUnknown()) << c.what << ", rule " << i;
      }
    }
    const host::Value& ipID = *out.attr("ip_rules")->attr("rule")->elements()[0].attr("id");
    if (c.ipID) {
      EXPECT_EQ(ipID.isKnown() ? ipID.asString() : "(unknown)", c.ipID) << c.what;
    } else {
      EXPECT_TRUE(ipID.isUnknown()) << c.what;
    }
    // Nothing else moved.
    auto withoutRules = [](const host::Value& v) {
      // Both blocks are replaced by nulls of their own types, so the rest of the two objects can
      // be compared while the object type stays the same.
      return v.withAttr("rules", host::Value::null(v.attr("rules")->type()))
          .withAttr("ip_rules", host::Value::null(v.attr("ip_rules")->type()));
    };
    EXPECT_TRUE(withoutRules(out).equals(withoutRules(plan))) << c.what;
  }
}

// ---------------------------------------------------------------- bypass rules

TEST(FirewallBypass, ImportIDs) {
  struct Case {
    const char* id;
    bool ok;
    const char* team;
    const char* project;
    const char* domain;
    const char* ip;
  };
  // The slash after the team is required even when the team is empty: "/prj_1#..." is accepted and
  // "prj_1#..." is refused. One "#" means a rule for the whole project, with "*" as its domain;
  // two put a domain before the address; none or three are refused. The slash of a CIDR range
  // stays part of the address.
  const Case cases[] = {
      {"team_1/prj_1#203.0.113.0/24", true, "team_1", "prj_1", "*", "203.0.113.0/24"},
      {"/prj_1#www.example.com#198.51.100.7", true, "", "prj_1", "www.example.com", "198.51.100.7"},
      {"team_1/prj_1#a.example.com#2001:db8::/32", true, "team_1", "prj_1", "a.example.com", "2001:db8::/32"},
      {"prj_1#198.51.100.7", false, "", "", "", ""},
      {"team_1/prj_1", false, "", "", "", ""},
      {"team_1/a#b#c#d", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    auto got = korvex::splitBypassID(c.id);
    ASSERT_EQ(got.has_value(), c.ok) << c.id;
    // A refused ID leaves nothing to look at, and dereferencing the empty result would be
    // undefined.
    if (!c.ok) continue;
    EXPECT_EQ(got->teamID, c.team);
    EXPECT_EQ(got->projectID, c.project);
    EXPECT_EQ(got->domain, c.domain);
    EXPECT_EQ(got->sourceIp, c.ip);
  }
}

TEST(FirewallBypass, StateKeepsTheTeamNotTheOwner) {
  client::FirewallBypass b;
  b.OwnerId = "usr_1";  // a personal account: the owner is a user
  b.Id = "prj_1#203.0.113.0/24";
  b.Ip = "203.0.113.0/24";
  b.IsProjectRule = true;
  // The team comes from the second argument. An empty one gives a null team, although the answer
  // names an owner that could be mistaken for one.
  auto r = korvex::responseToBypassRule(b, "");
  EXPECT_TRUE(r.TeamID.isNull());
  EXPECT_EQ(r.ProjectID.get(), "prj_1");
  // The answer has no domain for a project-wide rule, and the state shows it as "*", the same form
  // that an import ID without a domain produces.
  EXPECT_EQ(r.Domain.get(), "*");
  b.IsProjectRule = false;
  b.Domain = "www.example.com";
  b.Id = "prj_1#www.example.com#203.0.113.0/24";
  r = korvex::responseToBypassRule(b, "team_1");
  // The owner is still usr_1 at this point, so team_1 can come only from the argument.
  EXPECT_EQ(r.TeamID.get(), "team_1");
  EXPECT_EQ(r.Domain.get(), "www.example.com");
}

TEST(FirewallBypass, CallsNameTheRuleSafely) {
  // The space in the project ID makes the escaping of the query visible. The listing puts a domain
  // rule before the project-wide rule of the same address, so a lookup that took the first match
  // on the address would return the wrong one.
  Fixture<host::Resource> f(korvex::newFirewallBypassResource(), [](const FakeServer::Seen& s) {
    if (s.method == "GET")
      return json(200, R"({"result": [
        {"OwnerId": "team_1", "Id": "prj 1#a.example.com#10.0.0.0/8", "Domain": "a.example.com", "Ip": "10.0.0.0/8",
         "IsProjectRule": false},
        {"OwnerId": "team_1", "Id": "prj 1#10.0.0.0/8", "Domain": "", "Ip": "10.0.0.0/8", "IsProjectRule": true}]})");
    return json(200, R"({"result": [{"OwnerId": "team_1", "Id": "prj 1#10.0.0.0/8", "Ip": "10.0.0.0/8",
                                     "IsProjectRule": true}]})");
  });
  // A separate client with no default team, so a teamId in a target proves that the call itself
  // was given one.
  client::Client c(kToken, f.srv.url());
  // The "*" domain stands for the whole project: the create body has projectScope true and no
  // domain, and the lookup has to return the project-wide entry.
  client::FirewallBypassRule whole{"*", "10.0.0.0/8", false};
  auto created = client::CreateFirewallBypass(c, f.ctx, "team_1", "prj 1", whole);
  ASSERT_TRUE(created.ok()) << created.error().text();
  auto got = client::GetFirewallBypass(c, f.ctx, "", "prj 1", whole);
  ASSERT_TRUE(got.ok() && got.value());
  EXPECT_TRUE((*got)->IsProjectRule);
  // The address is listed but this domain is not. The expected result is a successful call with an
  // empty value, which lets callers tell a missing rule from a failed request.
  client::FirewallBypassRule other{"b.example.com", "10.0.0.0/8", false};
  got = client::GetFirewallBypass(c, f.ctx, "", "prj 1", other);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got.value().has_value());

  const auto seen = f.srv.seen();
  // The requests in order: the create, the lookup of the project-wide rule, and the lookup of the
  // unlisted domain.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/security/firewall/bypass?projectId=prj%201&teamId=team_1");
  EXPECT_EQ(parse(seen[0].body), parse(R"({"sourceIp": "10.0.0.0/8", "projectScope": true})"));
  // The read names no domain: a domain the project lost cannot make the query fail.
  EXPECT_EQ(seen[2].target, "/v1/security/firewall/bypass?projectId=prj%201&sourceIp=10.0.0.0%2F8");
}

TEST(FirewallBypass, DeleteOfARuleAlreadyGone) {
  struct Case {
    int deleteStatus;
    bool stillListed;
    bool fails;
  };
  // A 404 counts as deleted. A 400 is ambiguous and is settled by the listing: success when the
  // rule is no longer there, failure while it still is. A 500 fails even though the listing is
  // empty, so the listing must not excuse every refusal.
  for (const Case& c : {Case{404, false, false}, Case{400, false, false}, Case{400, true, true},
                        Case{500, false, true}, Case{200, false, false}}) {
    // The handler captures the case by reference, which works because the fixture is destroyed at
    // the end of the same iteration.
    Fixture<host::Resource> f(korvex::newFirewallBypassResource(), [&c](const FakeServer::Seen& s) {
      if (s.method == "DELETE")
        return c.deleteStatus == 200 ? json(200, R"({"result": []})")
                                     : json(c.deleteStatus, R"({"error": {"code": "x", "message": "refused"}})");
      // Any request other than the DELETE gets the listing. Its one entry has the ID, domain and
      // address of the state below, so it counts as the same rule.
      return json(200, c.stillListed ? R"({"result": [{"Id": "prj_1#d.example.com#10.0.0.1",
                                           "Domain": "d.example.com", "Ip": "10.0.0.1"}]})"
                                      : R"({"result": []})");
    });
    korvex::FirewallBypassRule state;
    state.ID = std::string("prj_1#d.example.com#10.0.0.1");
    state.ProjectID = std::string("prj_1");
    state.Domain = std::string("d.example.com");
    state.SourceIp = std::string("10.0.0.1");
    const host::Schema& schema = korvex::firewallBypassSchema();
    host::StateResponse resp(schema.block, schema.valueType());
    f.obj->remove(f.ctx, host::DeleteRequest{host::ObjectValue(host::writeObject(schema.block, state), &schema.block)},
                  resp);
    EXPECT_EQ(resp.diags.hasError(), c.fails) << c.deleteStatus << " " << c.stillListed;
  }
}

TEST(FirewallBypass, ARuleNoLongerListed) {
  // The platform lists another rule of the source IP only.
  Fixture<host::Resource> f(korvex::newFirewallBypassResource(), [](const FakeServer::Seen&) {
    return json(200, R"({"result": [{"Id": "prj_1#b.example.com#10.0.0.1", "Domain": "b.example.com",
                                     "Ip": "10.0.0.1"}]})");
  });
  const host::Schema& schema = korvex::firewallBypassSchema();

  // A read drops it from the state.
  korvex::FirewallBypassRule state;
  // Same project and address as the listed rule but another domain, so a match on the address
  // alone would wrongly keep this state.
  state.ID = std::string("prj_1#a.example.com#10.0.0.1");
  state.ProjectID = std::string("prj_1");
  state.Domain = std::string("a.example.com");
  state.SourceIp = std::string("10.0.0.1");
  host::StateResponse read(schema.block, schema.valueType());
  f.obj->read(f.ctx,
              host::ReadRequest{host::ObjectValue(host::writeObject(schema.block, state), &schema.block), ""}, read);
  EXPECT_FALSE(read.diags.hasError());
  // A null state is how a provider tells Terraform that the resource is gone. The next plan then
  // offers to create it again, which is why the read reports no error.
  EXPECT_TRUE(read.state.isNull());

  // An import reports it.
  host::StateResponse imported(schema.block, schema.valueType());
  // An import has no earlier state that could be dropped, so the same missing rule has to be an
  // error here. The team and the project in its text come from the import ID.
  f.obj->importState(f.ctx, host::ImportRequest{"team_1/prj_1#a.example.com#10.0.0.1"}, imported);
  ASSERT_EQ(imported.diags.errorCount(), 1u);
  EXPECT_EQ(imported.diags.items()[0].summary, "Error reading Firewall Bypass");
  EXPECT_EQ(imported.diags.items()[0].detail,
            "Could not get Firewall Bypass team_1 prj_1, unexpected error: the rule was not found");
}

// ---------------------------------------------------------------- attack challenge mode

TEST(AttackChallengeMode, ReadsTheProjectAndSetsTheSwitch) {
  // Targets are matched by prefix so that a query string may follow. "/v10/projects/prj_missing"
  // does not begin with the known project's path and falls through to the 404.
  Fixture<host::DataSource> f(korvex::newAttackChallengeModeDataSource(), [](const FakeServer::Seen& s) {
    if (s.target.rfind("/v10/projects/prj_1", 0) == 0) return json(200, R"({"id": "prj_1", "name": "p"})");
    if (s.target.rfind("/security/attack-mode", 0) == 0) return json(200, R"({"attackModeEnabled": true})");
    return json(404, R"({"error": {"code": "not_found", "message": "Project not found"}})");
  });
  client::Client c(kToken, f.srv.url());
  auto got = client::GetAttackChallengeMode(c, f.ctx, "prj_1", "");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->Enabled);  // no "security" member: off
  // The fields are the project, the team and the wanted switch. The team is empty and the client
  // has no default one.
  auto set = client::UpdateAttackChallengeMode(c, f.ctx, client::AttackChallengeMode{"prj_1", "", true});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set->Enabled);
  const auto seen = f.srv.seen();
  // Index 0 is the read of the project, so the update is the second request.
  EXPECT_EQ(seen[1].target, "/security/attack-mode");  // no team, no team query
  EXPECT_EQ(parse(seen[1].body), parse(R"({"projectId": "prj_1", "attackModeEnabled": true})"));

  // The data source on an unknown project reports it.
  const host::Schema& schema = korvex::attackChallengeModeDataSourceSchema();
  korvex::AttackChallengeMode cfg;
  cfg.ProjectID = std::string("prj_missing");
  host::StateResponse resp(schema.block, schema.valueType());
  f.obj->read(f.ctx, host::DataReadRequest{host::ObjectValue(host::writeObject(schema.block, cfg), &schema.block)},
              resp);
  ASSERT_EQ(resp.diags.errorCount(), 1u);
  EXPECT_EQ(resp.diags.items()[0].summary, "Error reading Attack Challenge Mode");
  // The platform's own message has to reach the user inside the detail, next to whatever the data
  // source adds.
  EXPECT_NE(resp.diags.items()[0].detail.find("Project not found"), std::string::npos);
}
