// What every resource and data source of the provider shares: the configured
// client, import ID splitting, and small helpers for the usual diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "client/client.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

using ClientPtr = std::shared_ptr<client::Client>;

// The short names every schema declaration uses.
using host::Mode;
namespace attr = host::attr;
namespace planmod = host::planmod;
namespace validate = host::validate;

// A schema of version 0: its description and its attributes.
host::Schema schemaOf(std::string description, std::vector<host::Attribute> attributes);

// Takes the provider's data: nothing -> stays without client; a client ->
// stored; anything else -> the "Unexpected ... Configure Type" diagnostic
// with the given summary.
void configureClient(const host::ProviderData& data, ClientPtr& out, host::Diagnostics& diags,
                     const std::string& summary);

// False, with the "Unconfigured Korvex client" error, when there is no client.
bool requireClient(const client::Client* c, host::Diagnostics& diags);

// What the base of every type keeps: the client the provider handed on. Each
// operation is refused (with an error diagnostic) when the provider handed
// none, so an operation can always use client(). A misfit in the provider's
// data is reported under configureSummary().
template <class Base>
class WithClient : public Base {
 public:
  void configure(const host::ProviderData& data, host::Diagnostics& diags) override {
    configureClient(data, client_, diags, configureSummary());
  }
  bool ready(host::Diagnostics& diags) const override { return requireClient(client_.get(), diags); }

 protected:
  virtual std::string configureSummary() const = 0;
  client::Client& client() const { return *client_; }
  bool hasClient() const { return client_ != nullptr; }

 private:
  ClientPtr client_;
};

class ResourceBase : public WithClient<host::Resource> {
 protected:
  std::string configureSummary() const override { return "Unexpected Resource Configure Type"; }
};

class DataSourceBase : public WithClient<host::DataSource> {
 protected:
  std::string configureSummary() const override { return "Unexpected Data Source Configure Type"; }
};

class EphemeralResourceBase : public WithClient<host::EphemeralResource> {
 protected:
  std::string configureSummary() const override { return "Unexpected Ephemeral Resource Configure Type"; }
};

// A resource whose operations take their plan and prior state as its model
// record M, already read: a value that does not fit the record is reported
// and the operation goes no further. A type names its suffix, its schema and
// whether it imports, and writes the four typed steps. A type that needs more
// of a request (the configuration, private data) overrides the request's
// operation instead and leaves that typed step empty.
template <class M>
class ModelResource : public ResourceBase {
 public:
  ModelResource(std::string suffix, const host::Schema& (*schema)(), bool imports = true)
      : suffix_(std::move(suffix)), schema_(schema), imports_(imports) {}
  std::string typeSuffix() const override { return suffix_; }
  host::Schema schema() const override { return schema_(); }
  bool supportsImport() const override { return imports_; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    M plan;
    if (req.plan.get(plan, resp.diags)) create(ctx, plan, resp);
  }
  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    M state;
    if (req.state.get(state, resp.diags)) read(ctx, state, resp);
  }
  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    M plan, state;
    if (req.plan.get(plan, resp.diags) && req.state.get(state, resp.diags)) update(ctx, plan, state, resp);
  }
  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    M state;
    if (req.state.get(state, resp.diags)) remove(ctx, state, resp);
  }

 protected:
  virtual void create(host::Context& ctx, M& plan, host::StateResponse& resp) = 0;
  virtual void read(host::Context& ctx, M& state, host::StateResponse& resp) = 0;
  virtual void update(host::Context& ctx, M& plan, const M& state, host::StateResponse& resp) = 0;
  virtual void remove(host::Context& ctx, const M& state, host::StateResponse& resp) = 0;

 private:
  std::string suffix_;
  const host::Schema& (*schema_)();
  bool imports_;
};

