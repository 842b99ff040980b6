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

host::LogFields accessFields(const std::string& teamID, const IntegrationProjectAccess& a) {
  return {{"team_id", teamID}, {"integration_id", a.IntegrationID.get()}, {"project_id", a.ProjectID.get()}};
}

class IntegrationProjectAccessResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_integration_project_access"; }
  host::Schema schema() const override { return integrationProjectAccessSchema(); }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    IntegrationProjectAccess plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::GrantIntegrationProjectAccess(client(), ctx, plan.IntegrationID.get(), plan.ProjectID.get(),
                                                     plan.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error granting integration project access", "Could not grant integration project access",
         "granted integration project access"},
        [&](const auto& answer) {
          IntegrationProjectAccess result = plan;
          result.TeamID = teamIDValue(answer.TeamID);
          return result;
        },
        [](const IntegrationProjectAccess& m) { return accessFields(m.TeamID.get(), m); });
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    IntegrationProjectAccess state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetIntegrationProjectAccess(client(), ctx, state.IntegrationID.get(), state.ProjectID.get(),
                                                   state.TeamID.get());
    // A project or configuration that is gone takes its access with it.
    if (out.isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      addOpError(resp.diags,
                 {"Error granting integration project access", "Could not grant integration project access", ""},
                 out.error());
      return;
    }
    host::LogFields fields = accessFields(out->TeamID, state);
    fields.emplace_back("allowed", out->Allowed);
    ctx.log().info("read integration project access", fields);
    if (!out->Allowed) {
      resp.removeState();
      return;
    }
    IntegrationProjectAccess result = state;
    result.TeamID = teamIDValue(out->TeamID);
    resp.setState(result);
  }

  void update(host::Context&, const host::UpdateRequest&, host::StateResponse& resp) override {
    resp.diags.addError("Access should always be recreated",
                        "Something incorrectly caused an Update, this should always be recreated instead of updated.");
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    IntegrationProjectAccess state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::RevokeIntegrationProjectAccess(client(), ctx, state.IntegrationID.get(), state.ProjectID.get(),
                                                      state.TeamID.get());
    if (out.isNotFound()) return;
    if (!out.ok()) {
      addOpError(resp.diags,
                 {"Error revoking integration project access", "Could not revoke integration project access", ""},
                 out.error());
      return;
    }
    host::LogFields fields = accessFields(out->TeamID, state);
    fields.emplace_back("allowed", false);
    ctx.log().info("revoked integration project access", fields);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newIntegrationProjectAccessResource() {
  return std::make_unique<IntegrationProjectAccessResource>();
}

}  // namespace korvex
