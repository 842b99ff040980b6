#include "client/firewall_bypass.h"

namespace client {

const Record<FirewallBypassRule>& RecordOf<FirewallBypassRule>::get() {
  static const auto r = Record<FirewallBypassRule>()
                            .field("domain", &FirewallBypassRule::Domain, kOmitEmpty)
                            .field("sourceIp", &FirewallBypassRule::SourceIp)
                            .field("projectScope", &FirewallBypassRule::ProjectScope, kOmitEmpty);
  return r;
}

const Record<FirewallBypass>& RecordOf<FirewallBypass>::get() {
  // TeamID is marked as not sent; the look-up and create functions fill it in from the client
  // after parsing.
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

}  // namespace client
