// The korvex_microfrontend_group data source: an existing group with its
// default app.
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/microfrontends/microfrontend_group.h"

namespace korvex {

namespace {

const host::Schema& microfrontendGroupDataSourceSchema() {
  // The static is built once, on the first call, and the reference to it stays valid for later
  // callers. The two attributes inside default_app bind to MicrofrontendGroupDefaultApp, the
  // nested model, and not to MicrofrontendGroup, whose DefaultApp field takes the object as a
  // whole.
  static const host::Schema s = schemaOf("Provides information about an existing Microfrontend Group.", {
      attr::string("id", Mode::Required).describe("The ID of the group.").bind(&MicrofrontendGroup::ID),
      attr::string("name", Mode::Computed).describe("The name of the group.").bind(&MicrofrontendGroup::Name),
      attr::string("slug", Mode::Computed).describe("The slug of the group.").bind(&MicrofrontendGroup::Slug),
      attrs::dataSourceTeamID("The team of the group. Defaults to the provider's team.")
          .bind(&MicrofrontendGroup::TeamID),
      attr::single("default_app",
                   {
                       attr::string("project_id", Mode::Computed)
                           .describe("The project of the default app.")
                           .bind(&MicrofrontendGroupDefaultApp::ProjectID),
                       attr::string("default_route", Mode::Computed)
                           .describe("The default route of the default app.")
                           .bind(&MicrofrontendGroupDefaultApp::DefaultRoute),
                   },
                   Mode::Computed)
          .describe("The entry project of the group.")
          .bind(&MicrofrontendGroup::DefaultApp),
  });
  return s;
}

class MicrofrontendGroupDataSource : public ModelDataSource<MicrofrontendGroup> {
 public:
  MicrofrontendGroupDataSource() : ModelDataSource("_microfrontend_group", microfrontendGroupDataSourceSchema) {}

  void read(host::Context& ctx, MicrofrontendGroup& config, host::StateResponse& resp) override {
    ctx.log().info("Reading microfrontend group");
    // Only the ID and the team are used from `config`; the computed fields are filled from the
    // answer, in a new model.
    auto out = client::GetMicrofrontendGroup(client(), ctx, config.ID.get(), config.TeamID.get());
    // Not found is reported as an error, since a configuration that names a group expects it to
    // exist and a data source has no earlier state to drop. The converter runs before the log
    // fields are made, so the lambda sees the answered values.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading microfrontend group",
                  fmt::format("Could not get microfrontend group {} {}", config.TeamID.get(), config.ID.get()),
                  "read microfrontend group"},
                 convertResponseToMicrofrontendGroup, [&](const auto& result) -> host::LogFields {
                   // Reading through `DefaultApp->` needs a value there; the converter sets one
                   // for each answer, with empty texts when the group has no default app.
                   return {{"result",
                            {{"id", result.ID.get()},
                             {"name", result.Name.get()},
                             {"slug", result.Slug.get()},
                             {"team_id", result.TeamID.get()},
                             {"default_app", result.DefaultApp->ProjectID.get()}}}};
                 });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newMicrofrontendGroupDataSource() {
  return std::make_unique<MicrofrontendGroupDataSource>();
}

}  // namespace korvex
