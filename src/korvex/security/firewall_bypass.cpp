#include "korvex/security/firewall_bypass.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

FirewallBypassRule responseToBypassRule(const client::FirewallBypass& b, const std::string& teamID) {
  FirewallBypassRule r;
  r.ID = b.Id;
  r.ProjectID = b.Id.substr(0, b.Id.find('#'));
  r.TeamID = teamIDValue(teamID);
  r.Domain = b.IsProjectRule ? std::string(client::kBypassWholeProject) : b.Domain;
  r.SourceIp = b.Ip;
  return r;
}

std::optional<BypassID> splitBypassID(const std::string& id) {
  const size_t slash = id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  BypassID out;
  out.teamID = id.substr(0, slash);
  const std::string rule = id.substr(slash + 1);
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t hash = rule.find('#', start);
    pieces.push_back(rule.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
    if (hash == std::string::npos) break;
    start = hash + 1;
  }
  if (pieces.size() == 2) {
    out.projectID = pieces[0];
    out.domain = client::kBypassWholeProject;
    out.sourceIp = pieces[1];
  } else if (pieces.size() == 3) {
    out.projectID = pieces[0];
    out.domain = pieces[1];
    out.sourceIp = pieces[2];
  } else {
    return std::nullopt;
  }
  return out;
}

const host::Schema& firewallBypassSchema() {
  static const host::Schema s = schemaOf(
      "Provides a firewall bypass rule: requests from a source IP address or CIDR range skip the platform's system "
      "mitigations, for one production domain of a project or for the whole project.",
      {
        attrs::id("The rule's ID on the platform.").bind(&FirewallBypassRule::ID),
        attrs::projectID("The project the rule belongs to.").bind(&FirewallBypassRule::ProjectID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&FirewallBypassRule::TeamID),
        attr::string("domain", Mode::Required)
            .describe("A production domain of the project, or \"*\" for the whole project.")
            .modify(planmod::requiresReplace())
            .bind(&FirewallBypassRule::Domain),
        attr::string("source_ip", Mode::Required)
            .describe("The IP address or CIDR range whose requests bypass the mitigations.")
            .modify(planmod::requiresReplace())
            .bind(&FirewallBypassRule::SourceIp),
      });
  return s;
}

namespace {

client::FirewallBypassRule toRule(const std::string& domain, const std::string& sourceIp) {
  client::FirewallBypassRule r;
  r.Domain = domain;
  r.SourceIp = sourceIp;
  return r;
}

host::LogFields bypassFields(const std::string& teamID, const std::string& projectID) {
  return {{"team_id", teamID}, {"project_id", projectID}};
}

class FirewallBypassResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_firewall_bypass"; }
  host::Schema schema() const override { return firewallBypassSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    FirewallBypassRule plan;
    if (!req.plan.get(plan, resp.diags)) return;
    client::Client& c = client();
    auto out = client::CreateFirewallBypass(c, ctx, plan.TeamID.get(), plan.ProjectID.get(),
                                            toRule(plan.Domain.get(), plan.SourceIp.get()));
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error creating firewall bypass", "Could not create Firewall Bypass", "created firewall bypass rule"},
        [&](const auto& r) { return responseToBypassRule(r, c.teamID(plan.TeamID.get())); },
        bypassFields(plan.TeamID.get(), plan.ProjectID.get()));
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    FirewallBypassRule state;
    if (!req.state.get(state, resp.diags)) return;
    client::Client& c = client();
    auto out = client::GetFirewallBypass(c, ctx, state.TeamID.get(), state.ProjectID.get(),
                                         toRule(state.Domain.get(), state.SourceIp.get()));
    if (out.ok() && !out.value()) {  // no longer listed: gone
      resp.removeState();
      return;
    }
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading Firewall Bypass Rule",
         fmt::format("Could not get Firewall Bypass {} {}", state.TeamID.get(), state.ID.get()),
         "read firewall bypass rule"},
        [&](const auto& r) { return responseToBypassRule(*r, c.teamID(state.TeamID.get())); },
        bypassFields(state.TeamID.get(), state.ProjectID.get()));
  }

  // Every attribute replaces the rule: an update only takes the plan.
  void update(host::Context&, const host::UpdateRequest& req, host::StateResponse& resp) override {
    FirewallBypassRule plan;
    if (!req.plan.get(plan, resp.diags)) return;
    resp.setState(plan);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    FirewallBypassRule state;
    if (!req.state.get(state, resp.diags)) return;
    client::Client& c = client();
    const client::FirewallBypassRule rule = toRule(state.Domain.get(), state.SourceIp.get());
    client::Error err = client::RemoveFirewallBypass(c, ctx, state.TeamID.get(), state.ProjectID.get(), rule);
    if (!err.isNotFound() && err.statusCode() >= 400 && err.statusCode() < 500) {
      // A refusal for a rule the platform already dropped (with its domain,
      // say) is a rule gone; one it still lists is a real failure.
      auto still = client::GetFirewallBypass(c, ctx, state.TeamID.get(), state.ProjectID.get(), rule);
      if (still.ok() && !still.value()) return;
    }
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Firewall Bypass Rule",
                fmt::format("Could not delete Firewall Bypass Rule {} {}", state.TeamID.get(), state.ID.get()),
                "deleted firewall bypass rule"},
               bypassFields(state.TeamID.get(), state.ProjectID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitBypassID(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Firewall Bypass Rule", invalidImportID(req.id, {"team_id/bypass_rule_id"}));
      return;
    }
    client::Client& c = client();
    auto out = client::GetFirewallBypass(c, ctx, parts->teamID, parts->projectID,
                                         toRule(parts->domain, parts->sourceIp));
    if (out.ok() && !out.value()) {
      resp.diags.addError("Error reading Firewall Bypass",
                          fmt::format("Could not get Firewall Bypass {} {}, unexpected error: the rule was not found",
                                      parts->teamID, parts->projectID));
      return;
    }
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading Firewall Bypass",
         fmt::format("Could not get Firewall Bypass {} {}", parts->teamID, parts->projectID), "import firewall bypass"},
        [&](const auto& r) { return responseToBypassRule(*r, c.teamID(parts->teamID)); },
        bypassFields(parts->teamID, parts->projectID));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newFirewallBypassResource() { return std::make_unique<FirewallBypassResource>(); }

}  // namespace korvex
