// The provider protocol service over the engine.
#include "host/internal/grpc_service.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "host/internal/codec.h"
#include "host/internal/schema_proto.h"
#include "host/text.h"

namespace host {

namespace {

// Goes into the protocol logger's fields in begin(); in this file it is log text and takes no part
// in any choice.
constexpr const char* kProtoVersion = "6.10";
// The three field names below do double duty: each is the log key under which begin() records the
// type name, and addTypeNotFound compares against them to pick its wording.
constexpr const char* kResourceField = "tf_resource_type";
constexpr const char* kDataSourceField = "tf_data_source_type";
constexpr const char* kEphemeralField = "tf_ephemeral_resource_type";

// Random version-4 UUID text.
std::string newRequestId() {
  // One generator per thread, so concurrent calls draw ids without a lock. It is seeded once per
  // thread; mixing the clock and the thread id into the random_device words keeps threads apart
  // even where random_device repeats itself.
  thread_local std::mt19937_64 rng = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(),
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()))};
    return std::mt19937_64(seq);
  }();
  // Two 64-bit draws give the 128 bits of the id, six of which the next two lines then fix.
  uint64_t hi = rng(), lo = rng();
  // Clears bits 12 to 15 of hi and sets them to 4, which becomes the first digit of the third
  // group. With hi = 0x123456789ABCDEF0 the low 16 bits go from DEF0 to 4EF0 and the text starts
  // 12345678-9abc-4ef0.
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  // Forces the top two bits of lo to binary 10, so the fourth group starts with 8, 9, a or b.
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  // The text is 32 hex digits, 4 dashes and a terminator, 37 bytes in all, so it fits. The casts
  // below make each argument match the width its format specifier reads.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

// Derives the logger module name for the provider's own log lines: "my-cloud" becomes "my_cloud",
// and an empty type name becomes "provider" so that the module is never blank.
std::string moduleNameFor(const std::string& typeName) {
  std::string m = typeName.empty() ? std::string("provider") : typeName;
  for (char& c : m)
    if (c == '-') c = '_';
  return m;
}

// Records that a lookup found nothing. Whatever is neither the resource nor the data source field
// gets the ephemeral wording, so a further kind of type needs a branch of its own here.
void addTypeNotFound(Diagnostics& diags, const char* kind, const std::string& typeName) {
  // Wrapping kind in a string_view compares the characters; comparing the two pointers would
  // depend on where the literals are stored.
  if (std::string_view(kind) == kResourceField) {
    diags.addError("Resource Type Not Found",
                   "No resource type named " + quote(typeName) + " was found in the provider.");
  } else if (std::string_view(kind) == kDataSourceField) {
    diags.addError("Data Source Type Not Found",
                   "No data source type named " + quote(typeName) + " was found in the provider.");
  } else {
    diags.addError("Ephemeral Resource Type Not Found",
                   "No ephemeral resource type named " + quote(typeName) + " was found in the provider.");
  }
}

// Decodes one request value; a failure becomes an error diagnostic.
bool decodeInto(const tfplugin6::DynamicValue& dv, const TypeRef& type, const char* what, Value& out,
                Diagnostics& diags) {
  std::string err;
  if (decodeDynamicValue(dv, type, out, err)) return true;
  std::string summary = "Unable to Convert ";
  summary += what;
  // The summary keeps the caller's capitals and the detail uses lower case: "Prior State" gives
  // "Unable to Convert Prior State" and then "converting the prior state". Only ASCII letters are
  // changed, which suffices for the fixed labels passed in.
  std::string lower = what;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  diags.addError(summary, "An unexpected error was encountered when converting the " + lower +
                              " from the protocol type. Please report this to the provider developers.\n\nError: " +
                              err);
  return false;
}

// Encodes a result for the response, in msgpack only. The type has to be the schema type that v
// was built for, which is why handlers pass the same t.type they decoded with.
void setValue(tfplugin6::DynamicValue* dv, const Value& v, const TypeRef& type) {
  dv->set_msgpack(encodeMsgpack(v, type));
}

// Runs f and turns whatever it throws into an error diagnostic, so no exception leaves the handler
// and the caller can go on to finish the call. Diagnostics added before the throw stay in diags,
// and the exception's own text is not passed on. The second catch covers thrown values that do not
// derive from std::exception.
template <class F>
void guarded(Diagnostics& diags, const char* rpc, F&& f) {
  try {
    f();
  } catch (const std::exception&) {
    diags.addError("Internal Provider Error", std::string("The provider failed unexpectedly while handling the ") +
                                                  rpc + " call. Please report this to the provider developers.");
  } catch (...) {
    diags.addError("Internal Provider Error", std::string("The provider failed unexpectedly while handling the ") +
                                                  rpc + " call. Please report this to the provider developers.");
  }
}

}  // namespace

