#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

ZelkonToken responseToZelkonToken(const client::ZelkonToken& r) {
  ZelkonToken m;
  m.TeamID = teamIDValue(r.TeamID);
  m.Token = r.Token;
  m.Label = r.Label;
  m.ID = r.ID;
  m.ZelkonID = r.ZelkonID;
  m.ConnectionString = r.ConnectionString();
  return m;
}

const host::Schema& zelkonTokenSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Zelkon Token resource: a read token of a Zelkon store. Any change replaces the token.",
      {
        attr::string("label", Mode::Required)
            .describe("The label of the token.")
            .validate(validate::lengthBetween(1, 52))
            .modify(planmod::requiresReplace())
            .bind(&ZelkonToken::Label),
        attr::string("zelkon_id", Mode::Required)
            .describe("The ID of the Zelkon store.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonToken::ZelkonID),
        attrs::teamID("The team that owns the store. Defaults to the provider's team.").bind(&ZelkonToken::TeamID),
        attrs::id("The ID of the token.").bind(&ZelkonToken::ID),
        attr::string("token", Mode::Computed)
            .describe("The read token.")
            .sensitive()
            .bind(&ZelkonToken::Token),
        attr::string("connection_string", Mode::Computed)
            .describe("The URL through which deployed code reads the store with this token.")
            .sensitive()
            .bind(&ZelkonToken::ConnectionString),
      });
  return s;
}

const host::Schema& zelkonTokenDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about a read token of a Zelkon store.", {
      attr::string("label", Mode::Computed).describe("The label of the token.").bind(&ZelkonToken::Label),
      attr::string("zelkon_id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonToken::ZelkonID),
      attrs::dataSourceTeamID("The team that owns the store. Defaults to the provider's team.")
          .bind(&ZelkonToken::TeamID),
      attr::string("id", Mode::Computed).describe("The ID of the token.").bind(&ZelkonToken::ID),
      attr::string("token", Mode::Required)
          .describe("The read token to look up.")
          .sensitive()
          .bind(&ZelkonToken::Token),
      attr::string("connection_string", Mode::Computed)
          .describe("The URL through which deployed code reads the store with this token.")
          .sensitive()
          .bind(&ZelkonToken::ConnectionString),
  });
  return s;
}

namespace {

constexpr const char* kUpdateUnsupported = "Updating an Zelkon Token is not supported";
// Stands for a token in diagnostics: tokens never appear in one.
constexpr const char* kMaskedToken = "********";

host::LogFields tokenFields(const std::string& teamID, const std::string& zelkonID, const std::string& tokenID) {
  return {{"team_id", teamID}, {"zelkon_id", zelkonID}, {"token_id", tokenID}};
}

host::LogFields answeredTokenFields(const ZelkonToken& m) {
  return tokenFields(m.TeamID.get(), m.ZelkonID.get(), m.ID.get());
}

class ZelkonTokenResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_zelkon_token"; }
  host::Schema schema() const override { return zelkonTokenSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    ZelkonToken plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::CreateZelkonToken(client(), ctx, {plan.Label.get(), plan.TeamID.get(), plan.ZelkonID.get()});
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Zelkon Token", "Could not create Zelkon Token", "created Zelkon Token"},
                 responseToZelkonToken,
                 [&](const ZelkonToken& m) { return tokenFields(plan.TeamID.get(), m.ZelkonID.get(), m.ID.get()); });
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    ZelkonToken state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetZelkonToken(client(), ctx, {state.TeamID.get(), state.ZelkonID.get(), state.Token.get()});
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading Zelkon Token",
                  fmt::format("Could not get Zelkon Token {} {}", state.TeamID.get(), state.ID.get()),
                  "read zelkon token"},
                 responseToZelkonToken, answeredTokenFields);
  }

  // Every configurable attribute replaces the token, so no plan comes here.
  void update(host::Context&, const host::UpdateRequest&, host::StateResponse& resp) override {
    resp.diags.addError(kUpdateUnsupported, kUpdateUnsupported);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    ZelkonToken state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err =
        client::DeleteZelkonToken(client(), ctx, {state.TeamID.get(), state.ZelkonID.get(), state.Token.get()});
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Token",
                fmt::format("Could not delete Zelkon Token {} {} {}", state.TeamID.get(), state.ZelkonID.get(),
                            state.ID.get()),
                "deleted zelkon token"},
               tokenFields(state.TeamID.get(), state.ZelkonID.get(), state.ID.get()));
  }

  // The last part of the ID is the token itself.
  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing zelkon token",
                          invalidImportID(req.id, {"team_id/zelkon_id/token", "zelkon_id/token"}));
      return;
    }
    auto out = client::GetZelkonToken(client(), ctx, {parts->teamID, parts->first, parts->second});
    // Nothing to import: said plainly (the token itself is never repeated).
    if (out.isNotFound()) {
      resp.diags.addError(
          "Error importing Zelkon Token",
          fmt::format("Could not find the token in Zelkon {}{}. The last part of the import ID is the token "
                      "itself (the secret of its connection string), not its ID: \"zelkon_id/token\" or "
                      "\"team_id/zelkon_id/token\".",
                      parts->first, parts->teamID.empty() ? "" : " of team " + parts->teamID));
      return;
    }
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error importing Zelkon Token",
                  fmt::format("Could not get Zelkon Token {} {} {}", parts->teamID, parts->first, kMaskedToken),
                  "import zelkon token"},
                 responseToZelkonToken, answeredTokenFields);
  }
};

class ZelkonTokenDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_zelkon_token"; }
  host::Schema schema() const override { return zelkonTokenDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    ZelkonToken config;
    if (!req.config.get(config, resp.diags)) return;
    auto out = client::GetZelkonToken(client(), ctx, {config.TeamID.get(), config.ZelkonID.get(), config.Token.get()});
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 searchingTeam({"Error reading Zelkon Token",
                                fmt::format("Could not get Zelkon Token {} {}", config.TeamID.get(), config.ID.get()),
                                "read zelkon token"},
                               client(), config.TeamID.get()),
                 responseToZelkonToken, [](const ZelkonToken& m) {
                   return host::LogFields{{"team_id", m.TeamID.get()}, {"zelkon_id", m.ZelkonID.get()}};
                 });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newZelkonTokenResource() { return std::make_unique<ZelkonTokenResource>(); }
std::unique_ptr<host::DataSource> newZelkonTokenDataSource() { return std::make_unique<ZelkonTokenDataSource>(); }

}  // namespace korvex
