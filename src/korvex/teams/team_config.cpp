// korvex_team_config: the settings of an existing team. The resource's
// Create and Update send the whole planned configuration; Delete only forgets
// the team, which keeps the settings last applied. An avatar is read from the
// local file the `avatar` entry names and uploaded first. The data source
// reads the settings as the resource does.
#include "korvex/teams/team_config.h"

#include <fmt/format.h>

#include "client/deployments/file.h"
#include "file/hash.h"
#include "file/read.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

TeamConfig convertResponseToTeamConfig(const client::Team& t,
                                       const host::Tri<std::map<std::string, std::string>>& avatar) {
  TeamConfig c;
  c.ID = t.ID;
  c.Name = t.Name;
  c.Slug = t.Slug;
  c.Avatar = avatar;
  c.Description = host::fromOptional(t.Description);
  c.InviteCode = host::fromOptional(t.InviteCode);
  c.SensitiveEnvironmentVariablePolicy = host::fromOptional(t.SensitiveEnvironmentVariablePolicy);
  c.EmailDomain = host::fromOptional(t.EmailDomain);
  c.PreviewDeploymentSuffix = host::fromOptional(t.PreviewDeploymentSuffix);
  c.EnablePreviewFeedback = host::fromOptional(t.EnablePreviewFeedback);
  c.EnableProductionFeedback = host::fromOptional(t.EnableProductionFeedback);
  c.HideIPAddresses = host::fromOptional(t.HideIPAddresses);
  c.HideIPAddressesInLogDrains = host::fromOptional(t.HideIPAddressesInLogDrains);
  if (t.RemoteCaching) c.RemoteCaching = TeamRemoteCaching{host::fromOptional(t.RemoteCaching->Enabled)};
  if (t.Saml && t.Saml->Roles) {
    // An access group comes as the one role "accessGroupId".
    const client::SamlRoles& roles = *t.Saml->Roles;
    auto group = roles.find("accessGroupId");
    c.Saml = group != roles.end() ? TeamSaml{t.Saml->Enforced, {}, group->second}
                                  : TeamSaml{t.Saml->Enforced, std::map<std::string, std::string>(roles), {}};
  }
  return c;
}

client::UpdateTeamRequest toUpdateTeamRequest(const TeamConfig& plan, const std::string& avatarDigest,
                                              const std::string& priorSlug) {
  client::UpdateTeamRequest req;
  req.TeamID = plan.ID.get();
  req.Avatar = avatarDigest;
  req.Description = plan.Description.get();
  req.EmailDomain = plan.EmailDomain.get();
  req.Name = plan.Name.get();
  req.PreviewDeploymentSuffix = plan.PreviewDeploymentSuffix.get();
  req.EnablePreviewFeedback = plan.EnablePreviewFeedback.get();
  req.EnableProductionFeedback = plan.EnableProductionFeedback.get();
  req.SensitiveEnvironmentVariablePolicy = plan.SensitiveEnvironmentVariablePolicy.get();
  if (plan.Slug.get() != priorSlug) req.Slug = plan.Slug.get();
  // An unknown `enabled` goes as false.
  if (plan.RemoteCaching.isKnown())
    req.RemoteCaching = client::UpdateRemoteCaching{host::presentUnlessNull(plan.RemoteCaching->Enabled)};
  req.HideIPAddresses = host::presentWhenKnown(plan.HideIPAddresses);
  req.HideIPAddressesInLogDrains = host::presentWhenKnown(plan.HideIPAddressesInLogDrains);
  if (plan.Saml.isKnown()) {
    const TeamSaml& saml = plan.Saml.get();
    req.Saml = client::UpdateSamlConfig{saml.Enforced.get(), host::presentWhenKnown(saml.Roles)};
    // An access group goes as the one role "accessGroupId".
    if (!saml.AccessGroupID.isNull())
      req.Saml->Roles = std::map<std::string, std::string>{{"accessGroupId", saml.AccessGroupID.get()}};
  }
  return req;
}

