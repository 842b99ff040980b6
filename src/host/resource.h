// The provider's side of the host layer: what a provider, a resource type and
// a data-source type offer. The protocol service and the planning engine call
// these; the provider's code implements them.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/diag.h"
#include "host/schema.h"
#include "host/value.h"

namespace host {

// Data the provider's Configure hands to every resource and data source.
// Empty when the provider handed nothing on.
using ProviderData = std::any;

// Demangled name of the type held by provider data ("<nil>" when empty).
std::string providerDataTypeName(const ProviderData& d);

// ---------------------------------------------------------------- resources

struct CreateRequest {
  Value config;
  Value plan;
};
struct ReadRequest {
  Value state;
  std::string privateData;
};
struct UpdateRequest {
  Value config;
  Value plan;
  Value state;  // prior state
};
struct DeleteRequest {
  Value state;
};
struct ImportRequest {
  std::string id;
};
struct ModifyPlanRequest {
  Value config;  // null on destroy
  Value state;   // null on create
};

// One response type serves every resource operation: the new state (or
// plan) and diagnostics. A Read that sets a null state removes the resource.
struct StateResponse {
  Value state;
  std::string privateData;
  Diagnostics diags;
};

struct ModifyPlanResponse {
  Value plan;  // starts as the plan after defaults and plan modifiers
  std::vector<Path> requiresReplace;
  Diagnostics diags;
};

class Resource {
 public:
  virtual ~Resource() = default;

  // Suffix after the provider type name, e.g. "_project".
  virtual std::string typeSuffix() const = 0;
  virtual Schema schema() const = 0;
  // Default: ignores empty data; data of another kind gives an error diagnostic.
  virtual void configure(const ProviderData& data, Diagnostics& diags) = 0;

  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  // Called after defaults and plan modifiers, also on destroy (null plan).
  virtual void modifyPlan(Context&, const ModifyPlanRequest&, ModifyPlanResponse&) {}

  // Create: response state starts null. Update: response state starts as the
  // prior state. Delete: the engine drops the state on success.
  virtual void create(Context& ctx, const CreateRequest& req, StateResponse& resp) = 0;
  virtual void read(Context& ctx, const ReadRequest& req, StateResponse& resp) = 0;
  virtual void update(Context& ctx, const UpdateRequest& req, StateResponse& resp) = 0;
  virtual void remove(Context& ctx, const DeleteRequest& req, StateResponse& resp) = 0;

  virtual bool supportsImport() const { return false; }
  // Response state starts as a null object of the schema's type.
  virtual void importState(Context&, const ImportRequest&, StateResponse&) {}
};

// ---------------------------------------------------------------- data sources

struct DataReadRequest {
  Value config;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual std::string typeSuffix() const = 0;
  virtual Schema schema() const = 0;
  virtual void configure(const ProviderData& data, Diagnostics& diags) = 0;
  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  // Response state starts as the configuration.
  virtual void read(Context& ctx, const DataReadRequest& req, StateResponse& resp) = 0;
};

// ---------------------------------------------------------------- provider

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string typeName() const = 0;  // "korvex"
  virtual std::string version() const = 0;   // "2.15.1"
  virtual Schema schema() const = 0;
  virtual std::vector<ResourceFactory> resources() const = 0;
  virtual std::vector<DataSourceFactory> dataSources() const = 0;
  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  // Returns the data handed to every resource and data source (may be empty).
  virtual ProviderData configure(Context& ctx, const Value& config, Diagnostics& diags) = 0;
};

}  // namespace host