// ---------------------------------------------------------------- conversions

bool decodeDynamicValue(const tfplugin6::DynamicValue& dv, const TypeRef& type, Value& out, std::string& err) {
  // Msgpack wins over JSON when both are filled. Protobuf gives empty bytes for an unset field, so
  // a message with neither encoding is read as a null of the wanted type and not as an error. The
  // null is wrapped in a Result explicitly because the branches of the conditional need a common
  // type.
  auto decoded = !dv.msgpack().empty() ? decodeMsgpack(dv.msgpack(), type)
                 : !dv.json().empty()  ? decodeJSON(dv.json(), type)
                                       : runtime::Result<Value>(Value::null(type));
  if (!decoded.ok()) err = decoded.error().text();
  // Only one of the two outputs is written: out stays untouched on failure and err stays untouched
  // on success.
  if (decoded.ok()) out = std::move(decoded).value();
  return decoded.ok();
}

// Appends the steps of path to out. Names and keys go through toValidUtf8 because protobuf string
// fields must hold valid UTF-8.
void toProtoPath(const Path& path, tfplugin6::AttributePath* out) {
  for (const PathStep& s : path.steps) {
    switch (s.kind) {
      case PathStep::Kind::Attr:
        out->add_steps()->set_attribute_name(toValidUtf8(s.name));
        break;
      case PathStep::Kind::Index:
        out->add_steps()->set_element_key_int(s.index);
        break;
      case PathStep::Kind::Key:
        out->add_steps()->set_element_key_string(toValidUtf8(s.name));
        break;
      case PathStep::Kind::SetElem:
        // The protocol has no step that selects a set element, so the path ends at the set itself.
        // A path of attribute "rules", a set element and attribute "port" comes out as just
        // "rules"; one that begins with a set element comes out empty, which callers check through
        // steps_size().
        return;
    }
  }
}

// Gives a path as text for the log, with dots between steps: an attribute name followed by index 2
// reads AttributeName(...).ElementKeyInt(2). It works on the converted path, so the log shows what
// the client receives, including any cut at a set element.
std::string renderProtoPath(const tfplugin6::AttributePath& path) {
  std::string out;
  for (const auto& step : path.steps()) {
    if (!out.empty()) out.push_back('.');
    switch (step.selector_case()) {
      case tfplugin6::AttributePath::Step::kAttributeName:
        out += "AttributeName(" + quote(step.attribute_name()) + ")";
        break;
      case tfplugin6::AttributePath::Step::kElementKeyString:
        out += "ElementKeyString(" + quote(step.element_key_string()) + ")";
        break;
      case tfplugin6::AttributePath::Step::kElementKeyInt:
        out += "ElementKeyInt(" + std::to_string(step.element_key_int()) + ")";
        break;
      default:
        break;
    }
  }
  return out;
}

void toProtoDiagnostic(const Diagnostic& d, tfplugin6::Diagnostic* out) {
  // Whatever is not an Error goes out as a warning.
  out->set_severity(d.severity == Severity::Error ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
  out->set_summary(toValidUtf8(d.summary));
  out->set_detail(toValidUtf8(d.detail));
  if (d.path) {
    // The path is built in a local first because mutable_attribute() would create the field at
    // once. An empty path therefore leaves the attribute unset, and Call::finish relies on
    // has_attribute() to tell the two cases apart.
    tfplugin6::AttributePath p;
    toProtoPath(*d.path, &p);
    if (p.steps_size() > 0) *out->mutable_attribute() = std::move(p);
  }
}

// ---------------------------------------------------------------- per-call bookkeeping

struct ProviderService::Call {
  // Borrowed, not copied: the text must outlive the call, which holds for the string literals the
  // handlers pass.
  const char* rpc;
  // Logger for the protocol side, already carrying the request id and call name, so the lines of
  // one call can be matched up.
  Logger proto;
  // Handed to the engine. It holds the provider's logger and the stop signal that was current when
  // the call began.
  Context ctx;
  // Steady clock, so a change of the system time cannot distort the measured duration.
  std::chrono::steady_clock::time_point start;

  // Logs the engine's answer, converts its diagnostics into the response and
  // logs each one, then the end of the call.
  template <class Repeated>
  void finish(const Diagnostics& diags, Repeated* out) {
    // Measured before the diagnostics are converted and logged, so that work is not counted in the
    // duration.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    proto.trace("Received downstream response", {{"diagnostic_error_count", diags.errorCount()},
                                                 {"diagnostic_warning_count", diags.warningCount()},
                                                 {"tf_req_duration_ms", ms.count()}});
    for (const Diagnostic& d : diags.items()) {
      // Converted before it is logged, so that the log lines below reuse the cleaned UTF-8 texts
      // from the response.
      tfplugin6::Diagnostic* pd = out->Add();
      toProtoDiagnostic(d, pd);
      LogFields f{{"diagnostic_severity", d.severity == Severity::Error ? "ERROR" : "WARNING"},
                  {"diagnostic_summary", pd->summary()},
                  {"diagnostic_detail", pd->detail()}};
      if (pd->has_attribute()) f.emplace_back("diagnostic_attribute", renderProtoPath(pd->attribute()));
      if (d.severity == Severity::Error) {
        proto.error("Response contains error diagnostic", f);
      } else {
        proto.warn("Response contains warning diagnostic", f);
      }
    }
    proto.trace("Served request");
  }

  // Variant for handlers that gather no Diagnostics of their own: the counts are constant zeros,
  // and the two trace messages match those of the other overload.
  void finish() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    proto.trace("Received downstream response", {{"diagnostic_error_count", 0},
                                                 {"diagnostic_warning_count", 0},
                                                 {"tf_req_duration_ms", ms.count()}});
    proto.trace("Served request");
  }
};