std::optional<std::string> avatarDigest(const std::string& value, const std::string& summary,
                                        host::Diagnostics& diags) {
  if (auto parts = file::splitEntry(value)) return parts->second;
  diags.addError(summary,
                 "Could not parse avatar, unexpected error: expected avatar to have format filename: size~sha, but "
                 "could not parse");
  return std::nullopt;
}

namespace {

// Optional+computed text, kept from the prior state while unknown, checked
// by `check`. By default the empty text, which would not be sent, is refused
// up front.
host::AttrBuilder keptText(std::string name, std::string description,
                           host::ValidatorRef check = validate::lengthAtLeast(1)) {
  return std::move(attr::string(std::move(name), Mode::OptionalComputed)
                       .describe(std::move(description))
                       .validate(std::move(check))
                       .modify(planmod::useStateForUnknown()));
}

// Optional+computed flag, kept from the prior state while unknown.
host::AttrBuilder keptFlag(std::string name, std::string description) {
  return std::move(attr::boolean(std::move(name), Mode::OptionalComputed)
                       .describe(std::move(description))
                       .modify(planmod::useStateForUnknown()));
}

const host::Schema& teamConfigSchema() {
  static const host::Schema s = schemaOf(
      "Manages the settings of an existing team. Creating the resource applies the settings; destroying it only "
      "stops managing them.",
      {
        attr::string("id", Mode::Required)
            .describe("The ID of the existing team.")
            .modify(planmod::requiresReplace())
            .modify(planmod::useStateForUnknown())
            .bind(&TeamConfig::ID),
        attr::map("avatar", host::Type::string(), Mode::Optional)
            .describe("The `file` of a korvex_file data source: one local image file, uploaded as the team's avatar.")
            .validate(validate::sizeBetween(1, 1))
            .modify(planmod::requiresReplace())
            .bind(&TeamConfig::Avatar),
        keptText("name", "The name of the team.").bind(&TeamConfig::Name),
        keptText("slug", "The slug of the team, used in the dashboard address.").bind(&TeamConfig::Slug),
        keptText("description", "A description of the team.").bind(&TeamConfig::Description),
        keptText("sensitive_environment_variable_policy",
                 "Whether new environment variables of the team's members are always sensitive: on or off.",
                 validate::oneOf({"on", "off"}))
            .bind(&TeamConfig::SensitiveEnvironmentVariablePolicy),
        keptText("email_domain", "Users signing up with an e-mail address of this host join the team.")
            .bind(&TeamConfig::EmailDomain),
        attr::single(
            "saml",
            {
                attr::boolean("enforced", Mode::Required)
                    .describe("Whether SAML login is enforced.")
                    .bind(&TeamSaml::Enforced),
                attr::map("roles", host::Type::string(), Mode::Optional)
                    .describe("Directory groups mapped to team roles. Exactly one of roles and access_group_id.")
                    .validate(validate::exactlyOneOf({"access_group_id"}))
                    .bind(&TeamSaml::Roles),
                attr::string("access_group_id", Mode::Optional)
                    .describe("The access group directory users join. Exactly one of roles and access_group_id.")
                    .validate(
                        validate::regexMatches("^ag_[A-z0-9_ -]+$", "Access group ID must be a valid access group"))
                    .bind(&TeamSaml::AccessGroupID),
            },
            Mode::OptionalComputed)
            .describe("SAML settings.")
            .modify(planmod::useStateForUnknown())
            .bind(&TeamConfig::Saml),
        attr::string("invite_code", Mode::Computed)
            .describe("The code for joining the team.")
            .sensitive()
            .modify(planmod::useStateForUnknown())
            .bind(&TeamConfig::InviteCode),
        keptText("preview_deployment_suffix", "The host name used as the suffix of preview deployments.")
            .bind(&TeamConfig::PreviewDeploymentSuffix),
        attr::single("remote_caching",
                     {
                         attr::boolean("enabled", Mode::OptionalComputed)
                             .describe("Whether Remote Caching is on.")
                             .modify(planmod::useStateForUnknown())
                             .bind(&TeamRemoteCaching::Enabled),
                     },
                     Mode::OptionalComputed)
            .describe("Remote Caching settings.")
            .modify(planmod::useStateForUnknown())
            .bind(&TeamConfig::RemoteCaching),
        keptText("enable_preview_feedback", "The feedback toolbar on preview deployments: default, on or off.",
                 validate::oneOf({"default", "on", "off"}))
            .bind(&TeamConfig::EnablePreviewFeedback),
        keptText("enable_production_feedback", "The feedback toolbar on production deployments: default, on or off.",
                 validate::oneOf({"default", "on", "off"}))
            .bind(&TeamConfig::EnableProductionFeedback),
        keptFlag("hide_ip_addresses", "Whether IP addresses are hidden in observability tooling.")
            .bind(&TeamConfig::HideIPAddresses),
        keptFlag("hide_ip_addresses_in_log_drains", "Whether IP addresses are hidden in log drains.")
            .bind(&TeamConfig::HideIPAddressesInLogDrains),
      });
  return s;
}

host::AttrBuilder computedText(std::string name, std::string description) {
  return std::move(attr::string(std::move(name), Mode::Computed).describe(std::move(description)));
}

host::AttrBuilder computedFlag(std::string name, std::string description) {
  return std::move(attr::boolean(std::move(name), Mode::Computed).describe(std::move(description)));
}

const host::Schema& teamConfigDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the settings of a team.", {
      attr::string("id", Mode::Required).describe("The ID of the team.").bind(&TeamConfig::ID),
      computedText("name", "The name of the team.").bind(&TeamConfig::Name),
      computedText("slug", "The slug of the team.").bind(&TeamConfig::Slug),
      computedText("description", "The description of the team.").bind(&TeamConfig::Description),
      computedText("sensitive_environment_variable_policy",
                   "Whether new environment variables of the team's members are always sensitive.")
          .bind(&TeamConfig::SensitiveEnvironmentVariablePolicy),
      computedText("email_domain", "Users signing up with an e-mail address of this host join the team.")
          .bind(&TeamConfig::EmailDomain),
      attr::single("saml",
                   {
                       computedFlag("enforced", "Whether SAML login is enforced.").bind(&TeamSaml::Enforced),
                       attr::map("roles", host::Type::string(), Mode::Computed)
                           .describe("Directory groups mapped to team roles.")
                           .bind(&TeamSaml::Roles),
                       computedText("access_group_id", "The access group directory users join.")
                           .bind(&TeamSaml::AccessGroupID),
                   },
                   Mode::Computed)
          .describe("SAML settings.")
          .bind(&TeamConfig::Saml),
      computedText("invite_code", "The code for joining the team.").sensitive().bind(&TeamConfig::InviteCode),
      computedText("preview_deployment_suffix", "The host name used as the suffix of preview deployments.")
          .bind(&TeamConfig::PreviewDeploymentSuffix),
      attr::single("remote_caching",
                   {computedFlag("enabled", "Whether Remote Caching is enabled for the team.")
                        .bind(&TeamRemoteCaching::Enabled)},
                   Mode::Computed)
          .describe("Remote Caching settings.")
          .bind(&TeamConfig::RemoteCaching),
      computedText("enable_preview_feedback", "The feedback toolbar on preview deployments.")
          .bind(&TeamConfig::EnablePreviewFeedback),
      computedText("enable_production_feedback", "The feedback toolbar on production deployments.")
          .bind(&TeamConfig::EnableProductionFeedback),
      computedFlag("hide_ip_addresses", "Whether IP addresses are hidden in observability tooling.")
          .bind(&TeamConfig::HideIPAddresses),
      computedFlag("hide_ip_addresses_in_log_drains", "Whether IP addresses are hidden in log drains.")
          .bind(&TeamConfig::HideIPAddressesInLogDrains),
  });
  return s;
}

