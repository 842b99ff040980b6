// korvex_integration_project_access: an integration configuration's access
// to one project, granted on create and revoked on delete.
#include "client/integrations/integration.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

struct IntegrationProjectAccess {
  host::String TeamID;
  host::String ProjectID;
  host::String IntegrationID;
};

const host::Schema& integrationProjectAccessSchema() {
  static const host::Schema s = schemaOf(
      "Gives an integration installed for selected projects access to one more project. The integration "
      "configuration must already exist. Any change replaces the access.",
      {
        attr::string("integration_id", Mode::Required)
            .describe("The ID of the integration configuration.")
            .modify(planmod::requiresReplace())
            .bind(&IntegrationProjectAccess::IntegrationID),
        attrs::projectID("The project the integration gets access to.").bind(&IntegrationProjectAccess::ProjectID),
        attrs::teamID("The team of the integration and the project. Defaults to the provider's team.")
            .bind(&IntegrationProjectAccess::TeamID),
      });
  return s;
}

// The fields of a log record, with whether the platform allows the access
// when the record says so.
host::LogFields accessFields(const std::string& teamID, const IntegrationProjectAccess& a,
                             std::optional<bool> allowed = std::nullopt) {
  host::LogFields fields = {
      {"team_id", teamID}, {"integration_id", a.IntegrationID.get()}, {"project_id", a.ProjectID.get()}};
  if (allowed) fields.emplace_back("allowed", *allowed);
  return fields;
}

// Create and Read: the access as planned (or stored) in the team the
// platform used, logged (with whether it is allowed, when `withAllowed`).
void setAccessState(host::Context& ctx, host::StateResponse& resp,
                    const client::Result<client::IntegrationProjectAccess>& out, OnNotFound notFound, std::string log,
                    const IntegrationProjectAccess& access, bool withAllowed) {
  setStateFrom(
      ctx, resp, out, notFound,
      {"Error granting integration project access", "Could not grant integration project access", std::move(log)},
      [&](const client::IntegrationProjectAccess& answer) {
        return IntegrationProjectAccess{teamIDValue(answer.TeamID), access.ProjectID, access.IntegrationID};
      },
      [&](const IntegrationProjectAccess& m) {
        return accessFields(m.TeamID.get(), m, withAllowed ? std::optional(out->Allowed) : std::nullopt);
      });
}

class IntegrationProjectAccessResource : public ModelResource<IntegrationProjectAccess> {
 public:
  IntegrationProjectAccessResource()
      : ModelResource("_integration_project_access", integrationProjectAccessSchema, false) {}

  void create(host::Context& ctx, IntegrationProjectAccess& plan, host::StateResponse& resp) override {
    auto out = client::GrantIntegrationProjectAccess(client(), ctx, plan.IntegrationID.get(), plan.ProjectID.get(),
                                                     plan.TeamID.get());
    setAccessState(ctx, resp, out, OnNotFound::Report, "granted integration project access", plan, false);
  }

  void read(host::Context& ctx, IntegrationProjectAccess& state, host::StateResponse& resp) override {
    auto out = client::GetIntegrationProjectAccess(client(), ctx, state.IntegrationID.get(), state.ProjectID.get(),
                                                   state.TeamID.get());
    // A project or configuration that is gone takes its access with it.
    setAccessState(ctx, resp, out, OnNotFound::RemoveState, "read integration project access", state, true);
    // So does an access the platform no longer allows.
    if (out.ok() && !out->Allowed) resp.removeState();
  }

  void update(host::Context&, IntegrationProjectAccess&, const IntegrationProjectAccess&,
              host::StateResponse& resp) override {
    resp.diags.addError("Access should always be recreated",
                        "Something incorrectly caused an Update, this should always be recreated instead of updated.");
  }

  void remove(host::Context& ctx, const IntegrationProjectAccess& state, host::StateResponse& resp) override {
    auto out = client::RevokeIntegrationProjectAccess(client(), ctx, state.IntegrationID.get(), state.ProjectID.get(),
                                                      state.TeamID.get());
    // Nothing is logged for an access that was already gone.
    if (out.isNotFound() ||
        !deleteDone(ctx, resp.diags, out.error(),
                    {"Error revoking integration project access", "Could not revoke integration project access", ""})) {
      return;
    }
    ctx.log().info("revoked integration project access", accessFields(out->TeamID, state, false));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newIntegrationProjectAccessResource() {
  return std::make_unique<IntegrationProjectAccessResource>();
}

}  // namespace korvex
