#include "client/security/firewall_config.h"

namespace client {

const Record<ManagedRule>& RecordOf<ManagedRule>::get() {
  static const auto r = Record<ManagedRule>().field("active", &ManagedRule::Active);
  return r;
}

const Record<CoreRuleSet>& RecordOf<CoreRuleSet>::get() {
  static const auto r = Record<CoreRuleSet>()
                            .field("active", &CoreRuleSet::Active)
                            .field("action", &CoreRuleSet::Action);
  return r;
}

const Record<FirewallCondition>& RecordOf<FirewallCondition>::get() {
  static const auto r = Record<FirewallCondition>()
                            .field("type", &FirewallCondition::Type)
                            .field("op", &FirewallCondition::Op)
                            .field("neg", &FirewallCondition::Neg)
                            .field("key", &FirewallCondition::Key)
                            .field("value", &FirewallCondition::Value);
  return r;
}

const Record<FirewallConditionGroup>& RecordOf<FirewallConditionGroup>::get() {
  static const auto r =
      Record<FirewallConditionGroup>().field("conditions", &FirewallConditionGroup::Conditions);
  return r;
}

const Record<FirewallRateLimit>& RecordOf<FirewallRateLimit>::get() {
  static const auto r = Record<FirewallRateLimit>()
                            .field("algo", &FirewallRateLimit::Algo)
                            .field("window", &FirewallRateLimit::Window)
                            .field("limit", &FirewallRateLimit::Limit)
                            .field("keys", &FirewallRateLimit::Keys)
                            .field("action", &FirewallRateLimit::Action);
  return r;
}

const Record<FirewallRedirect>& RecordOf<FirewallRedirect>::get() {
  static const auto r = Record<FirewallRedirect>()
                            .field("location", &FirewallRedirect::Location)
                            .field("permanent", &FirewallRedirect::Permanent);
  return r;
}

const Record<FirewallMitigate>& RecordOf<FirewallMitigate>::get() {
  static const auto r = Record<FirewallMitigate>()
                            .field("action", &FirewallMitigate::Action)
                            .field("rateLimit", &FirewallMitigate::RateLimit, kOmitEmpty)
                            .field("redirect", &FirewallMitigate::Redirect, kOmitEmpty)
                            .field("actionDuration", &FirewallMitigate::ActionDuration, kOmitEmpty);
  return r;
}

const Record<FirewallAction>& RecordOf<FirewallAction>::get() {
  static const auto r = Record<FirewallAction>().field("mitigate", &FirewallAction::Mitigate);
  return r;
}

const Record<FirewallRule>& RecordOf<FirewallRule>::get() {
  static const auto r = Record<FirewallRule>()
                            .field("id", &FirewallRule::ID, kOmitEmpty)
                            .field("name", &FirewallRule::Name)
                            .field("description", &FirewallRule::Description, kOmitEmpty)
                            .field("active", &FirewallRule::Active)
                            .field("conditionGroup", &FirewallRule::ConditionGroup)
                            .field("action", &FirewallRule::Action);
  return r;
}

const Record<FirewallIPRule>& RecordOf<FirewallIPRule>::get() {
  static const auto r = Record<FirewallIPRule>()
                            .field("id", &FirewallIPRule::ID, kOmitEmpty)
                            .field("hostname", &FirewallIPRule::Hostname)
                            .field("ip", &FirewallIPRule::IP)
                            .field("notes", &FirewallIPRule::Notes, kOmitEmpty)
                            .field("action", &FirewallIPRule::Action);
  return r;
}

const Record<FirewallConfig>& RecordOf<FirewallConfig>::get() {
  static const auto r = Record<FirewallConfig>()
                            .field("projectId", &FirewallConfig::ProjectID, kNotSent)
                            .field("teamId", &FirewallConfig::TeamID, kNotSent)
                            .field("firewallEnabled", &FirewallConfig::Enabled)
                            .field("managedRules", &FirewallConfig::ManagedRulesets, kOmitEmpty)
                            .field("rules", &FirewallConfig::Rules, kOmitEmpty)
                            .field("ips", &FirewallConfig::IPRules, kOmitEmpty)
                            .field("crs", &FirewallConfig::CRS, kOmitEmpty);
  return r;
}

const Record<PutFirewallConfigResponse>& RecordOf<PutFirewallConfigResponse>::get() {
  static const auto r = Record<PutFirewallConfigResponse>().field("active", &PutFirewallConfigResponse::Active);
  return r;
}

Result<FirewallConfig> GetFirewallConfig(Client& c, runtime::Context& ctx, const std::string& projectID,
                                         const std::string& teamID) {
  const std::string url = c.url("/v1/security/firewall/config/active", {}, teamID, {{"projectId", projectID}});
  auto out = c.request<FirewallConfig>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return out.error();
  out->ProjectID = projectID;
  out->TeamID = c.teamID(teamID);
  return out;
}

Result<FirewallConfig> PutFirewallConfig(Client& c, runtime::Context& ctx, const FirewallConfig& cfg) {
  const std::string url = c.url("/v1/security/firewall/config", {}, cfg.TeamID, {{"projectId", cfg.ProjectID}});
  auto out = c.request<PutFirewallConfigResponse>(clientRequest{&ctx, "PUT", url, toJSON(cfg), false});
  if (!out.ok()) return out.error();
  FirewallConfig active = std::move(out->Active);
  active.ProjectID = cfg.ProjectID;
  active.TeamID = c.teamID(cfg.TeamID);
  return active;
}

}  // namespace client