// The team as a log field, without its invite code.
nlohmann::json teamLog(client::Team t) {
  t.InviteCode.reset();
  return nlohmann::json::parse(client::toJSON(t));
}

// Reads the team `id` into the state, with `avatar` as given; logged (when
// the words log) with the team.
void readTeamConfig(host::Context& ctx, client::Client& c, host::StateResponse& resp, const std::string& id,
                    const host::Tri<std::map<std::string, std::string>>& avatar, OnNotFound notFound,
                    const OpWords& words) {
  auto out = client::GetTeam(c, ctx, id);
  setStateFrom(
      ctx, resp, out, notFound, words, [&](const auto& r) { return convertResponseToTeamConfig(r, avatar); },
      [&](const TeamConfig&) -> host::LogFields { return {{"result", teamLog(out.value())}}; });
}

class TeamConfigResource : public ModelResource<TeamConfig> {
 public:
  TeamConfigResource() : ModelResource("_team_config", teamConfigSchema, false) {}

  void create(host::Context& ctx, TeamConfig& plan, host::StateResponse& resp) override {
    apply(ctx, plan, nullptr, resp);
  }

  void read(host::Context& ctx, TeamConfig& state, host::StateResponse& resp) override {
    readTeamConfig(ctx, client(), resp, state.ID.get(), state.Avatar, OnNotFound::RemoveState,
                   {"Error reading Team", "Could not read Team Configuration", "result"});
  }