// The module name has to be read before engine_ takes over provider, as afterwards the pointer is
// null and the name would fall back to "provider". C++ initialises members in the order the class
// declares them, whatever the order of this list, so providerModule_ must stay declared ahead of
// engine_.
ProviderService::ProviderService(std::unique_ptr<Provider> provider, std::string address)
    : address_(std::move(address)),
      providerModule_(moduleNameFor(provider ? provider->typeName() : std::string())),
      engine_(std::move(provider)),
      stop_(std::make_shared<StopSignal>()) {
  // Method 1 of the service is GetProviderSchema (declaration order of the
  // protocol file): answer it with the serialized response built once.
  MarkMethodStreamed(1, new grpc::internal::StreamedUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
                            [this](grpc::ServerContext* ctx,
                                   grpc::ServerUnaryStreamer<grpc::ByteBuffer, grpc::ByteBuffer>* stream) {
                              return serveSchema(ctx, stream);
                            }));
}

// Opens a call: it takes the current stop signal, builds the two loggers with a fresh request id,
// logs the opening messages and starts the clock. The matching finish() logs the end. A null
// typeField means the call concerns no particular type, and typeName is then ignored.
ProviderService::Call ProviderService::begin(const char* rpc, const char* typeField, const std::string& typeName) {
  std::shared_ptr<StopSignal> stop;
  {
    // stopAll() may replace stop_ at the same moment, so the pointer is copied under the lock. The
    // shared ownership keeps this call's signal alive after such a swap.
    std::lock_guard<std::mutex> lock(stopMu_);
    stop = stop_;
  }
  LogFields fields{{"tf_provider_addr", address_}, {"tf_req_id", newRequestId()}, {"tf_rpc", rpc}};
  if (typeField) fields.emplace_back(typeField, toValidUtf8(typeName));
  // Built from a copy of the fields before the protocol version is added, so that the provider's
  // own log lines do not carry it. The protocol logger comes second because it moves the fields
  // away.
  Logger provider = Logger(providerModule_).with(fields);
  fields.emplace_back("tf_proto_version", kProtoVersion);
  Logger proto = Logger("sdk.proto").with(std::move(fields));
  proto.trace("Received request");
  proto.trace("Sending request downstream");
  // Aggregate initialisation: the values must follow the order in which Call declares its fields.
  return Call{rpc, std::move(proto), Context(std::move(stop), std::move(provider)), std::chrono::steady_clock::now()};
}

// Cancels the calls now running. Each of them holds the signal it took in begin(), and firing that
// one reaches them all, while the new signal put in its place leaves later calls unaffected.
void ProviderService::stopAll() {
  std::shared_ptr<StopSignal> old;
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    old = std::move(stop_);
    stop_ = std::make_shared<StopSignal>();
  }
  // Fired after the lock is released, so that whatever the signal sets off cannot hold up begin()
  // or deadlock on stopMu_.
  if (old) old->fire();
}

// The type against which provider configurations are decoded, worked out on first use and then
// shared by the validate and configure calls.
const TypeRef& ProviderService::providerType() {
  std::call_once(providerTypeOnce_, [this] {
    // An exception leaving the call_once function would leave the flag unset and reach the caller,
    // and the next call would try again. Catching it here lets the fallback below settle the
    // matter once.
    try {
      providerType_ = engine_.providerSchema().valueType();
    } catch (...) {
    }
    // An object type without attributes stands in when no type could be obtained, so the decoder
    // is not given an empty type reference.
    if (!providerType_) providerType_ = Type::object({});
  });
  return providerType_;
}

