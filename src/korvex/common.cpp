// Configuring resources and data sources with the shared client, and
// splitting import IDs.
#include "korvex/common.h"

#include <chrono>

#include "client/projects/project.h"

namespace korvex {

// Common plumbing that the provider's resources and data sources run their operations through.
// configureClient stores the shared client and requireClient refuses an operation while there is
// none, so configuration has to come first. The attribute builders fix how IDs and teams behave
// during planning, and the split functions turn import IDs into a SplitID or nothing. The
// remaining helpers turn client errors into diagnostics: they add import hints, the team that was
// searched, or a warning when a create's answer was lost. The only state kept between calls is the
// client pointer held by the caller.
host::Schema schemaOf(std::string description, std::vector<host::Attribute> attributes) {
  host::Schema schema;
  schema.block.description = std::move(description);
  schema.block.attributes = std::move(attributes);
  return schema;
}
namespace {

// The result always has at least one part: an empty id gives one empty string, and "a//b" gives
// "a", "" and "b". The split functions below check only the number of parts, so an empty part
// passes through them as an empty field.
std::vector<std::string> splitAll(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = id.find('/', start);
    if (slash == std::string::npos) {
      parts.push_back(id.substr(start));
      return parts;
    }
    parts.push_back(id.substr(start, slash - start));
    start = slash + 1;
  }
}

void noClient(host::Diagnostics& diags) {
  diags.addError("Unconfigured Korvex client",
                 "The provider has no API client, so no request to the Korvex API can be made. This happens "
                 "when the provider could not be configured, for example because api_token was not known yet.");
}

}  // namespace

void configureClient(const host::ProviderData& data, ClientPtr& out, host::Diagnostics& diags,
                     const std::string& summary) {
  // Having no data is not an error here: `out` keeps its value and no diagnostic is added.
  // requireClient reports the missing client later, when an operation needs it.
  if (!data.has_value()) return;
  // The pointer form of any_cast yields null on a type mismatch instead of throwing, which lets
  // the error below name the type found. The match is exact, so the provider must store a
  // ClientPtr itself, not a raw pointer or a pointer to const.
  if (const auto* c = std::any_cast<ClientPtr>(&data)) {
    out = *c;
    return;
  }
  diags.addError(summary, "Expected *client.Client, got: " + host::providerDataTypeName(data) +
                              ". Please report this issue to the provider developers.");
}

// A new object's unconfigured team_id is the provider's team, known at
// plan time: the created object records the team its calls were scoped to.
class ProviderTeamModifier : public host::PlanModifier {
 public:
  std::string description() const override { return ""; }
  void modify(const host::PlanModifierRequest& req, host::PlanModifierResponse& resp) const override {
    // All four conditions must hold: the plan value is still unknown, the configuration leaves it
    // null, there is no prior state (a create), and provider data is present. A configured value
    // that is itself unknown is not null, so it is left to resolve later.
    if (!req.plan.isUnknown() || !req.config.isNull() || !req.stateRoot.isNull() || !req.providerData) return;
    const auto* c = std::any_cast<ClientPtr>(req.providerData);
    if (!c || !*c) return;
    const std::string team = (*c)->teamID("");
    // With an empty team the planned value is left untouched rather than set to an empty string.
    if (!team.empty()) resp.plan = host::Value::string(team);
  }
};

namespace attrs {

host::AttrBuilder id(std::string description) {
  return std::move(host::attr::string("id", host::Mode::Computed)
                       .describe(std::move(description))
                       .modify(host::planmod::useStateForUnknown()));
}

// The modifiers cover separate cases: useStateForUnknown serves objects that already have a state,
// while ProviderTeamModifier acts only when there is none.
host::AttrBuilder teamID(std::string description) {
  return std::move(host::attr::string("team_id", host::Mode::OptionalComputed)
                       .describe(std::move(description))
                       .modify(host::planmod::useStateForUnknown())
                       .modify(host::planmod::requiresReplaceIfConfigured())
                       .modify(std::make_shared<ProviderTeamModifier>()));
}

host::AttrBuilder dataSourceTeamID(std::string description) {
  return std::move(host::attr::string("team_id", host::Mode::OptionalComputed).describe(std::move(description)));
}

host::AttrBuilder projectID(std::string description) {
  return std::move(host::attr::string("project_id", host::Mode::Required)
                       .describe(std::move(description))
                       .modify(host::planmod::requiresReplace()));
}

host::AttrBuilder writeOnly(std::string name, std::string description) {
  return std::move(host::attr::string(std::move(name), host::Mode::Optional)
                       .describe(std::move(description))
                       .sensitive()
                       .writeOnly());
}

host::AttrBuilder writeOnlyVersion(std::string name, std::string description) {
  return std::move(host::attr::int64(std::move(name), host::Mode::Optional).describe(std::move(description)));
}

}  // namespace attrs

bool requireClient(const client::Client* c, host::Diagnostics& diags) {
  if (c) return true;
  noClient(diags);
  return false;
}

// Costs one GetProject request, whose answer is used only to tell a 404 from everything else.
bool projectFound(host::Context& ctx, client::Client& c, const std::string& projectID, const std::string& teamID,
                  const std::string& summary, host::Diagnostics& diags) {
  if (!client::GetProject(c, ctx, projectID, teamID).isNotFound()) return true;
  diags.addError(summary,
                 "Could not find project, please make sure both the project_id and team_id match the project and "
                 "team you wish to deploy to.");
  return false;
}

