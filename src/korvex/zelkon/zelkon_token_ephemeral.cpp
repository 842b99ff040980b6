// Ephemeral korvex_zelkon_token: a read token of a Zelkon store that lives
// only while Terraform runs. Open creates it (as the resource's Create does),
// Close deletes it; neither the token nor its connection string reaches a
// plan or the state.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

namespace {

// Gives Terraform a store token that exists for one run: open creates it through the API and close
// deletes it again. The resource keeps no members between the two calls; what close needs travels
// as a JSON string in the private data, written by toPrivate in open and read back by fromPrivate
// in close. The schema binds its attributes to ZelkonToken fields, so reading the configuration
// and setting the result go through the same model. Only the factory at the end is visible
// outside.
const host::Schema& zelkonTokenEphemeralSchema() {
  static const host::Schema s = schemaOf(
      "Opens a read token of a Zelkon store for the duration of one Terraform run and deletes it at the end. "
      "Its token and connection string never reach a plan or the state: hand them to write-only arguments "
      "such as value_wo of korvex_project_environment_variable.",
      {
        attr::string("zelkon_id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonToken::ZelkonID),
        attr::string("label", Mode::Required)
            .describe("The label of the token.")
            .validate(validate::lengthBetween(1, 52))
            .bind(&ZelkonToken::Label),
        attr::string("team_id", Mode::OptionalComputed).describe(kStoreTeam).bind(&ZelkonToken::TeamID),
        attr::string("id", Mode::Computed).describe("The ID of the token.").bind(&ZelkonToken::ID),
        zelkonTokenAttribute(Mode::Computed, "The read token."),
        zelkonConnectionStringAttribute(),
      });
  return s;
}

// What Close needs to delete the token, kept by Terraform in memory only.
struct OpenToken {
  std::string TeamID;
  std::string ZelkonID;
  std::string ID;
  std::string Token;
};

// The four keys must match those fromPrivate looks up: a key renamed on one side makes close
// report the data as unreadable and leaves the token alive. dump() throws on text that is not
// valid UTF-8.
std::string toPrivate(const OpenToken& t) {
  return nlohmann::json{{"team_id", t.TeamID}, {"zelkon_id", t.ZelkonID}, {"id", t.ID}, {"token", t.Token}}.dump();
}

bool fromPrivate(const std::string& data, OpenToken& out) {
  // With exceptions turned off, malformed text yields a discarded value, which is no object, so
  // the next check refuses it.
  nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
  if (!j.is_object()) return false;
  for (auto [key, field] : {std::pair{"team_id", &out.TeamID}, std::pair{"zelkon_id", &out.ZelkonID},
                            std::pair{"id", &out.ID}, std::pair{"token", &out.Token}}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    *field = it->get<std::string>();
  }
  // The delete call names the token by store and token value, so these two may not be empty. An
  // empty team or ID passes; the ID only serves the message and the log fields.
  return !out.ZelkonID.empty() && !out.Token.empty();
}

class ZelkonTokenEphemeralResource : public EphemeralResourceBase {
 public:
  std::string typeSuffix() const override { return "_zelkon_token"; }
  host::Schema schema() const override { return zelkonTokenEphemeralSchema(); }

  void open(host::Context& ctx, const host::OpenRequest& req, host::OpenResponse& resp) override {
    ZelkonToken config;
    if (!req.config.get(config, resp.diags)) return;
    auto out =
        client::CreateZelkonToken(client(), ctx, {config.Label.get(), config.TeamID.get(), config.ZelkonID.get()});
    if (!out.ok()) {
      addOpError(resp.diags, {"Error creating Zelkon Token", "Could not create Zelkon Token", ""}, out.error());
      return;
    }
    // The result names the team the token was made in, the provider's when none is configured.
    out->TeamID = client().teamID(config.TeamID.get());
    // Built after the team was filled in, so that close addresses the team the token was made in
    // even when the configuration names none.
    const OpenToken opened{out->TeamID, out->ZelkonID, out->ID, out->Token};
    resp.privateData = toPrivate(opened);
    ctx.log().info("opened Zelkon Token", zelkonTokenFields(opened.TeamID, opened.ZelkonID, opened.ID));
    resp.setResult(responseToZelkonToken(out.value()));
  }

  void close(host::Context& ctx, const host::CloseRequest& req, host::CloseResponse& resp) override {
    OpenToken opened;
    if (!fromPrivate(req.privateData, opened)) {
      resp.diags.addError("Error deleting Zelkon Token",
                          "Could not delete Zelkon Token: the data Terraform kept from opening it is unreadable. "
                          "Delete the token with the label you configured in the platform's dashboard.");
      return;
    }
    // Takes the token value where the messages use the ID, which is why the secret itself has to
    // be in the private data.
    client::Error err = client::DeleteZelkonToken(client(), ctx, {opened.TeamID, opened.ZelkonID, opened.Token});
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Token",
                fmt::format("Could not delete Zelkon Token {} {} {}", opened.TeamID, opened.ZelkonID, opened.ID),
                "closed Zelkon Token"},
               zelkonTokenFields(opened.TeamID, opened.ZelkonID, opened.ID));
  }
};

}  // namespace

std::unique_ptr<host::EphemeralResource> newZelkonTokenEphemeralResource() {
  return std::make_unique<ZelkonTokenEphemeralResource>();
}

}  // namespace korvex