// Builds and serializes the schema response on the first call and returns the stored bytes
// afterwards. Threads that arrive during the build wait in call_once. The returned reference stays
// valid and unchanged, which serveSchema needs for its uncopied slice.
const std::string& ProviderService::schemaResponseBytes() {
  std::call_once(schemaOnce_, [this] {
    {
      // Lives in an inner block so that the message tree is destroyed before malloc_trim runs;
      // otherwise its memory would still be in use and could not be given back.
      tfplugin6::GetProviderSchema::Response resp;
      Diagnostics diags;
      // If a schema throws halfway, the parts already added stay and an error diagnostic joins
      // them. That response is then cached like a complete one, since the call_once function still
      // returns normally.
      guarded(diags, "GetProviderSchema", [&] {
        toProtoSchema(engine_.providerSchema(), resp.mutable_provider());
        auto& resources = *resp.mutable_resource_schemas();
        for (const ResourceType& t : engine_.resourceTypes()) toProtoSchema(t.schema, &resources[toValidUtf8(t.name)]);
        auto& dataSources = *resp.mutable_data_source_schemas();
        for (const DataSourceType& t : engine_.dataSourceTypes())
          toProtoSchema(t.schema, &dataSources[toValidUtf8(t.name)]);
        auto& ephemerals = *resp.mutable_ephemeral_resource_schemas();
        for (const EphemeralType& t : engine_.ephemeralTypes())
          toProtoSchema(t.schema, &ephemerals[toValidUtf8(t.name)]);
      });
      // When the build failed before the provider schema was set, an empty block takes its place,
      // so the client still gets a provider schema next to the error.
      if (!resp.has_provider()) resp.mutable_provider()->mutable_block();
      for (const Diagnostic& d : diags.items()) toProtoDiagnostic(d, resp.add_diagnostics());
      // The same two capabilities are set in GetMetadata and logged in serveSchema; change all
      // three together. With plan_destroy, Terraform also sends plans for destruction, where the
      // proposed state is null.
      tfplugin6::ServerCapabilities* caps = resp.mutable_server_capabilities();
      caps->set_plan_destroy(true);
      caps->set_get_provider_schema_optional(true);
      // On failure the bytes are cleared so that no half-written message is sent; empty bytes
      // parse as an empty response.
      if (!resp.SerializeToString(&schemaBytes_)) schemaBytes_.clear();
    }
    // Building the response is the largest burst of allocations in a usual
    // run; give the pages it freed back to the system.
    malloc_trim(0);
  });
  return schemaBytes_;
}

// ---------------------------------------------------------------- metadata and schemas

grpc::Status ProviderService::serveSchema(grpc::ServerContext*,
                                          grpc::ServerUnaryStreamer<grpc::ByteBuffer, grpc::ByteBuffer>* stream) {
  // Works on raw byte buffers so that the cached response is sent without building or serializing
  // the message again. It therefore cannot use serve(), which needs a typed response to put
  // diagnostics in.
  Call call = begin("GetProviderSchema", nullptr, "");
  grpc::ByteBuffer request;
  // The request has to be taken off the stream before the answer is written, but its content is
  // not examined.
  if (!stream->Read(&request)) return grpc::Status(grpc::StatusCode::INTERNAL, "no request message");
  // The first call pays for the whole build here, so its logged duration is much longer than that
  // of later calls.
  const std::string& bytes = schemaResponseBytes();
  // The cached bytes live as long as the service: no copy.
  grpc::Slice slice(bytes.data(), bytes.size(), grpc::Slice::STATIC_SLICE);
  grpc::ByteBuffer response(&slice, 1);
  call.proto.trace("Announced server capabilities", {{"tf_server_capability_get_provider_schema_optional", true},
                                                     {"tf_server_capability_move_resource_state", false},
                                                     {"tf_server_capability_plan_destroy", true},
                                                     {"tf_server_capability_generate_resource_config", false}});
  // Written before finish(), so the logged duration includes sending; a failed write is reported
  // through the status, as the response itself can no longer carry it.
  bool written = stream->Write(response);
  call.finish();
  return written ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNAVAILABLE, "response not sent");
}

// ---------------------------------------------------------------- the shape of one call

template <class Resp, class F>
grpc::Status ProviderService::serve(const char* rpc, const char* typeField, const std::string& typeName, Resp* resp,
                                    F&& body) {
  // The frame shared by most handlers: open the call, run the body under guarded(), then send and
  // log the diagnostics. The body fills resp through its own capture and reports problems only
  // through diags.
  Call call = begin(rpc, typeField, typeName);
  Diagnostics diags;
  guarded(diags, call.rpc, [&] { body(call, diags); });
  // Reached even when the body threw, because guarded() has turned the exception into a diagnostic
  // by then.
  call.finish(diags, resp->mutable_diagnostics());
  // The gRPC status is OK even for failed operations: Terraform reads provider errors from the
  // diagnostics, whereas a bad status would count as a failure of the transport.
  return grpc::Status::OK;
}

