/*
 * Manages read tokens of a store as a resource and looks one up as a data source. The platform is
 * asked for a token by its secret text, together with team and store, so the state must keep that
 * text for later reads and deletes. The token's ID is what logs and error messages use in its
 * place. A token cannot be changed in place: the schema asks for replacement and update reports an
 * error. Answers become state through responseToZelkonToken.
 */
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

// The connection string is worked out by a method of the answer, not read from a field, so it is
// refreshed whenever the state is rebuilt.
ZelkonToken responseToZelkonToken(const client::ZelkonToken& r) {
  return {.Label = r.Label,
          .Token = r.Token,
          .ID = r.ID,
          .TeamID = teamIDValue(r.TeamID),
          .ZelkonID = r.ZelkonID,
          .ConnectionString = r.ConnectionString()};
}

// `tokenID` must be the token's ID and never its secret text. Both are strings, so the compiler
// would not catch the mistake, and the secret would be logged.
host::LogFields zelkonTokenFields(const std::string& teamID, const std::string& zelkonID, const std::string& tokenID) {
  return {{"team_id", teamID}, {"zelkon_id", zelkonID}, {"token_id", tokenID}};
}

// The mode is a parameter because the resource computes the token while the data source requires
// it. Being marked sensitive here, it cannot be declared without that mark by a caller who
// forgets.
host::AttrBuilder zelkonTokenAttribute(Mode mode, std::string description) {
  return std::move(attr::string("token", mode).describe(std::move(description)).sensitive().bind(&ZelkonToken::Token));
}

// Sensitive like the token, since the URL gives the same read access. It takes no mode, as it is
// computed wherever it is declared.
host::AttrBuilder zelkonConnectionStringAttribute() {
  return std::move(attr::string("connection_string", Mode::Computed)
                       .describe("The URL through which deployed code reads the store with this token.")
                       .sensitive()
                       .bind(&ZelkonToken::ConnectionString));
}

// The replace modifiers on `label` and `zelkon_id` keep those changes away from update, which can
// only fail. The label has a minimum length of 1, so an empty one is refused.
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
        attrs::teamID(kStoreTeam).bind(&ZelkonToken::TeamID),
        attrs::id("The ID of the token.").bind(&ZelkonToken::ID),
        zelkonTokenAttribute(Mode::Computed, "The read token."),
        zelkonConnectionStringAttribute(),
      });
  return s;
}

namespace {

// Here the token is the input and its `id` and `label` are results, because the lookup goes by the
// secret.
const host::Schema& zelkonTokenDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about a read token of a Zelkon store.", {
      attr::string("label", Mode::Computed).describe("The label of the token.").bind(&ZelkonToken::Label),
      attr::string("zelkon_id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonToken::ZelkonID),
      attrs::dataSourceTeamID(kStoreTeam).bind(&ZelkonToken::TeamID),
      attr::string("id", Mode::Computed).describe("The ID of the token.").bind(&ZelkonToken::ID),
      zelkonTokenAttribute(Mode::Required, "The read token to look up."),
      zelkonConnectionStringAttribute(),
  });
  return s;
}

constexpr const char* kUpdateUnsupported = "Updating an Zelkon Token is not supported";
// Stands for a token in diagnostics: tokens never appear in one.
constexpr const char* kMaskedToken = "********";

// Passes the ID as the third field; the model also holds the secret, which must stay out of the
// log.
host::LogFields answeredTokenFields(const ZelkonToken& m) {
  return zelkonTokenFields(m.TeamID.get(), m.ZelkonID.get(), m.ID.get());
}

// Shared by read, delete and the data source. The order is team, store, token, unlike an item's
// request, which starts with the store. The ID is not part of the address, so a state without the
// token text could not be refreshed or deleted.
client::ZelkonTokenRequest tokenRequest(const ZelkonToken& m) {
  return {m.TeamID.get(), m.ZelkonID.get(), m.Token.get()};
}

// Read (a token that is gone leaves the state) and the data source's Read
// (it is reported, with the team that was searched).
template <class Fields>
void readToken(client::Client& c, host::Context& ctx, host::StateResponse& resp, const ZelkonToken& m,
               OnNotFound notFound, Fields fields) {
  // The detail uses the ID and not the token, as this text can end up in a diagnostic.
  OpWords words{"Error reading Zelkon Token",
                fmt::format("Could not get Zelkon Token {} {}", m.TeamID.get(), m.ID.get()), "read zelkon token"};
  // Moving `words` out and assigning the result back is fine, since the old value is not read in
  // between.
  if (notFound == OnNotFound::Report) words = searchingTeam(std::move(words), c, m.TeamID.get());
  // `fields` is a template parameter so that the resource can pass a plain function and the data
  // source a lambda with fewer fields.
  setStateFrom(ctx, resp, client::GetZelkonToken(c, ctx, tokenRequest(m)), notFound, words, responseToZelkonToken,
               fields);
}