std::optional<SplitID> splitInto2(const std::string& id) {
  auto parts = splitAll(id);
  if (parts.size() != 2) return std::nullopt;
  return SplitID{"", parts[0], parts[1]};
}

// The object ID lands in `first` for both forms: "x" gives an empty team and first "x", while
// "t/x" gives team "t" and first "x".
std::optional<SplitID> splitInto1Or2(const std::string& id) {
  auto parts = splitAll(id);
  if (parts.size() == 1) return SplitID{"", parts[0], ""};
  if (parts.size() == 2) return SplitID{parts[0], parts[1], ""};
  return std::nullopt;
}

// "a/b" fills first and second with an empty team; "t/a/b" puts "t" in the team and leaves first
// and second the same.
std::optional<SplitID> splitInto2Or3(const std::string& id) {
  auto parts = splitAll(id);
  if (parts.size() == 2) return SplitID{"", parts[0], parts[1]};
  if (parts.size() == 3) return SplitID{parts[0], parts[1], parts[2]};
  return std::nullopt;
}

std::optional<SplitID> importParts(const std::string& id, host::Diagnostics& diags, const std::string& summary,
                                   std::optional<SplitID> (*split)(const std::string&),
                                   const std::vector<std::string>& forms) {
  auto parts = split(id);
  if (!parts) diags.addError(summary, invalidImportID(id, forms));
  return parts;
}

// With id "a/b/c" and the forms "id" and "team/id", the text ends in: should be in format "id" or
// "team/id".
std::string invalidImportID(const std::string& id, const std::vector<std::string>& forms) {
  std::string out = "Invalid id '" + id + "' specified. should be in format ";
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i) out += " or ";
    out += "\"" + forms[i] + "\"";
  }
  return out;
}

// Wall-clock time is needed because createdSince compares it with a creation time reported by the
// API; a steady clock has no shared epoch.
int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With sentAt 1,000,000 the limit is 700,000, five minutes (300,000 ms) earlier, and the limit
// itself still counts. An object without a creation time never counts, so createdOrReported then
// reports the error instead of adopting it.
bool createdSince(const std::optional<int64_t>& createdAt, int64_t sentAt) {
  return createdAt && *createdAt >= sentAt - kClockSkewMillis;
}

void addLostAnswerWarning(host::Diagnostics& diags, const std::string& object, const std::string& name,
                          const std::string& id, const client::Error& err) {
  diags.addWarning("Recovered " + object + " after a lost answer",
                   "The request to create the " + object + " \"" + name + "\" was sent, but no usable answer came (" +
                       err.text() + "). The " + object + " of that name made since (ID " + id +
                       ") is the one this apply created: it is recorded in the state.");
}

std::string withImportHint(const std::string& errorText, const std::string& object, const std::string& type,
                           const std::string& teamID, const std::string& id) {
  const std::string importID = teamID.empty() ? id : teamID + "/" + id;
  std::string out = errorText;
  // Closes the error text with a full stop so the hint starts a new sentence; empty text gets
  // none.
  if (!out.empty() && out.back() != '.') out += '.';
  return out + " The existing " + object + " has the import ID " + importID +
         ". If it is the one this configuration describes (an earlier apply may have made it and lost the answer), "
         "import it instead of creating it: terraform import " + type + ".<resource name> " + importID;
}

// Errors other than a 404 come back unchanged. For a 404 the configured team takes precedence,
// then the provider's team, then the wording for no team at all.
std::string withSearchedTeam(const client::Error& err, const client::Client& c, const std::string& teamID) {
  std::string out = err.text();
  if (!err.isNotFound()) return out;
  if (!out.empty() && out.back() != '.') out += '.';
  if (!teamID.empty()) return out + " It was looked for in the team " + teamID + " (the data source's team_id).";
  const client::Team& team = c.team();
  if (!team.ID.empty()) {
    // The slug is shown with the ID in brackets, as in "acme (team_1)", unless it is empty or
    // equal to the ID; then the ID stands alone.
    const std::string name = team.Slug.empty() || team.Slug == team.ID ? team.ID : team.Slug + " (" + team.ID + ")";
    return out + " It was looked for in the provider's team " + name + "; set team_id to look in another team.";
  }
  return out + " It was looked for without a team (neither team_id nor the provider's team is set); set team_id "
               "to look in a team.";
}

void addOpError(host::Diagnostics& diags, const OpWords& words, const client::Error& err) {
  const std::string text = words.errorText ? words.errorText(err) : err.text();
  diags.addError(words.summary, words.detail.empty() ? text : words.detail + ", unexpected error: " + text);
}

OpWords searchingTeam(OpWords words, const client::Client& c, const std::string& teamID) {
  // The client is captured by reference and must outlive the returned words, since the lambda runs
  // only when an error is reported; teamID is copied.
  words.errorText = [&c, teamID](const client::Error& err) { return withSearchedTeam(err, c, teamID); };
  return words;
}

bool deleteDone(host::Context& ctx, host::Diagnostics& diags, const client::Error& err, const OpWords& words,
                const host::LogFields& fields) {
  // This test must precede the general one: a 404 is an error too and would otherwise be reported
  // as a failed delete.
  if (err.isNotFound()) return true;
  if (err) {
    addOpError(diags, words, err);
    return false;
  }
  if (!words.log.empty()) ctx.log().log(words.level, words.log, fields);
  return true;
}

}  // namespace korvex