// Adds the lookup of a named type to serve(). The body runs only with a type that was found, which
// gives the engine calls the resolved type they expect. T selects the lookup, the log field and
// the wording of the error.
template <class T, class Resp, class F>
grpc::Status ProviderService::serveType(const char* rpc, const std::string& typeName, Resp* resp, F&& body) {
  const char* field = std::is_same_v<T, ResourceType>     ? kResourceField
                      : std::is_same_v<T, DataSourceType> ? kDataSourceField
                                                          : kEphemeralField;
  return serve(rpc, field, typeName, resp, [&](Call& call, Diagnostics& diags) {
    const T* t = nullptr;
    // Has to be if constexpr: the three lookups return pointers to different types, and with a
    // plain if the branches not meant for T would not compile.
    if constexpr (std::is_same_v<T, ResourceType>) {
      t = engine_.resourceType(typeName);
    } else if constexpr (std::is_same_v<T, DataSourceType>) {
      t = engine_.dataSourceType(typeName);
    } else {
      t = engine_.ephemeralType(typeName);
    }
    // For an unknown name the body is skipped, so the response holds the diagnostic and nothing
    // else.
    if (!t) return addTypeNotFound(diags, field, typeName);
    body(call, *t, diags);
  });
}

grpc::Status ProviderService::GetMetadata(grpc::ServerContext*, const tfplugin6::ProviderMetadata::Request*,
                                          tfplugin6::ProviderMetadata::Response* resp) {
  // Lists names without schemas. They pass through toValidUtf8 just as the map keys of the schema
  // response do, so the names in both answers agree.
  return serve("GetMetadata", nullptr, "", resp, [&](Call&, Diagnostics&) {
    resp->mutable_server_capabilities()->set_plan_destroy(true);
    resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
    for (const ResourceType& t : engine_.resourceTypes()) resp->add_resources()->set_type_name(toValidUtf8(t.name));
    for (const DataSourceType& t : engine_.dataSourceTypes())
      resp->add_data_sources()->set_type_name(toValidUtf8(t.name));
    for (const EphemeralType& t : engine_.ephemeralTypes())
      resp->add_ephemeral_resources()->set_type_name(toValidUtf8(t.name));
  });
}

grpc::Status ProviderService::GetResourceIdentitySchemas(grpc::ServerContext*,
                                                         const tfplugin6::GetResourceIdentitySchemas::Request*,
                                                         tfplugin6::GetResourceIdentitySchemas::Response*) {
  // The response stays empty, which says that no resource type has an identity schema;
  // UpgradeResourceIdentity refuses on the same ground.
  Call call = begin("GetResourceIdentitySchemas", nullptr, "");
  call.finish();
  return grpc::Status::OK;
}

grpc::Status ProviderService::GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                                           tfplugin6::GetFunctions::Response*) {
  // An empty response announces no functions, in keeping with CallFunction, which rejects every
  // name.
  Call call = begin("GetFunctions", nullptr, "");
  call.finish();
  return grpc::Status::OK;
}

// ---------------------------------------------------------------- provider

grpc::Status ProviderService::ValidateProviderConfig(grpc::ServerContext*,
                                                     const tfplugin6::ValidateProviderConfig::Request* req,
                                                     tfplugin6::ValidateProviderConfig::Response* resp) {
  return serve("ValidateProviderConfig", nullptr, "", resp, [&](Call& call, Diagnostics& diags) {
    Value config;
    // A decoding failure has already been put in diags, so returning is enough to report it; the
    // engine does not see a half-decoded value.
    if (!decodeInto(req->config(), providerType(), "Configuration", config, diags)) return;
    engine_.validateProviderConfig(call.ctx, config, diags);
  });
}

grpc::Status ProviderService::ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request* req,
                                                tfplugin6::ConfigureProvider::Response* resp) {
  // The response has nothing but diagnostics to return. What the provider's Configure hands on
  // stays inside the engine, for use by later calls.
  return serve("ConfigureProvider", nullptr, "", resp, [&](Call& call, Diagnostics& diags) {
    Value config;
    if (!decodeInto(req->config(), providerType(), "Configuration", config, diags)) return;
    engine_.configureProvider(call.ctx, config, diags);
  });
}

grpc::Status ProviderService::StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                                           tfplugin6::StopProvider::Response*) {
  Call call = begin("StopProvider", nullptr, "");
  // This call's own context holds the old signal too and is cancelled with the rest, which has no
  // effect here because no engine work follows.
  stopAll();
  call.finish();
  return grpc::Status::OK;
}

// ---------------------------------------------------------------- resources

