// The provider object: its name, its own configuration (api_token, team),
// the registry of resource and data-source types, and Configure, which builds
// the one API client handed to every resource and data source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/resource.h"

namespace korvex {

class korvexProvider : public host::Provider {
 public:
  std::string typeName() const override;
  std::string version() const override;
  host::Schema schema() const override;
  std::vector<host::ResourceFactory> resources() const override;
  std::vector<host::DataSourceFactory> dataSources() const override;
  std::vector<host::EphemeralResourceFactory> ephemeralResources() const override;
  // Hands on a std::shared_ptr<client::Client>, or nothing when it stops early.
  host::ProviderData configure(host::Context& ctx, const host::Value& config, host::Diagnostics& diags) override;
};

std::unique_ptr<host::Provider> New();

}  // namespace korvex
