// The korvex_deployment data source: an existing deployment read by its ID
// or its URL.
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

struct DeploymentDataSourceModel {
  host::Value Domains;  // list of string
  host::String ID;
  host::Bool Production;
  host::String ProjectID;
  host::String TeamID;
  host::String URL;
  host::String Ref;
};

namespace {

const host::Schema& deploymentDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing deployment, by its ID or its URL.", {
      attr::string("id", Mode::Required)
          .describe("The ID or the URL of the deployment to read; after the read, the deployment's ID.")
          .bind(&DeploymentDataSourceModel::ID),
      attrs::dataSourceTeamID("The team of the deployment. Defaults to the provider's team.")
          .bind(&DeploymentDataSourceModel::TeamID),
      attr::string("project_id", Mode::Computed).describe("The project the deployment belongs to.")
          .bind(&DeploymentDataSourceModel::ProjectID),
      attr::string("url", Mode::Computed).describe("The unique URL of the deployment.")
          .bind(&DeploymentDataSourceModel::URL),
      attr::boolean("production", Mode::Computed).describe("Whether this is a production deployment.")
          .bind(&DeploymentDataSourceModel::Production),
      attr::list("domains", host::Type::string(), Mode::Computed)
          .describe("The domains assigned to the deployment.")
          .bind(&DeploymentDataSourceModel::Domains),
      attr::string("ref", Mode::Computed).describe("The branch or commit the deployment was built from.")
          .bind(&DeploymentDataSourceModel::Ref),
  });
  return s;
}

DeploymentDataSourceModel convertResponseToDeploymentDataSource(const client::DeploymentResponse& r) {
  DeploymentDataSourceModel m;
  setFromAnswer(m, r, true);
  return m;
}

class DeploymentDataSource : public ModelDataSource<DeploymentDataSourceModel> {
 public:
  DeploymentDataSource() : ModelDataSource("_deployment", deploymentDataSourceSchema) {}

  void read(host::Context& ctx, DeploymentDataSourceModel& config, host::StateResponse& resp) override {
    client::Result<client::DeploymentResponse> out =
        client::GetDeployment(client(), ctx, config.ID.get(), config.TeamID.get());
    // A missing deployment is reported like any other failure: a data source
    // without a result would only make Terraform call the provider broken.
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading deployment",
         fmt::format("Could not get deployment {} {}", config.TeamID.get(), config.ID.get()), "read deployment"},
        convertResponseToDeploymentDataSource, deploymentFields<DeploymentDataSourceModel>);
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newDeploymentDataSource() { return std::make_unique<DeploymentDataSource>(); }

}  // namespace korvex
