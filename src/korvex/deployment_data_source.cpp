// The korvex_deployment data source: an existing deployment read by its ID
// or its URL.
#include <fmt/format.h>

#include "client/deployment.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

// Serves both as the configuration read in and as the result written out. The schema binds
// attributes to its members, so a new attribute needs a member here, a binding there and an
// assignment in the conversion.
struct DeploymentDataSourceModel {
  host::Value Domains;  // list of string
  host::String ID;
  host::Bool Production;
  host::String ProjectID;
  host::String TeamID;
  host::String URL;
  host::String Ref;
};

}  // namespace korvex

template <>
struct host::ModelOf<korvex::DeploymentDataSourceModel> {
  static const host::Model<korvex::DeploymentDataSourceModel>& get() {
    using M = korvex::DeploymentDataSourceModel;
    static const auto m = host::Model<M>()
                              .field("domains", &M::Domains)
                              .field("id", &M::ID)
                              .field("production", &M::Production)
                              .field("project_id", &M::ProjectID)
                              .field("team_id", &M::TeamID)
                              .field("url", &M::URL)
                              .field("ref", &M::Ref);
    return m;
  }
};

namespace korvex {

namespace {

using host::Mode;
namespace attr = host::attr;

const host::Schema& deploymentDataSourceSchema() {
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description = "Provides information about an existing deployment, by its ID or its URL.";
    schema.block.attributes = {
        attr::string("id", Mode::Required)
            .describe("The ID or the URL of the deployment to read; after the read, the deployment's ID."),
        attr::string("team_id", Mode::OptionalComputed)
            .describe("The team of the deployment. Defaults to the provider's team."),
        attr::string("project_id", Mode::Computed).describe("The project the deployment belongs to."),
        attr::string("url", Mode::Computed).describe("The unique URL of the deployment."),
        attr::boolean("production", Mode::Computed).describe("Whether this is a production deployment."),
        attr::list("domains", host::Type::string(), Mode::Computed)
            .describe("The domains assigned to the deployment."),
        attr::string("ref", Mode::Computed).describe("The branch or commit the deployment was built from."),
    };
    return schema;
  }();
  return s;
}

const host::TypeRef& dataSourceType() {
  static const host::TypeRef t = deploymentDataSourceSchema().valueType();
  return t;
}

DeploymentDataSourceModel convertResponseToDeploymentDataSource(const client::DeploymentResponse& r) {
  DeploymentDataSourceModel m;
  // The aliases keep the order of the answer. A deployment without aliases gives a list with no
  // elements.
  host::ValueList domains;
  for (const std::string& a : r.Aliases) domains.push_back(host::Value::string(a));
  m.Domains = host::Value::list(host::Type::string(), std::move(domains));
  // The target is optional in the answer. A missing one, like one other than "production", makes
  // the attribute false, so it is never left without a value.
  m.Production = r.Target.has_value() && *r.Target == "production";
  m.TeamID = teamIDValue(r.TeamID);
  m.ProjectID = r.ProjectID;
  // The configured id may have been a URL; the answer's own ID takes its place in the state.
  m.ID = r.ID;
  m.URL = r.URL;
  m.Ref = host::stringOrNull(r.GitSource.Ref);
  return m;
}

class DeploymentDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_deployment"; }
  host::Schema schema() const override { return deploymentDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    DeploymentDataSourceModel config;
    if (!host::readModel(req.config, config, resp.diags)) return;
    client::Result<client::DeploymentResponse> out =
        client::GetDeployment(client(), ctx, config.ID.get(), config.TeamID.get());
    // A missing deployment is reported like any other failure: a data source
    // without a result would only make Terraform call the provider broken.
    if (out.error()) {
      resp.diags.addError("Error reading deployment",
                          fmt::format("Could not get deployment {} {}, unexpected error: {}", config.TeamID.get(),
                                      config.ID.get(), out.error().text()));
      return;
    }
    DeploymentDataSourceModel result = convertResponseToDeploymentDataSource(out.value());
    ctx.log().info("read deployment", {{"team_id", result.TeamID.get()}, {"project_id", result.ID.get()}});
    resp.state = host::writeModel(result, dataSourceType());
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newDeploymentDataSource() { return std::make_unique<DeploymentDataSource>(); }

}  // namespace korvex
