// The korvex_deployment data source: an existing deployment read by its ID
// or its URL, into the record of the resource (its attributes are a part of
// the resource's).
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

const host::Schema& deploymentDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing deployment, by its ID or its URL.", {
      attr::string("id", Mode::Required)
          .describe("The ID or the URL of the deployment to read; after the read, the deployment's ID.")
          .bind(&Deployment::ID),
      attrs::dataSourceTeamID("The team of the deployment. Defaults to the provider's team.")
          .bind(&Deployment::TeamID),
      attr::string("project_id", Mode::Computed).describe("The project the deployment belongs to.")
          .bind(&Deployment::ProjectID),
      attr::string("url", Mode::Computed).describe("The unique URL of the deployment.")
          .bind(&Deployment::URL),
      attr::boolean("production", Mode::Computed).describe("Whether this is a production deployment.")
          .bind(&Deployment::Production),
      attr::list("domains", host::Type::string(), Mode::Computed)
          .describe("The domains assigned to the deployment.")
          .bind(&Deployment::Domains),
      attr::string("ref", Mode::Computed).describe("The branch or commit the deployment was built from.")
          .bind(&Deployment::Ref),
  });
  return s;
}

class DeploymentDataSource : public ModelDataSource<Deployment> {
 public:
  DeploymentDataSource() : ModelDataSource("_deployment", deploymentDataSourceSchema) {}

  void read(host::Context& ctx, Deployment& config, host::StateResponse& resp) override {
    client::Result<client::DeploymentResponse> out =
        client::GetDeployment(client(), ctx, config.ID.get(), config.TeamID.get());
    // A missing deployment is reported like any other failure: a data source
    // without a result would only make Terraform call the provider broken.
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading deployment",
         fmt::format("Could not get deployment {} {}", config.TeamID.get(), config.ID.get()), "read deployment"},
        [](const client::DeploymentResponse& r) { return deploymentFromAnswer(r); }, deploymentFields);
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newDeploymentDataSource() { return std::make_unique<DeploymentDataSource>(); }

}  // namespace korvex
