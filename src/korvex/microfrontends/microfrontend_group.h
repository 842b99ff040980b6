// korvex_microfrontend_group and korvex_microfrontend_group_membership:
// groups of a team's projects behind one default app, and the further
// projects that join them.
#pragma once

#include <string>

#include "client/microfrontends/microfrontend_group.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct MicrofrontendGroupDefaultApp {
  host::String ProjectID;
  host::String DefaultRoute;
};

struct MicrofrontendGroup {
  host::String TeamID;
  host::String ID;
  host::String Name;
  host::String Slug;
  host::Tri<MicrofrontendGroupDefaultApp> DefaultApp;
};

struct MicrofrontendGroupMembership {
  host::String ProjectID;
  host::String MicrofrontendGroupID;
  host::String TeamID;
  host::String DefaultRoute;
  host::Bool RouteObservabilityToThisProject;
};

// The group's default app is its `DefaultApp` (empty texts when it has none).
MicrofrontendGroup convertResponseToMicrofrontendGroup(const client::MicrofrontendGroup& g);
MicrofrontendGroupMembership convertResponseToMicrofrontendGroupMembership(const client::MicrofrontendGroupMembership& m);
// The membership call of a planned member (or of a group's default app): the
// route left to the platform when unknown, observability true unless set to
// false.
client::MicrofrontendGroupMembership toMembershipRequest(const MicrofrontendGroupMembership& plan,
                                                         bool isDefaultApp = false);

}  // namespace korvex
