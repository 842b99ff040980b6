// The provider's side of the host layer: what a provider, a resource type and
// a data-source type offer. The protocol service and the planning engine call
// these; the provider's code implements them.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/context.h"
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

// A configuration, plan or state of one type: a value that reads into the
// model record its schema declarations are bound to.
class ObjectValue : public Value {
 public:
  ObjectValue() = default;
  ObjectValue(Value v, const Block* block) : Value(std::move(v)), block_(block) {}
  // A value without its schema: it cannot be read into a record.
  ObjectValue(Value v) : Value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  // Reads the whole value into `out`; false (with diagnostics) when it does not fit.
  template <class M>
  bool get(M& out, Diagnostics& d) const {
    if (block_) return readObject(*block_, *this, out, d);
    d.addError("Value Conversion Error", "The value has no schema to read it with.");
    return false;
  }

 private:
  const Block* block_ = nullptr;
};

struct CreateRequest {
  ObjectValue config;
  ObjectValue plan;
};
struct ReadRequest {
  ObjectValue state;
  std::string privateData;
};
struct UpdateRequest {
  ObjectValue config;
  ObjectValue plan;
  ObjectValue state;  // prior state
};
struct DeleteRequest {
  ObjectValue state;
};
struct ImportRequest {
  std::string id;
};
struct ModifyPlanRequest {
  ObjectValue config;  // null on destroy
  ObjectValue state;   // null on create
};

// One response type serves every resource operation: the new state (or
// plan) and diagnostics. A Read that removes the state drops the resource.
struct StateResponse {
  StateResponse() = default;
  StateResponse(const Block& block, TypeRef type) : block_(&block), type_(std::move(type)) {}

  Value state;
  std::string privateData;
  Diagnostics diags;

  // Writes a model record as the new state.
  template <class M>
  void setState(const M& m) {
    if (!block_) {
      diags.addError("Value Conversion Error", "The state has no schema to write it with.");
      return;
    }
    state = writeObject(*block_, m);
  }
  // The object is gone: Read drops it from state.
  void removeState() { state = type_ ? Value::null(type_) : Value(); }
  const TypeRef& type() const { return type_; }

 private:
  const Block* block_ = nullptr;
  TypeRef type_;
};

struct ModifyPlanResponse {
  ModifyPlanResponse() = default;
  ModifyPlanResponse(const Block& block, TypeRef type) : block_(&block), type_(std::move(type)) {}

  Value plan;  // starts as the plan after defaults and plan modifiers
  std::vector<Path> requiresReplace;
  Diagnostics diags;

  // Reads the plan so far into a model record, and writes one back.
  template <class M>
  bool getPlan(M& out) {
    if (!block_) return false;
    return readObject(*block_, plan, out, diags);
  }
  template <class M>
  void setPlan(const M& m) {
    if (block_) plan = writeObject(*block_, m);
  }
  const TypeRef& type() const { return type_; }

 private:
  const Block* block_ = nullptr;
  TypeRef type_;
};

class Resource {
 public:
  virtual ~Resource() = default;

  // Suffix after the provider type name, e.g. "_project".
  virtual std::string typeSuffix() const = 0;
  virtual Schema schema() const = 0;
  // Default: ignores empty data; data of another kind gives an error diagnostic.
  virtual void configure(const ProviderData& data, Diagnostics& diags) = 0;
  // Called before every Create, Read, Update, Delete and ImportState: false
  // (with an error diagnostic) stops the call, e.g. when the provider handed
  // no client.
  virtual bool ready(Diagnostics&) const { return true; }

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
  ObjectValue config;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual std::string typeSuffix() const = 0;
  virtual Schema schema() const = 0;
  virtual void configure(const ProviderData& data, Diagnostics& diags) = 0;
  // As for resources: called before every Read.
  virtual bool ready(Diagnostics&) const { return true; }
  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  // Response state starts as the configuration.
  virtual void read(Context& ctx, const DataReadRequest& req, StateResponse& resp) = 0;
};

// ---------------------------------------------------------------- ephemeral resources
//
// An ephemeral resource is opened for one Terraform run and closed at its
// end: its result is handed to the configuration (write-only arguments,
// provider settings) and never reaches a plan or the state. Private data
// goes from Open to Renew and Close, in Terraform's memory only.

using TimePoint = std::chrono::system_clock::time_point;

struct OpenRequest {
  ObjectValue config;  // wholly known
};

struct OpenResponse {
  OpenResponse() = default;
  OpenResponse(const Block& block, TypeRef type) : block_(&block), type_(std::move(type)) {}

  Value result;  // starts as the configuration
  std::string privateData;
  std::optional<TimePoint> renewAt;  // when Renew is due; none = never
  Diagnostics diags;

  template <class M>
  void setResult(const M& m) {
    if (!block_) {
      diags.addError("Value Conversion Error", "The result has no schema to write it with.");
      return;
    }
    result = writeObject(*block_, m);
  }
  const TypeRef& type() const { return type_; }

 private:
  const Block* block_ = nullptr;
  TypeRef type_;
};

struct RenewRequest {
  std::string privateData;
};
struct RenewResponse {
  std::string privateData;  // starts as the request's
  std::optional<TimePoint> renewAt;
  Diagnostics diags;
};
struct CloseRequest {
  std::string privateData;
};
struct CloseResponse {
  Diagnostics diags;
};

class EphemeralResource {
 public:
  virtual ~EphemeralResource() = default;
  virtual std::string typeSuffix() const = 0;
  virtual Schema schema() const = 0;
  virtual void configure(const ProviderData& data, Diagnostics& diags) = 0;
  // As for resources: called before every Open, Renew and Close.
  virtual bool ready(Diagnostics&) const { return true; }
  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  virtual void open(Context& ctx, const OpenRequest& req, OpenResponse& resp) = 0;
  // Called when Open (or the last Renew) set renewAt and the time has come.
  virtual void renew(Context&, const RenewRequest&, RenewResponse&) {}
  virtual void close(Context&, const CloseRequest&, CloseResponse&) {}
};

// ---------------------------------------------------------------- provider

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;
using EphemeralResourceFactory = std::function<std::unique_ptr<EphemeralResource>()>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string typeName() const = 0;  // "korvex"
  virtual std::string version() const = 0;   // "2.15.1"
  virtual Schema schema() const = 0;
  virtual std::vector<ResourceFactory> resources() const = 0;
  virtual std::vector<DataSourceFactory> dataSources() const = 0;
  virtual std::vector<EphemeralResourceFactory> ephemeralResources() const { return {}; }
  virtual void validateConfig(Context&, const Value& /*config*/, Diagnostics&) {}
  // Returns the data handed to every resource and data source (may be empty).
  virtual ProviderData configure(Context& ctx, const Value& config, Diagnostics& diags) = 0;
};

}  // namespace host
