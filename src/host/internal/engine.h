// The framework engine: Terraform's provider calls expressed on decoded
// values, with the plug-in framework's semantics for validation, planning
// (defaults, unknown computed values, plan modifiers), apply dispatch, import
// and state upgrade. The protocol service decodes requests and calls this.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/context.h"
#include "host/diag.h"
#include "host/resource.h"
#include "host/schema.h"
#include "host/value.h"

namespace host {

struct ResourceType {
  std::string name;
  Schema schema;
  TypeRef type;
  ResourceFactory factory;
  bool writeOnly = false;  // declares a write-only attribute
};

struct DataSourceType {
  std::string name;
  Schema schema;
  TypeRef type;
  DataSourceFactory factory;
};

struct EphemeralType {
  std::string name;
  Schema schema;
  TypeRef type;
  EphemeralResourceFactory factory;
};

struct OpenResult {
  Value result;
  std::string privateData;
  std::optional<TimePoint> renewAt;
  Diagnostics diags;
};

struct PlanResult {
  Value planned;
  std::string plannedPrivate;
  std::vector<Path> requiresReplace;
  Diagnostics diags;
};

struct ValueResult {
  Value value;
  std::string privateData;
  Diagnostics diags;
};

class Engine {
 public:
  explicit Engine(std::unique_ptr<Provider> provider);

  Provider& provider() { return *provider_; }
  // Schemas are built once, on first use, and kept.
  const Schema& providerSchema();
  const std::vector<ResourceType>& resourceTypes();
  const std::vector<DataSourceType>& dataSourceTypes();
  const ResourceType* resourceType(const std::string& name);
  const DataSourceType* dataSourceType(const std::string& name);
  const std::vector<EphemeralType>& ephemeralTypes();
  const EphemeralType* ephemeralType(const std::string& name);

  void validateProviderConfig(Context& ctx, const Value& config, Diagnostics& diags);
  void configureProvider(Context& ctx, const Value& config, Diagnostics& diags);
  // The calls below take a type resolved once by the caller (resourceType,
  // dataSourceType), which reports an unknown name.
  // writeOnlyAllowed: the client announced write-only attributes; without
  // it a configured write-only argument is an error.
  void validateResourceConfig(Context& ctx, const ResourceType& t, const Value& config, Diagnostics& diags,
                              bool writeOnlyAllowed = true);
  void validateDataSourceConfig(Context& ctx, const DataSourceType& t, const Value& config, Diagnostics& diags);

  ValueResult upgradeResourceState(Context& ctx, const ResourceType& t, int64_t version, std::string_view json);
  ValueResult readResource(Context& ctx, const ResourceType& t, const Value& state, const std::string& priv);
  PlanResult planResourceChange(Context& ctx, const ResourceType& t, const Value& prior, const Value& proposed,
                                const Value& config, const std::string& priorPrivate);
  ValueResult applyResourceChange(Context& ctx, const ResourceType& t, const Value& prior, const Value& planned,
                                  const Value& config, const std::string& plannedPrivate);
  ValueResult importResourceState(Context& ctx, const ResourceType& t, const std::string& id);
  ValueResult readDataSource(Context& ctx, const DataSourceType& t, const Value& config);

  void validateEphemeralConfig(Context& ctx, const EphemeralType& t, const Value& config, Diagnostics& diags);
  OpenResult openEphemeral(Context& ctx, const EphemeralType& t, const Value& config);
  RenewResponse renewEphemeral(Context& ctx, const EphemeralType& t, const std::string& priv);
  Diagnostics closeEphemeral(Context& ctx, const EphemeralType& t, const std::string& priv);

 private:
  void buildTypes();
  // What the provider's Configure handed on, copied under its lock.
  ProviderData providerData();
  std::unique_ptr<Resource> newResource(const ResourceType& t, Diagnostics& diags);
  std::unique_ptr<DataSource> newDataSource(const DataSourceType& t, Diagnostics& diags);
  std::unique_ptr<EphemeralResource> newEphemeral(const EphemeralType& t, Diagnostics& diags);
  template <class Instance, class Type>
  std::unique_ptr<Instance> instantiate(const Type& t, const std::string& summary, const std::string& kind,
                                        Diagnostics& diags);

  std::unique_ptr<Provider> provider_;
  std::once_flag built_;
  Schema providerSchema_;
  std::vector<ResourceType> resources_;
  std::vector<DataSourceType> dataSources_;
  std::vector<EphemeralType> ephemerals_;
  std::mutex dataMu_;
  ProviderData providerData_;
  bool configured_ = false;
};

}  // namespace host
