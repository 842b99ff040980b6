// The tfplugin6.Provider gRPC service: decodes requests, calls the engine,
// encodes answers, converts diagnostics and writes the protocol log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "host/internal/engine.h"
#include "tfplugin6.grpc.pb.h"

namespace host {

// Decodes a wire value against a type: msgpack when present, else JSON, both
// empty meaning null. Returns false and sets err on malformed input.
bool decodeDynamicValue(const tfplugin6::DynamicValue& dv, const TypeRef& type, Value& out, std::string& err);

// Path steps as the protocol carries them; a set element step and every step
// after it are dropped (the protocol cannot address set elements).
void toProtoPath(const Path& path, tfplugin6::AttributePath* out);
// AttributeName("a").ElementKeyInt(0).ElementKeyString("k"), as logged.
std::string renderProtoPath(const tfplugin6::AttributePath& path);
// The caller owns out and must pass a real message. Like toProtoPath, this returns no status, so
// it has no way to report a diagnostic that it could not convert.
void toProtoDiagnostic(const Diagnostic& d, tfplugin6::Diagnostic* out);

class ProviderService final : public tfplugin6::Provider::Service {
 public:
  // address: the provider's registry address, logged as tf_provider_addr.
  ProviderService(std::unique_ptr<Provider> provider, std::string address);

  // Cancels every call running now; later calls get a fresh signal.
  void stopAll();
  // The serialized GetProviderSchema response, built on first use.
  const std::string& schemaResponseBytes();
  // Refers to the engine held by value in this object, so the reference must not outlive the
  // service.
  Engine& engine() { return engine_; }

  // GetProviderSchema is served from the cached bytes by a raw handler
  // installed in the constructor.
  grpc::Status GetMetadata(grpc::ServerContext*, const tfplugin6::ProviderMetadata::Request*,
                           tfplugin6::ProviderMetadata::Response*) override;
  grpc::Status ValidateProviderConfig(grpc::ServerContext*, const tfplugin6::ValidateProviderConfig::Request*,
                                      tfplugin6::ValidateProviderConfig::Response*) override;
  grpc::Status ValidateResourceConfig(grpc::ServerContext*, const tfplugin6::ValidateResourceConfig::Request*,
                                      tfplugin6::ValidateResourceConfig::Response*) override;
  grpc::Status ValidateDataResourceConfig(grpc::ServerContext*,
                                          const tfplugin6::ValidateDataResourceConfig::Request*,
                                          tfplugin6::ValidateDataResourceConfig::Response*) override;
  // The stored state comes as raw state, not as a DynamicValue, because it may have been written
  // under an older schema than the current one.
  grpc::Status UpgradeResourceState(grpc::ServerContext*, const tfplugin6::UpgradeResourceState::Request*,
                                    tfplugin6::UpgradeResourceState::Response*) override;
  grpc::Status GetResourceIdentitySchemas(grpc::ServerContext*,
                                          const tfplugin6::GetResourceIdentitySchemas::Request*,
                                          tfplugin6::GetResourceIdentitySchemas::Response*) override;
  grpc::Status UpgradeResourceIdentity(grpc::ServerContext*, const tfplugin6::UpgradeResourceIdentity::Request*,
                                       tfplugin6::UpgradeResourceIdentity::Response*) override;
  grpc::Status ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request*,
                                 tfplugin6::ConfigureProvider::Response*) override;
  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin6::ReadResource::Request*,
                            tfplugin6::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*, const tfplugin6::PlanResourceChange::Request*,
                                  tfplugin6::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*, const tfplugin6::ApplyResourceChange::Request*,
                                   tfplugin6::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(grpc::ServerContext*, const tfplugin6::ImportResourceState::Request*,
                                   tfplugin6::ImportResourceState::Response*) override;
  // The source state can belong to a resource type of another provider, so the request carries it
  // raw, without a schema to decode it by.
  grpc::Status MoveResourceState(grpc::ServerContext*, const tfplugin6::MoveResourceState::Request*,
                                 tfplugin6::MoveResourceState::Response*) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin6::ReadDataSource::Request*,
                              tfplugin6::ReadDataSource::Response*) override;
  grpc::Status GenerateResourceConfig(grpc::ServerContext*, const tfplugin6::GenerateResourceConfig::Request*,
                                      tfplugin6::GenerateResourceConfig::Response*) override;
  grpc::Status ValidateEphemeralResourceConfig(grpc::ServerContext*,
                                               const tfplugin6::ValidateEphemeralResourceConfig::Request*,
                                               tfplugin6::ValidateEphemeralResourceConfig::Response*) override;
  grpc::Status OpenEphemeralResource(grpc::ServerContext*, const tfplugin6::OpenEphemeralResource::Request*,
                                     tfplugin6::OpenEphemeralResource::Response*) override;
  // Renew and close requests carry a type name and private bytes but no configuration. What these
  // two calls need must therefore already be in the private bytes handed out earlier.
  grpc::Status RenewEphemeralResource(grpc::ServerContext*, const tfplugin6::RenewEphemeralResource::Request*,
                                      tfplugin6::RenewEphemeralResource::Response*) override;
  grpc::Status CloseEphemeralResource(grpc::ServerContext*, const tfplugin6::CloseEphemeralResource::Request*,
                                      tfplugin6::CloseEphemeralResource::Response*) override;
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                            tfplugin6::GetFunctions::Response*) override;
  // The protocol's response has one function error, with an optional argument position, where the
  // other calls have a list of diagnostics.
  grpc::Status CallFunction(grpc::ServerContext*, const tfplugin6::CallFunction::Request*,
                            tfplugin6::CallFunction::Response*) override;
  grpc::Status StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                            tfplugin6::StopProvider::Response*) override;

  // Declared but not defined here. begin may still name it as a return type, but the full
  // definition must be visible wherever begin is defined or called.
  struct Call;

 private:
  Call begin(const char* rpc, const char* typeField, const std::string& typeName);
  // One call: begin, body(call, diags) guarded, finish into the response.
  template <class Resp, class F>
  grpc::Status serve(const char* rpc, const char* typeField, const std::string& typeName, Resp* resp, F&& body);
  // The same for a call about one type, resolved first (an unknown name is
  // reported): body(call, type, diags).
  template <class T, class Resp, class F>
  grpc::Status serveType(const char* rpc, const std::string& typeName, Resp* resp, F&& body);
  grpc::Status serveSchema(grpc::ServerContext* ctx, grpc::ServerUnaryStreamer<grpc::ByteBuffer, grpc::ByteBuffer>* s);
  const TypeRef& providerType();

  std::string address_;
  std::string providerModule_;
  // Members are built in declaration order and destroyed in reverse: the engine comes up after the
  // two strings above and goes down before them.
  Engine engine_;
  std::mutex stopMu_;
  // Shared ownership lets a call that holds the current signal go on using it after this pointer
  // has been given a new one. Reading or replacing the pointer itself needs stopMu_.
  std::shared_ptr<StopSignal> stop_;
  // With std::call_once, callers that arrive during the first build wait for it, and if the build
  // throws, the next caller tries again.
  std::once_flag schemaOnce_;
  // Must not change once built, since schemaResponseBytes gives out a reference to it that is read
  // without a lock.
  std::string schemaBytes_;
  std::once_flag providerTypeOnce_;
  TypeRef providerType_;
};

}  // namespace host
