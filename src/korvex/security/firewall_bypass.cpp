#include "korvex/security/firewall_bypass.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

FirewallBypassRule responseToBypassRule(const client::FirewallBypass& b, const std::string& teamID) {
  return {.ID = b.Id,
          .ProjectID = b.Id.substr(0, b.Id.find('#')),
          .TeamID = teamIDValue(teamID),
          .Domain = b.IsProjectRule ? std::string(client::kBypassWholeProject) : b.Domain,
          .SourceIp = b.Ip};
}

std::optional<BypassID> splitBypassID(const std::string& id) {
  const size_t slash = id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string rule = id.substr(slash + 1);
  const size_t first = rule.find('#');
  if (first == std::string::npos) return std::nullopt;
  const size_t second = rule.find('#', first + 1);
  BypassID out;
  out.teamID = id.substr(0, slash);
  out.projectID = rule.substr(0, first);
  if (second == std::string::npos) {  // "project#ip": the whole project
    out.domain = client::kBypassWholeProject;
    out.sourceIp = rule.substr(first + 1);
  } else {
    if (rule.find('#', second + 1) != std::string::npos) return std::nullopt;
    out.domain = rule.substr(first + 1, second - first - 1);
    out.sourceIp = rule.substr(second + 1);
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

class FirewallBypassResource : public ModelResource<FirewallBypassRule> {
 public:
  FirewallBypassResource() : ModelResource("_firewall_bypass", firewallBypassSchema) {}

  void create(host::Context& ctx, FirewallBypassRule& plan, host::StateResponse& resp) override {
    auto out = client::CreateFirewallBypass(client(), ctx, plan.TeamID.get(), plan.ProjectID.get(),
                                            client::FirewallBypassRule{plan.Domain.get(), plan.SourceIp.get()});
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error creating firewall bypass", "Could not create Firewall Bypass", "created firewall bypass rule"},
        [&](const auto& r) { return responseToBypassRule(r, client().teamID(plan.TeamID.get())); },
        teamProjectFields(plan.TeamID.get(), plan.ProjectID.get()));
  }

  void read(host::Context& ctx, FirewallBypassRule& state, host::StateResponse& resp) override {
    readListed(ctx, resp, {state.TeamID.get(), state.ProjectID.get(), state.Domain.get(), state.SourceIp.get()},
               OnNotFound::RemoveState,
               {"Error reading Firewall Bypass Rule",
                fmt::format("Could not get Firewall Bypass {} {}", state.TeamID.get(), state.ID.get()),
                "read firewall bypass rule"});
  }

  // Every attribute replaces the rule: an update only takes the plan.
  void update(host::Context&, FirewallBypassRule& plan, const FirewallBypassRule&, host::StateResponse& resp) override {
    resp.setState(plan);
  }

  void remove(host::Context& ctx, const FirewallBypassRule& state, host::StateResponse& resp) override {
    client::Client& c = client();
    const client::FirewallBypassRule rule{state.Domain.get(), state.SourceIp.get()};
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
               teamProjectFields(state.TeamID.get(), state.ProjectID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitBypassID(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Firewall Bypass Rule", invalidImportID(req.id, {"team_id/bypass_rule_id"}));
      return;
    }
    readListed(ctx, resp, *parts, OnNotFound::Report,
               {"Error reading Firewall Bypass",
                fmt::format("Could not get Firewall Bypass {} {}", parts->teamID, parts->projectID),
                "import firewall bypass"});
  }

 private:
  // Reads the rule as the platform lists it into the state. A rule it does
  // not list is gone: removed from the state, or (Report) an error.
  void readListed(host::Context& ctx, host::StateResponse& resp, const BypassID& id, OnNotFound notFound,
                  const OpWords& words) {
    auto out = client::GetFirewallBypass(client(), ctx, id.teamID, id.projectID,
                                         client::FirewallBypassRule{id.domain, id.sourceIp});
    if (out.ok() && !out.value()) {
      if (notFound == OnNotFound::RemoveState) {
        resp.removeState();
        return;
      }
      out = client::Error::make("the rule was not found");
    }
    setStateFrom(
        ctx, resp, out, notFound, words,
        [&](const auto& r) { return responseToBypassRule(*r, client().teamID(id.teamID)); },
        teamProjectFields(id.teamID, id.projectID));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newFirewallBypassResource() { return std::make_unique<FirewallBypassResource>(); }

}  // namespace korvex
