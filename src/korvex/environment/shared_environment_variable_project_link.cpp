// korvex_shared_environment_variable_project_link: links one project to an
// existing shared environment variable without owning the variable.
#include <algorithm>

#include "client/environment/environment_variable.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

// create, read and remove build this positionally as {variable ID, project ID, team ID}. The three
// fields share one type, so reordering them would still compile and quietly swap values in the
// state.
struct SharedEnvironmentVariableProjectLink {
  host::String SharedEnvironmentVariableID;
  host::String ProjectID;
  host::String TeamID;
};

namespace {

// Built on the first call and shared afterwards. Since update only reports an error, a change to
// any configurable attribute has to force replacement, and an attribute added here needs the same.
const host::Schema& linkSchema() {
  static const host::Schema s = schemaOf(
      "Links a project to an existing Shared Environment Variable. Destroying the link unlinks the project; the "
      "variable itself is left alone.",
      {
        attr::string("shared_environment_variable_id", Mode::Required)
            .describe("The ID of the shared environment variable.")
            .modify(planmod::requiresReplace())
            .bind(&SharedEnvironmentVariableProjectLink::SharedEnvironmentVariableID),
        attrs::projectID("The ID of the project to link.").bind(&SharedEnvironmentVariableProjectLink::ProjectID),
        attrs::teamID("The team that owns the variable. Defaults to the provider's team.")
            .bind(&SharedEnvironmentVariableProjectLink::TeamID),
      });
  return s;
}

host::LogFields linkFields(const SharedEnvironmentVariableProjectLink& m) {
  return {{"team_id", m.TeamID.get()},
          {"shared_environment_variable_id", m.SharedEnvironmentVariableID.get()},
          {"project_id", m.ProjectID.get()}};
}

// A partial update that names only this project in a link or unlink list.
client::UpdateSharedEnvironmentVariableRequest linkRequest(const SharedEnvironmentVariableProjectLink& m, bool link) {
  // Serves both directions. For project "prj_a", link = true sets Link to {"prj_a"} and leaves
  // Unlink at its default; link = false does the reverse. The variable's key and value are not
  // set.
  client::UpdateSharedEnvironmentVariableRequest req;
  req.TeamID = m.TeamID.get();
  req.EnvID = m.SharedEnvironmentVariableID.get();
  (link ? req.ProjectIDUpdates.Link : req.ProjectIDUpdates.Unlink) = {m.ProjectID.get()};
  return req;
}

// The link has no record of its own: create and remove are updates of the variable, and read
// decides whether the link exists by looking for the project in the variable's list.
class SharedEnvironmentVariableProjectLinkResource : public ModelResource<SharedEnvironmentVariableProjectLink> {
 public:
  // Import is off: read takes the project ID from the prior state, because the variable's answer
  // can list many projects and cannot say which one this link means.
  SharedEnvironmentVariableProjectLinkResource()
      : ModelResource("_shared_environment_variable_project_link", linkSchema, /*imports=*/false) {}

  void create(host::Context& ctx, SharedEnvironmentVariableProjectLink& plan, host::StateResponse& resp) override {
    auto out = client::UpdateSharedEnvironmentVariable(client(), ctx, linkRequest(plan, true));
    // The answer describes the variable, so the ID and team come from it, while the project ID is
    // carried over from the plan.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error linking project to shared environment variable",
                  "Could not link project to shared environment variable",
                  "linked shared environment variable to project"},
                 [&](const auto& r) { return SharedEnvironmentVariableProjectLink{r.ID, plan.ProjectID, r.TeamID}; },
                 linkFields);
  }

  void read(host::Context& ctx, SharedEnvironmentVariableProjectLink& state, host::StateResponse& resp) override {
    auto out = client::GetSharedEnvironmentVariable(client(), ctx, state.TeamID.get(),
                                                    state.SharedEnvironmentVariableID.get());
    // ok() is tested first because a failed result has no project list to search. With ProjectIDs
    // {"prj_a", "prj_b"} and "prj_c" in the state, find returns end() and the link counts as gone.
    if (out.ok() && std::ranges::find(out->ProjectIDs, state.ProjectID.get()) == out->ProjectIDs.end()) {
      ctx.log().info("failed to read shared environment variable for linked project", linkFields(state));
      // The return after this matters: falling through would write the link back into the state.
      resp.removeState();
      return;
    }
    // Reached when the project is still listed or the call failed. A missing variable is reported
    // as an error, unlike a missing project, which drops the state.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading shared environment variable", "Could not read shared environment variable",
                  "read shared environment variable for linked project"},
                 [&](const auto& r) { return SharedEnvironmentVariableProjectLink{r.ID, state.ProjectID, r.TeamID}; },
                 linkFields);
  }

  void update(host::Context&, SharedEnvironmentVariableProjectLink&, const SharedEnvironmentVariableProjectLink&,
              host::StateResponse& resp) override {
    resp.diags.addError("Linking should always be recreated",
                        "Something incorrectly caused an Update, this should always be recreated instead of updated.");
  }

  void remove(host::Context& ctx, const SharedEnvironmentVariableProjectLink& state,
              host::StateResponse& resp) override {
    auto out = client::UpdateSharedEnvironmentVariable(client(), ctx, linkRequest(state, false));
    // A variable that is gone is reported: unlinking is an update of it.
    if (!out.ok()) {
      addOpError(resp.diags,
                 {"Error unlinking project from shared environment variable",
                  "Could not unlink project from shared environment variable", ""},
                 out.error());
      return;
    }
    ctx.log().info("project unlinked from shared environment",
                   linkFields(SharedEnvironmentVariableProjectLink{out.value().ID, state.ProjectID, out.value().TeamID}));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newSharedEnvironmentVariableProjectLinkResource() {
  return std::make_unique<SharedEnvironmentVariableProjectLinkResource>();
}

}  // namespace korvex