grpc::Status ProviderService::ValidateResourceConfig(grpc::ServerContext*,
                                                     const tfplugin6::ValidateResourceConfig::Request* req,
                                                     tfplugin6::ValidateResourceConfig::Response* resp) {
  return serveType<ResourceType>("ValidateResourceConfig", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    // A client that sends no capabilities yields the protobuf default, false. The engine then
    // treats a configured write-only argument as an error, since such a client has not said it can
    // handle one.
    const bool writeOnly = req->client_capabilities().write_only_attributes_allowed();
    call.proto.trace("Announced client capabilities",
                     {{"tf_client_capability_write_only_attributes_allowed", writeOnly}});
    Value config;
    if (!decodeInto(req->config(), t.type, "Configuration", config, diags)) return;
    engine_.validateResourceConfig(call.ctx, t, config, diags, writeOnly);
  });
}

grpc::Status ProviderService::UpgradeResourceState(grpc::ServerContext*,
                                                   const tfplugin6::UpgradeResourceState::Request* req,
                                                   tfplugin6::UpgradeResourceState::Response* resp) {
  return serveType<ResourceType>("UpgradeResourceState", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    const tfplugin6::RawState& raw = req->raw_state();
    // Rejects state that exists only in the old flatmap form. If JSON is present it is used and
    // any flatmap is ignored; if both are empty, the engine gets the empty JSON text.
    if (raw.json().empty() && raw.flatmap_size() > 0) {
      diags.addError("Unable to Read Previously Saved State for UpgradeResourceState",
                     "There was an error reading the saved resource state using the current resource schema.\n\n"
                     "If this resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be "
                     "refreshed or applied with an older provider version first. If you manually modified the "
                     "resource state, you will need to manually modify it to match the current resource schema. "
                     "Otherwise, please report this to the provider developer:\n\n"
                     "flatmap states cannot be unmarshaled, only states written by Terraform 0.12 and higher can be "
                     "unmarshaled");
      return;
    }
    // Saved state may follow an older schema version, so it is not decoded against t.type here.
    // The engine gets the raw JSON with its version and returns a value of the current type.
    ValueResult r = engine_.upgradeResourceState(call.ctx, t, req->version(), raw.json());
    diags.append(r.diags);
    // After an error upgraded_state stays unset, and the client gets the diagnostics alone.
    if (!r.diags.hasError()) setValue(resp->mutable_upgraded_state(), r.value, t.type);
  });
}

grpc::Status ProviderService::ReadResource(grpc::ServerContext*, const tfplugin6::ReadResource::Request* req,
                                           tfplugin6::ReadResource::Response* resp) {
  return serveType<ResourceType>("ReadResource", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    Value state;
    if (!decodeInto(req->current_state(), t.type, "Current State", state, diags)) return;
    ValueResult r = engine_.readResource(call.ctx, t, state, req->private_());
    diags.append(r.diags);
    // Set even when there are errors, unlike in UpgradeResourceState, so the state the engine
    // returns alongside an error still reaches the client.
    setValue(resp->mutable_new_state(), r.value, t.type);
    resp->set_private_(std::move(r.privateData));
  });
}

grpc::Status ProviderService::PlanResourceChange(grpc::ServerContext*,
                                                 const tfplugin6::PlanResourceChange::Request* req,
                                                 tfplugin6::PlanResourceChange::Response* resp) {
  return serveType<ResourceType>("PlanResourceChange", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    Value prior, proposed, config;
    bool ok = decodeInto(req->prior_state(), t.type, "Prior State", prior, diags);
    // The decode stands to the left of && ok so that it runs even after an earlier failure. If
    // both the prior state and the configuration are bad, one response reports both; with ok on
    // the left the second would be skipped.
    ok = decodeInto(req->proposed_new_state(), t.type, "Proposed New State", proposed, diags) && ok;
    ok = decodeInto(req->config(), t.type, "Configuration", config, diags) && ok;
    if (!ok) return;
    PlanResult r = engine_.planResourceChange(call.ctx, t, prior, proposed, config, req->prior_private());
    diags.append(r.diags);
    setValue(resp->mutable_planned_state(), r.planned, t.type);
    resp->set_planned_private(std::move(r.plannedPrivate));
    // Different paths can become equal once toProtoPath has cut them. The "port" attribute of two
    // elements in the set "rules" gives "rules" twice, and the client should get it once.
    std::unordered_set<std::string> seen;
    for (const Path& p : r.requiresReplace) {
      tfplugin6::AttributePath ap;
      toProtoPath(p, &ap);
      // A path that is empty, or that begins with a set element, names no attribute the client
      // could act on, so it is dropped.
      if (ap.steps_size() == 0) continue;
      // The serialized bytes serve as the comparison key: paths with the same steps serialize to
      // the same bytes.
      std::string key = ap.SerializeAsString();
      if (!seen.insert(key).second) continue;
      *resp->add_requires_replace() = std::move(ap);
    }
  });
}

