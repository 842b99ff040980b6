#include "client/security/firewall_bypass.h"

namespace client {

const Record<FirewallBypassRule>& RecordOf<FirewallBypassRule>::get() {
  static const auto r = Record<FirewallBypassRule>()
                            .field("domain", &FirewallBypassRule::Domain, kOmitEmpty)
                            .field("sourceIp", &FirewallBypassRule::SourceIp)
                            .field("projectScope", &FirewallBypassRule::ProjectScope, kOmitEmpty);
  return r;
}

const Record<FirewallBypass>& RecordOf<FirewallBypass>::get() {
  static const auto r = Record<FirewallBypass>()
                            .field("OwnerId", &FirewallBypass::OwnerId)
                            .field("Id", &FirewallBypass::Id)
                            .field("Domain", &FirewallBypass::Domain)
                            .field("Ip", &FirewallBypass::Ip)
                            .field("IsProjectRule", &FirewallBypass::IsProjectRule)
                            .field("teamId", &FirewallBypass::TeamID, kNotSent);
  return r;
}

const Record<FirewallBypassList>& RecordOf<FirewallBypassList>::get() {
  static const auto r = Record<FirewallBypassList>().field("result", &FirewallBypassList::Result);
  return r;
}

namespace {

bool wholeProject(const FirewallBypassRule& rule) { return rule.Domain == kBypassWholeProject; }

// The body of a create or remove: a whole-project rule carries no domain.
std::string ruleBody(const FirewallBypassRule& rule) {
  FirewallBypassRule body = rule;
  if (wholeProject(rule)) {
    body.Domain.clear();
    body.ProjectScope = true;
  }
  return toJSON(body);
}

std::string bypassURL(Client& c, const std::string& teamID, const std::string& projectID, Query extra = {}) {
  Query q{{"projectId", projectID}};
  q.insert(q.end(), extra.begin(), extra.end());
  return c.url("/v1/security/firewall/bypass", {}, teamID, q);
}

}  // namespace

Result<std::optional<FirewallBypass>> GetFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                        const std::string& projectID, const FirewallBypassRule& rule) {
  const std::string url = bypassURL(c, teamID, projectID, {{"sourceIp", rule.SourceIp}});
  auto out = c.request<FirewallBypassList>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return out.error();
  for (FirewallBypass& b : out->Result) {
    if (b.Ip != rule.SourceIp) continue;
    const bool match = wholeProject(rule) ? b.IsProjectRule : (!b.IsProjectRule && b.Domain == rule.Domain);
    if (!match) continue;
    b.TeamID = c.teamID(teamID);
    return std::optional<FirewallBypass>(std::move(b));
  }
  return std::optional<FirewallBypass>();
}

Result<FirewallBypass> CreateFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID,
                                            const std::string& projectID, const FirewallBypassRule& rule) {
  const std::string url = bypassURL(c, teamID, projectID);
  auto out = c.request<FirewallBypassList>(clientRequest{&ctx, "POST", url, ruleBody(rule), false});
  if (!out.ok()) return out.error();
  if (out->Result.empty()) return Error::make("no result returned");
  FirewallBypass b = std::move(out->Result.front());
  b.TeamID = c.teamID(teamID);
  return b;
}

Error RemoveFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID, const std::string& projectID,
                           const FirewallBypassRule& rule) {
  const std::string url = bypassURL(c, teamID, projectID);
  FirewallBypassList ignored;
  return c.doRequest(clientRequest{&ctx, "DELETE", url, ruleBody(rule), false}, &ignored);
}

}  // namespace client