class ZelkonTokenResource : public ModelResource<ZelkonToken> {
 public:
  ZelkonTokenResource() : ModelResource("_zelkon_token", zelkonTokenSchema) {}

  void create(host::Context& ctx, ZelkonToken& plan, host::StateResponse& resp) override {
    // Sends label, team and store. The token, its ID and the connection string first become known
    // from the answer, so the state is built from that and not from the plan.
    auto out = client::CreateZelkonToken(client(), ctx, {plan.Label.get(), plan.TeamID.get(), plan.ZelkonID.get()});
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Zelkon Token", "Could not create Zelkon Token", "created Zelkon Token"},
                 responseToZelkonToken, [&](const ZelkonToken& m) {
                   // The team is the planned one, while store and token ID come from the state
                   // just built.
                   return zelkonTokenFields(plan.TeamID.get(), m.ZelkonID.get(), m.ID.get());
                 });
  }

  void read(host::Context& ctx, ZelkonToken& state, host::StateResponse& resp) override {
    // A token revoked elsewhere leaves the state on refresh, so the next plan can create a new
    // one.
    readToken(client(), ctx, resp, state, OnNotFound::RemoveState, answeredTokenFields);
  }

  // Every configurable attribute replaces the token, so no plan comes here.
  void update(host::Context&, ZelkonToken&, const ZelkonToken&, host::StateResponse& resp) override {
    // Reports an error instead of returning quietly, so that an unexpected call is not mistaken
    // for a change that was made.
    resp.diags.addError(kUpdateUnsupported, kUpdateUnsupported);
  }

  void remove(host::Context& ctx, const ZelkonToken& state, host::StateResponse& resp) override {
    // Deletes by the token text held in the state; the messages below name the token by its ID.
    client::Error err = client::DeleteZelkonToken(client(), ctx, tokenRequest(state));
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Token",
                fmt::format("Could not delete Zelkon Token {} {} {}", state.TeamID.get(), state.ZelkonID.get(),
                            state.ID.get()),
                "deleted zelkon token"},
               answeredTokenFields(state));
  }

  // The last part of the ID is the token itself.
  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // "team_1/store_1/abc" gives the team "team_1", `first` "store_1" and `second` the token
    // "abc"; "store_1/abc" leaves the team empty.
    auto parts = importParts(req.id, resp.diags, "Error importing zelkon token", splitInto2Or3,
                             {"team_id/zelkon_id/token", "zelkon_id/token"});
    if (!parts) return;
    // Calls the client directly instead of readToken, whose messages need the token's ID, which is
    // not known before the answer.
    auto out = client::GetZelkonToken(client(), ctx, {parts->teamID, parts->first, parts->second});
    // Nothing to import: said plainly (the token itself is never repeated).
    if (out.isNotFound()) {
      // With the team "team_1" and the store "store_1" the text reads "in Zelkon store_1 of team
      // team_1"; without a team it ends after the store.
      resp.diags.addError(
          "Error importing Zelkon Token",
          fmt::format("Could not find the token in Zelkon {}{}. The last part of the import ID is the token "
                      "itself (the secret of its connection string), not its ID: \"zelkon_id/token\" or "
                      "\"team_id/zelkon_id/token\".",
                      parts->first, parts->teamID.empty() ? "" : " of team " + parts->teamID));
      // Without this return, setStateFrom would get the same missing token and report it a second
      // time.
      return;
    }
    // A missing token is dealt with above, so what can still fail here is another error. Its
    // detail prints the mask where the token would stand, since the import ID contains the secret.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error importing Zelkon Token",
                  fmt::format("Could not get Zelkon Token {} {} {}", parts->teamID, parts->first, kMaskedToken),
                  "import zelkon token"},
                 responseToZelkonToken, answeredTokenFields);
  }
};

class ZelkonTokenDataSource : public ModelDataSource<ZelkonToken> {
 public:
  ZelkonTokenDataSource() : ModelDataSource("_zelkon_token", zelkonTokenDataSourceSchema) {}

  void read(host::Context& ctx, ZelkonToken& config, host::StateResponse& resp) override {
    // Logs just team and store; the token used for the lookup is a secret and is left out.
    readToken(client(), ctx, resp, config, OnNotFound::Report, [](const ZelkonToken& m) {
      return host::LogFields{{"team_id", m.TeamID.get()}, {"zelkon_id", m.ZelkonID.get()}};
    });
  }
};

}  // namespace

// The factories return interfaces, as the classes are not visible outside this code.
std::unique_ptr<host::Resource> newZelkonTokenResource() { return std::make_unique<ZelkonTokenResource>(); }
std::unique_ptr<host::DataSource> newZelkonTokenDataSource() { return std::make_unique<ZelkonTokenDataSource>(); }

}  // namespace korvex