grpc::Status ProviderService::ApplyResourceChange(grpc::ServerContext*,
                                                  const tfplugin6::ApplyResourceChange::Request* req,
                                                  tfplugin6::ApplyResourceChange::Response* resp) {
  return serveType<ResourceType>("ApplyResourceChange", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    Value prior, planned, config;
    bool ok = decodeInto(req->prior_state(), t.type, "Prior State", prior, diags);
    // Decodes all three inputs before giving up, as PlanResourceChange does, and calls the engine
    // only if every one succeeded.
    ok = decodeInto(req->planned_state(), t.type, "Planned State", planned, diags) && ok;
    ok = decodeInto(req->config(), t.type, "Configuration", config, diags) && ok;
    if (!ok) return;
    ValueResult r = engine_.applyResourceChange(call.ctx, t, prior, planned, config, req->planned_private());
    diags.append(r.diags);
    // State and private data are returned with errors as well. An apply can fail after something
    // was created, and Terraform needs the returned state to keep track of it.
    setValue(resp->mutable_new_state(), r.value, t.type);
    resp->set_private_(std::move(r.privateData));
  });
}

grpc::Status ProviderService::ImportResourceState(grpc::ServerContext*,
                                                  const tfplugin6::ImportResourceState::Request* req,
                                                  tfplugin6::ImportResourceState::Response* resp) {
  return serveType<ResourceType>("ImportResourceState", req->type_name(), resp,
                                 [&](Call& call, const ResourceType& t, Diagnostics& diags) {
    ValueResult r = engine_.importResourceState(call.ctx, t, req->id());
    diags.append(r.diags);
    // Leaves the list of imported resources empty after an error, so no partial object is taken
    // into state.
    if (r.diags.hasError()) return;
    tfplugin6::ImportResourceState::ImportedResource* imported = resp->add_imported_resources();
    imported->set_type_name(toValidUtf8(t.name));
    setValue(imported->mutable_state(), r.value, t.type);
    imported->set_private_(std::move(r.privateData));
  });
}

grpc::Status ProviderService::MoveResourceState(grpc::ServerContext*, const tfplugin6::MoveResourceState::Request* req,
                                                tfplugin6::MoveResourceState::Response* resp) {
  // Uses serve() and not serveType(): every move is refused, so the target name is logged but not
  // looked up, and an unknown target gets the same message as a known one.
  return serve("MoveResourceState", kResourceField, req->target_type_name(), resp, [&](Call&, Diagnostics& diags) {
    diags.addError("Unable to Move Resource State",
                   "Moving resource state from " + quote(req->source_type_name()) + " to " +
                       quote(req->target_type_name()) + " is not supported by this provider.");
  });
}

grpc::Status ProviderService::GenerateResourceConfig(grpc::ServerContext*,
                                                     const tfplugin6::GenerateResourceConfig::Request* req,
                                                     tfplugin6::GenerateResourceConfig::Response* resp) {
  // Goes through serveType(), so an unknown type name is reported as not found and only known
  // types get the refusal below.
  return serveType<ResourceType>("GenerateResourceConfig", req->type_name(), resp,
                                 [&](Call&, const ResourceType&, Diagnostics& diags) {
    diags.addError("Unable to Generate Resource Configuration",
                   "Generating configuration for resource type " + quote(req->type_name()) +
                       " is not supported by this provider.");
  });
}

grpc::Status ProviderService::UpgradeResourceIdentity(grpc::ServerContext*,
                                                      const tfplugin6::UpgradeResourceIdentity::Request* req,
                                                      tfplugin6::UpgradeResourceIdentity::Response* resp) {
  return serveType<ResourceType>("UpgradeResourceIdentity", req->type_name(), resp,
                                 [&](Call&, const ResourceType&, Diagnostics& diags) {
    diags.addError("Unable to Upgrade Resource Identity",
                   "Resource type " + quote(req->type_name()) + " has no identity schema to upgrade to.");
  });
}

// ---------------------------------------------------------------- data sources

grpc::Status ProviderService::ValidateDataResourceConfig(grpc::ServerContext*,
                                                         const tfplugin6::ValidateDataResourceConfig::Request* req,
                                                         tfplugin6::ValidateDataResourceConfig::Response* resp) {
  return serveType<DataSourceType>("ValidateDataResourceConfig", req->type_name(), resp,
                                   [&](Call& call, const DataSourceType& t, Diagnostics& diags) {
    // Follows the same path as resource validation but passes no write-only flag, as the engine
    // call takes none for data sources.
    Value config;
    if (!decodeInto(req->config(), t.type, "Configuration", config, diags)) return;
    engine_.validateDataSourceConfig(call.ctx, t, config, diags);
  });
}