  void update(host::Context& ctx, TeamConfig& plan, const TeamConfig& state, host::StateResponse& resp) override {
    apply(ctx, plan, &state, resp);
  }

  // Deleting only forgets the team.
  void remove(host::Context&, const TeamConfig&, host::StateResponse&) override {}

 private:
  // Create (no prior state) and Update: uploads the planned avatar, then
  // sends the whole planned configuration; the answer is the new state.
  void apply(host::Context& ctx, const TeamConfig& plan, const TeamConfig* prior, host::StateResponse& resp) {
    const std::optional<std::string> digest = uploadAvatarIfPresent(ctx, plan, resp.diags);
    if (!digest) return;
    auto out = client::UpdateTeam(client(), ctx, toUpdateTeamRequest(plan, *digest, prior ? prior->Slug.get() : ""));
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error creating Team Config", "Could not create Team Configuration",
         prior ? "updated Team configuration" : "created Team Configuration"},
        [&](const auto& r) { return convertResponseToTeamConfig(r, plan.Avatar); },
        [&](const TeamConfig&) -> host::LogFields {
          if (prior) return {{"team_id", out->ID}};
          return {{"team_id", out->ID}, {"response", teamLog(out.value())}};
        });
  }

  // Uploads the planned avatar file: its digest (empty without an avatar), or
  // none (with diagnostics) on failure.
  std::optional<std::string> uploadAvatarIfPresent(host::Context& ctx, const TeamConfig& plan,
                                                   host::Diagnostics& diags) {
    if (!plan.Avatar.isKnown() || plan.Avatar->empty()) return "";
    const auto& [path, value] = *plan.Avatar->begin();
    std::optional<std::string> sha = avatarDigest(value, "Error creating team config", diags);
    if (!sha) return std::nullopt;
    auto content = file::readFile(path);
    if (!content.ok()) {
      addOpError(diags, {"Error reading avatar", fmt::format("Could not read file {}", path), ""}, content.error());
      return std::nullopt;
    }
    client::CreateFileRequest upload{path, *sha, content.value(), plan.ID.get()};
    if (runtime::Error err = client::CreateFile(client(), ctx, upload)) {
      addOpError(diags, {"Error uploading avatar", fmt::format("Could not upload avatar {}", path), ""}, err);
      return std::nullopt;
    }
    return sha;
  }
};

class TeamConfigDataSource : public ModelDataSource<TeamConfig> {
 public:
  TeamConfigDataSource() : ModelDataSource("_team_config", teamConfigDataSourceSchema) {}

  void read(host::Context& ctx, TeamConfig& config, host::StateResponse& resp) override {
    readTeamConfig(ctx, client(), resp, config.ID.get(), {}, OnNotFound::Report,
                   {"Error reading Team Config",
                    fmt::format("Could not read Team Configuration with ID {}", config.ID.get()), ""});
  }
};

}  // namespace

std::unique_ptr<host::Resource> newTeamConfigResource() { return std::make_unique<TeamConfigResource>(); }

std::unique_ptr<host::DataSource> newTeamConfigDataSource() { return std::make_unique<TeamConfigDataSource>(); }

}  // namespace korvex
