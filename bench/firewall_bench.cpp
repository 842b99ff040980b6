// The firewall document both ways, at the size of a large configuration:
// 300 custom rules (two condition groups each) and 200 IP rules, with the
// whole core rule set configured.
//   model -> platform: toClient and the JSON body of the PUT;
//   platform -> model: decoding the answer and fromClient against the plan;
//   state <-> model: reading and writing the Terraform value through the schema.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/security/firewall_config.h"
#include "korvex/security/firewall_config.h"

namespace {

// Times the conversions of a firewall configuration on one shared fixture. The constructor builds
// a plan, converts it with toClient, gives the result IDs, and derives from it both the JSON
// answer and the stored state, so all of them describe the same rules. Each benchmark then runs
// its own part of the round trip over these inputs without changing them.
korvex::FirewallCondition condition(const std::string& type, const std::string& op) {
  korvex::FirewallCondition c;
  c.Type = type;
  c.Op = op;
  return c;
}

struct Fixture {
  korvex::FirewallConfig plan;
  std::string answer;  // what the platform answers to the PUT
  host::Value state;

  Fixture() {
    plan.ProjectID = std::string("prj_bench");
    plan.TeamID = std::string("team_bench");
    plan.Enabled = true;
    korvex::CRSRule owasp;
    // member is a pointer to a field of CRSRule, so the loop sets each listed family without
    // naming it, and a family added to families() is covered with no change here.
    for (const auto& f : korvex::CRSRule::families()) {
      korvex::CRSRuleConfig c;
      c.Action = std::string("deny");
      owasp.*f.member = c;
    }
    korvex::FirewallManagedRulesets managed;
    managed.OWASP = owasp;
    plan.ManagedRulesets = managed;

    std::vector<korvex::FirewallRule> rules;
    for (int i = 0; i < 300; ++i) {
      korvex::FirewallRule r;
      // Unknown, as in a plan for rules that do not exist yet; known IDs appear only in the answer
      // built below.
      r.ID = host::String::unknown();
      r.Name = "rule-" + std::to_string(i);
      r.Description = "rule number " + std::to_string(i);
      korvex::FirewallMitigate m;
      m.Action = std::string(i % 2 ? "deny" : "log");
      r.Action = m;
      // The first group holds a path and a header condition, the second one country condition. The
      // index goes into the value of each, so no two rules have the same conditions.
      korvex::FirewallCondition path = condition("path", "pre");
      path.Value = "/p" + std::to_string(i);
      korvex::FirewallCondition header = condition("header", "eq");
      header.Key = std::string("x-client");
      header.Value = "c" + std::to_string(i);
      korvex::FirewallCondition country = condition("geo_country", "inc");
      country.Values = std::vector<std::string>{"DE", "FR", std::to_string(i)};
      korvex::FirewallConditionGroup g1, g2;
      g1.Conditions = std::vector<korvex::FirewallCondition>{path, header};
      g2.Conditions = std::vector<korvex::FirewallCondition>{country};
      r.ConditionGroup = std::vector<korvex::FirewallConditionGroup>{g1, g2};
      rules.push_back(std::move(r));
    }
    korvex::FirewallRules ruleBlock;
    ruleBlock.Rules = std::move(rules);
    plan.Rules = ruleBlock;

    std::vector<korvex::FirewallIPRule> ips;
    for (int i = 0; i < 200; ++i) {
      korvex::FirewallIPRule ip;
      ip.ID = host::String::unknown();
      ip.Hostname = std::string("www.example.com");
      // With 200 entries i / 250 is 0 and the last part runs from 0 to 199. The split keeps that
      // part within an octet should the count grow.
      ip.IP = "198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      ip.Action = std::string("deny");
      ips.push_back(std::move(ip));
    }
    korvex::FirewallIPRules ipBlock;
    ipBlock.Rules = std::move(ips);
    plan.IPRules = ipBlock;

    // The platform's answer: the document with IDs and every family.
    client::FirewallConfig sent = korvex::toClient(plan).value();
    // The IDs must be set before the answer and the state are made, since both are taken from
    // sent.
    for (size_t i = 0; i < sent.Rules.size(); ++i) sent.Rules[i].ID = "rule_" + std::to_string(i);
    for (size_t i = 0; i < sent.IPRules.size(); ++i) sent.IPRules[i].ID = "ip_" + std::to_string(i);
    // The "active" key is the wrapper that BM_FirewallFromClient reads back as out->Active.
    answer = "{\"active\":" + client::toJSON(sent) + ",\"error\":{}}";
    state = host::writeObject(korvex::firewallConfigSchema().block, korvex::fromClient(sent, plan).value());
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_FirewallToClient(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto body = korvex::toClient(f.plan);
    benchmark::DoNotOptimize(client::toJSON(body.value()));
  }
}
BENCHMARK(BM_FirewallToClient)->Unit(benchmark::kMicrosecond);

// Leaves out the JSON step, so the gap to BM_FirewallToClient is the cost of writing the body.
void BM_FirewallToClientRecordOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(korvex::toClient(f.plan));
}
BENCHMARK(BM_FirewallToClientRecordOnly)->Unit(benchmark::kMicrosecond);

void BM_FirewallFromClient(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto out = client::fromJSON<client::PutFirewallConfigResponse>(f.answer);
    if (!out.ok()) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop before out
      // is dereferenced.
      state.SkipWithError(out.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(korvex::fromClient(out->Active, f.plan));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.answer.size()));
}
BENCHMARK(BM_FirewallFromClient)->Unit(benchmark::kMicrosecond);

void BM_FirewallStateToModel(benchmark::State& state) {
  const Fixture& f = fixture();
  const host::Block& block = korvex::firewallConfigSchema().block;
  for (auto _ : state) {
    // Fresh on each pass, so neither fields nor diagnostics carry over from the one before.
    korvex::FirewallConfig m;
    host::Diagnostics d;
    benchmark::DoNotOptimize(host::readObject(block, f.state, m, d));
    benchmark::DoNotOptimize(host::writeObject(block, m));
  }
}
BENCHMARK(BM_FirewallStateToModel)->Unit(benchmark::kMicrosecond);

void BM_FirewallKeepRuleIDs(benchmark::State& state) {
  const Fixture& f = fixture();
  // Both arguments are the same state, so this measures the case where no rule has changed.
  for (auto _ : state) benchmark::DoNotOptimize(korvex::keepUnchangedRuleIDs(f.state, f.state));
}
BENCHMARK(BM_FirewallKeepRuleIDs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