// A data source whose Read takes its configuration as the model record M.
template <class M>
class ModelDataSource : public DataSourceBase {
 public:
  ModelDataSource(std::string suffix, const host::Schema& (*schema)())
      : suffix_(std::move(suffix)), schema_(schema) {}
  std::string typeSuffix() const override { return suffix_; }
  host::Schema schema() const override { return schema_(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    M config;
    if (req.config.get(config, resp.diags)) read(ctx, config, resp);
  }

 protected:
  virtual void read(host::Context& ctx, M& config, host::StateResponse& resp) = 0;

 private:
  std::string suffix_;
  const host::Schema& (*schema_)();
};

// The attributes nearly every type declares, with their usual plan behaviour.
namespace attrs {
// `id`: computed, kept from the prior state while unknown.
host::AttrBuilder id(std::string description);
// `team_id` of a resource: optional+computed, replaces the resource when a
// configured value changes, kept from the prior state while unknown.
host::AttrBuilder teamID(std::string description);
// `team_id` of a data source: optional+computed.
host::AttrBuilder dataSourceTeamID(std::string description);
// `project_id` of a resource that belongs to one project: required, replaces.
host::AttrBuilder projectID(std::string description);
// A write-only secret argument (string, optional, sensitive): sent on Create
// and Update, never stored.
host::AttrBuilder writeOnly(std::string name, std::string description);
// Its companion `<name>_version` (int64, optional): a new number is the only
// way a plan sees a new write-only value.
host::AttrBuilder writeOnlyVersion(std::string name, std::string description);
}  // namespace attrs

// The write-only value when it is configured (known), else the plain one.
inline std::string writeOnlyOr(const host::String& writeOnly, const host::String& plain) {
  return writeOnly.isKnown() ? writeOnly.get() : plain.get();
}

// Import IDs, split on every "/" (empty parts included).
struct SplitID {
  std::string teamID;
  std::string first;
  std::string second;
};
// Exactly two parts.
std::optional<SplitID> splitInto2(const std::string& id);  // first, second (teamID unused)
// One part, or two: team ID (empty for one part) and object ID (in `first`).
std::optional<SplitID> splitInto1Or2(const std::string& id);
// Two or three parts: team ID (empty for two) and the last two parts.
std::optional<SplitID> splitInto2Or3(const std::string& id);

// False, after an error under `summary`, when the project a creation is for
// does not exist; any other failure of the look-up is left to the creation.
bool projectFound(host::Context& ctx, client::Client& c, const std::string& projectID, const std::string& teamID,
                  const std::string& summary, host::Diagnostics& diags);

// The log fields of an object that belongs to one project.
inline host::LogFields teamProjectFields(const std::string& teamID, const std::string& projectID) {
  return {{"team_id", teamID}, {"project_id", projectID}};
}

// The state's team_id from an answer's effective team: null when empty.
inline host::String teamIDValue(const std::string& teamID) { return host::stringOrNull(teamID); }

// The parts of an import ID split by `split`, or an error under `summary`
// that names the accepted forms.
std::optional<SplitID> importParts(const std::string& id, host::Diagnostics& diags, const std::string& summary,
                                   std::optional<SplitID> (*split)(const std::string&),
                                   const std::vector<std::string>& forms);

// "Invalid id '%s' specified. should be in format " + forms joined by " or ".
std::string invalidImportID(const std::string& id, const std::vector<std::string>& forms);

// A create's conflict error followed, when the object in the way was found,
// by its import ID ("team/id", or "id" without a team) and the command that
// brings it under Terraform (the resource's name in the configuration is left
// for the user to fill in).
std::string withImportHint(const std::string& errorText, const std::string& object, const std::string& type,
                           const std::string& teamID, const std::string& id);

// A data source's read error, followed on a 404 by the team that was
// searched: the configured team_id, else the provider's team, else none.
std::string withSearchedTeam(const client::Error& err, const client::Client& c, const std::string& teamID);

// The words of one operation of a type: the summary and the detail of its
// error diagnostic (the detail is followed by ", unexpected error: " and the
// error's text; without a detail the error's text is the detail) and the
// message of its log record on success (none when empty) and its level; an
// answer that does not convert is reported under `convertSummary` (the
// summary when empty).
struct OpWords {
  std::string summary;
  std::string detail;
  std::string log;
  host::LogLevel level = host::LogLevel::Info;
  std::string convertSummary = {};
  // The error's text as the detail quotes it (the error's own text when unset).
  std::function<std::string(const client::Error&)> errorText = {};
};

// A data source's read words whose error, on a 404, names the team searched
// (withSearchedTeam).
OpWords searchingTeam(OpWords words, const client::Client& c, const std::string& teamID);

// The error diagnostic of a failed operation, in the type's words.
void addOpError(host::Diagnostics& diags, const OpWords& words, const client::Error& err);

// What a read does with an object the platform no longer has: a resource's
// Read drops it from the state; an import or a data source reports it.
enum class OnNotFound { RemoveState, Report };

// A conversion that may fail returns a Result.
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<client::Result<T>> : std::true_type {};

// The rest of a Read, an Import, a data source's Read (or a Create or Update
// whose answer is the new state) once the call is made: a 404 removes the
// state or is reported, any other failure is reported in the type's words,
// otherwise the answer is converted, logged with its fields (a list, or a
// function of the model, called only on success: a list must not read the
// answer) and written as the state. A conversion that fails (one that returns
// a Result) is reported with its error's text as the detail.
template <class R, class Convert, class Fields = host::LogFields>
void setStateFrom(host::Context& ctx, host::StateResponse& resp, const client::Result<R>& out, OnNotFound notFound,
                  const OpWords& words, Convert&& convert, Fields&& fields = {}) {
  if (notFound == OnNotFound::RemoveState && out.isNotFound()) {
    resp.removeState();
    return;
  }
  if (!out.ok()) {
    addOpError(resp.diags, words, out.error());
    return;
  }
  auto converted = convert(out.value());
  if constexpr (IsResult<decltype(converted)>::value) {
    if (!converted.ok()) {
      resp.diags.addError(words.convertSummary.empty() ? words.summary : words.convertSummary,
                          converted.error().text());
      return;
    }
  }
  const auto& model = [&]() -> const auto& {
    if constexpr (IsResult<decltype(converted)>::value) {
      return converted.value();
    } else {
      return converted;
    }
  }
  ();
  if (!words.log.empty()) {
    if constexpr (std::is_invocable_v<Fields, decltype(model)>) {
      ctx.log().log(words.level, words.log, fields(model));
    } else {
      ctx.log().log(words.level, words.log, fields);
    }
  }
  resp.setState(model);
}

// The rest of a Delete once the call is made: a 404 counts as done (and is
// not logged), any other failure is reported in the type's words, success is
// logged with the fields. False when the delete failed.
bool deleteDone(host::Context& ctx, host::Diagnostics& diags, const client::Error& err, const OpWords& words,
                const host::LogFields& fields = {});
// A creation whose outcome is unknown (the request went out, no usable answer
// came) looks its object up by its unique name. The object found is the one
// this request made when it was created after the request was sent, allowing
// kClockSkewMillis for clocks that disagree; `sentAt` is nowMillis() taken
// before sending.
inline constexpr int64_t kClockSkewMillis = 5 * 60 * 1000;
int64_t nowMillis();
bool createdSince(const std::optional<int64_t>& createdAt, int64_t sentAt);
// The warning of such a creation: the object is recorded as if the answer had come.
void addLostAnswerWarning(host::Diagnostics& diags, const std::string& object, const std::string& name,
                          const std::string& id, const client::Error& err);

// The outcome of a creation of the named `object` ("project") of Terraform
// type `type`. After a name conflict or a lost answer, `find` looks up the
// object of that name (none when it finds none). One made since `sentAt`
// after a lost answer is the one this request made: it becomes the answer,
// with a warning. Otherwise the error is reported, naming such an object and
// how to import it (by `importID` of it), and the result is false.
template <class R, class Find, class ImportID>
bool createdOrReported(client::Result<R>& out, host::Diagnostics& diags, const std::string& object,
                       const std::string& type, const std::string& name, int64_t sentAt, Find&& find,
                       ImportID&& importID) {
  if (out.ok()) return true;
  const client::Error err = out.error();
  std::string text = err.text();
  if (err.statusCode() == 409 || err.outcomeUnknown()) {
    if (std::optional<R> existing = find()) {
      if (err.outcomeUnknown() && createdSince(existing->CreatedAt, sentAt)) {
        addLostAnswerWarning(diags, object, name, existing->ID, err);
        out = std::move(*existing);
        return true;
      }
      text = withImportHint(text, object, type, existing->TeamID, importID(*existing));
    }
  }
  diags.addError("Error creating " + object, "Could not create " + object + ", unexpected error: " + text);
  return false;
}

}  // namespace korvex
