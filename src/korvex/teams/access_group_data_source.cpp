// The korvex_access_group data source: an existing access group by its ID.
#include <fmt/format.h>

#include "korvex/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Looks up one existing access group by its ID and exposes its name. The configuration is decoded
// into the model through the schema's bindings, and read() passes its team and ID to the shared
// readAccessGroup, which fills the state. Nothing on the platform is changed.
const host::Schema& accessGroupDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing Access Group.", {
      attr::string("id", Mode::Required).describe("The ID of the access group.").bind(&AccessGroup::ID),
      attrs::dataSourceTeamID("The team of the access group. Defaults to the provider's team.")
          .bind(&AccessGroup::TeamID),
      attr::string("name", Mode::Computed).describe("The name of the access group.").bind(&AccessGroup::Name),
  });
  return s;
}

class AccessGroupDataSource : public ModelDataSource<AccessGroup> {
 public:
  AccessGroupDataSource() : ModelDataSource("_access_group", accessGroupDataSourceSchema) {}

  void read(host::Context& ctx, AccessGroup& config, host::StateResponse& resp) override {
    // A missing group is reported as an error, since a data source has no earlier state to remove.
    // The last argument logs the ID as access_group_id instead of the default id.
    readAccessGroup(ctx, client(), resp, config.TeamID.get(), config.ID.get(), OnNotFound::Report,
                    searchingTeam({"Error reading Access Group",
                                   fmt::format("Could not get Access Group {} {}", config.TeamID.get(), config.ID.get()),
                                   "read Access Group"},
                                  client(), config.TeamID.get()),
                    "access_group_id");
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newAccessGroupDataSource() { return std::make_unique<AccessGroupDataSource>(); }

}  // namespace korvex
