// What every resource and data source of the provider shares: the configured
// client, import ID splitting, and small helpers for the usual diagnostics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/client.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

using ClientPtr = std::shared_ptr<client::Client>;

// Takes the provider's data: nothing -> stays without client; a client ->
// stored; anything else -> the "Unexpected ... Configure Type" diagnostic
// with the given summary.
void configureClient(const host::ProviderData& data, ClientPtr& out, host::Diagnostics& diags,
                     const std::string& summary);

// The base of every resource: it keeps the client and refuses every
// operation (with an error diagnostic) when the provider handed none, so an
// operation can always use client().
class ResourceBase : public host::Resource {
 public:
  void configure(const host::ProviderData& data, host::Diagnostics& diags) override {
    configureClient(data, client_, diags, "Unexpected Resource Configure Type");
  }
  bool ready(host::Diagnostics& diags) const override { return requireClient(diags); }

 protected:
  client::Client& client() const { return *client_; }
  bool hasClient() const { return client_ != nullptr; }

 private:
  bool requireClient(host::Diagnostics& diags) const;
  ClientPtr client_;
};

class DataSourceBase : public host::DataSource {
 public:
  void configure(const host::ProviderData& data, host::Diagnostics& diags) override {
    configureClient(data, client_, diags, configureSummary());
  }
  bool ready(host::Diagnostics& diags) const override { return requireClient(diags); }

 protected:
  virtual std::string configureSummary() const { return "Unexpected Data Source Configure Type"; }
  client::Client& client() const { return *client_; }
  bool hasClient() const { return client_ != nullptr; }

 private:
  bool requireClient(host::Diagnostics& diags) const;
  ClientPtr client_;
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
}  // namespace attrs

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

// The state's team_id from an answer's effective team: null when empty.
inline host::String teamIDValue(const std::string& teamID) { return host::stringOrNull(teamID); }

// "Invalid id '%s' specified. should be in format " + forms joined by " or ".
std::string invalidImportID(const std::string& id, const std::vector<std::string>& forms);

// A create's conflict error followed, when the object in the way was found,
// by its import ID ("team/id", or "id" without a team) and the command that
// brings it under Terraform (the resource's name in the configuration is left
// for the user to fill in).
std::string withImportHint(const std::string& errorText, const std::string& object, const std::string& type,
                           const std::string& teamID, const std::string& id);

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

}  // namespace korvex