grpc::Status ProviderService::ReadDataSource(grpc::ServerContext*, const tfplugin6::ReadDataSource::Request* req,
                                             tfplugin6::ReadDataSource::Response* resp) {
  return serveType<DataSourceType>("ReadDataSource", req->type_name(), resp,
                                   [&](Call& call, const DataSourceType& t, Diagnostics& diags) {
    Value config;
    if (!decodeInto(req->config(), t.type, "Configuration", config, diags)) return;
    // A data source is read from its configuration alone: no earlier state comes in, and the
    // response takes only the value from the result, not its private data.
    ValueResult r = engine_.readDataSource(call.ctx, t, config);
    diags.append(r.diags);
    setValue(resp->mutable_state(), r.value, t.type);
  });
}

// ---------------------------------------------------------------- ephemeral resources and functions

namespace {

// Splits a time into whole seconds and the remaining nanoseconds: 1,500,000,000 ns gives 1 second
// and 500,000,000 nanos. The time must not lie before the epoch, because the remainder keeps the
// sign and a Timestamp requires nanos from 0 to 999,999,999.
void setTime(google::protobuf::Timestamp* out, const TimePoint& t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  out->set_seconds(ns / 1000000000);
  out->set_nanos(static_cast<int32_t>(ns % 1000000000));
}

}  // namespace

grpc::Status ProviderService::ValidateEphemeralResourceConfig(
    grpc::ServerContext*, const tfplugin6::ValidateEphemeralResourceConfig::Request* req,
    tfplugin6::ValidateEphemeralResourceConfig::Response* resp) {
  return serveType<EphemeralType>("ValidateEphemeralResourceConfig", req->type_name(), resp,
                                  [&](Call& call, const EphemeralType& t, Diagnostics& diags) {
    Value config;
    if (!decodeInto(req->config(), t.type, "Configuration", config, diags)) return;
    engine_.validateEphemeralConfig(call.ctx, t, config, diags);
  });
}

grpc::Status ProviderService::OpenEphemeralResource(grpc::ServerContext*,
                                                    const tfplugin6::OpenEphemeralResource::Request* req,
                                                    tfplugin6::OpenEphemeralResource::Response* resp) {
  return serveType<EphemeralType>("OpenEphemeralResource", req->type_name(), resp,
                                  [&](Call& call, const EphemeralType& t, Diagnostics& diags) {
    Value config;
    if (!decodeInto(req->config(), t.type, "Configuration", config, diags)) return;
    OpenResult r = engine_.openEphemeral(call.ctx, t, config);
    diags.append(r.diags);
    // An error stops here, before the result, private data or renewal time is set, so the client
    // does not take the resource as opened.
    if (r.diags.hasError()) return;
    setValue(resp->mutable_result(), r.result, t.type);
    // The client sends these bytes back in the renew and close requests, which carry no
    // configuration; they are how the later calls know what was opened.
    resp->set_private_(std::move(r.privateData));
    // With no renewal time the field stays unset, which tells the client that no renewal is
    // needed.
    if (r.renewAt) setTime(resp->mutable_renew_at(), *r.renewAt);
  });
}

grpc::Status ProviderService::RenewEphemeralResource(grpc::ServerContext*,
                                                     const tfplugin6::RenewEphemeralResource::Request* req,
                                                     tfplugin6::RenewEphemeralResource::Response* resp) {
  return serveType<EphemeralType>("RenewEphemeralResource", req->type_name(), resp,
                                  [&](Call& call, const EphemeralType& t, Diagnostics& diags) {
    // Works from the type and the private bytes alone. The private data in the answer replaces the
    // old and is set even when there are errors.
    RenewResponse r = engine_.renewEphemeral(call.ctx, t, req->private_());
    diags.append(r.diags);
    resp->set_private_(std::move(r.privateData));
    if (r.renewAt) setTime(resp->mutable_renew_at(), *r.renewAt);
  });
}

grpc::Status ProviderService::CloseEphemeralResource(grpc::ServerContext*,
                                                     const tfplugin6::CloseEphemeralResource::Request* req,
                                                     tfplugin6::CloseEphemeralResource::Response* resp) {
  return serveType<EphemeralType>("CloseEphemeralResource", req->type_name(), resp,
                                  [&](Call& call, const EphemeralType& t, Diagnostics& diags) {
    // Closing yields no value, so the diagnostics are the whole answer.
    diags.append(engine_.closeEphemeral(call.ctx, t, req->private_()));
  });
}

grpc::Status ProviderService::CallFunction(grpc::ServerContext*, const tfplugin6::CallFunction::Request* req,
                                           tfplugin6::CallFunction::Response* resp) {
  // Bypasses serve() because this response has a single function error in place of a list of
  // diagnostics.
  Call call = begin("CallFunction", nullptr, "");
  resp->mutable_error()->set_text(
      toValidUtf8("Function Not Found: No function named " + quote(req->name()) + " was found in the provider."));
  // Logged separately because the finish() below reports zero diagnostics and would leave no trace
  // of the refusal.
  call.proto.error("Response contains function error", {{"function_error_text", resp->error().text()}});
  call.finish();
  return grpc::Status::OK;
}

}  // namespace host
