/*
 * Manages named key-value stores through a resource and looks up an existing one through a data
 * source. Both work on the same model, which the schemas bind to attributes and
 * convertResponseToZelkon fills from the client's answers. Reading, importing and the data source
 * share readStore, whose OnNotFound argument settles what a missing store means. Creating takes a
 * longer path, because a call that fails or goes unanswered may still concern an existing store,
 * which is then looked up by name.
 */
#include "korvex/zelkon/zelkon.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

// The platform's slug is the attribute `name`. Create, read, update, import and the data source
// build their state here, so a change to this mapping reaches them together.
Zelkon convertResponseToZelkon(const client::Zelkon& r) {
  return {.Name = r.Slug, .ID = r.ID, .TeamID = teamIDValue(r.TeamID)};
}

// Takes plain strings rather than a model, so that a caller can pair the team of its plan with the
// ID of an answer, as create does.
host::LogFields zelkonStoreFields(const std::string& teamID, const std::string& zelkonID) {
  return {{"team_id", teamID}, {"zelkon_id", zelkonID}};
}

namespace {

// Built on the first call and then shared, so the returned reference stays valid for the rest of
// the process. `name` carries no replace modifier here, which is why a rename goes to update. The
// pattern takes "my_store-1" but refuses "My.Store", for its capitals and its dot.
const host::Schema& zelkonSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Zelkon resource: a named key-value store that deployed code reads.",
      {
        attr::string("name", Mode::Required)
            .describe("The name (slug) of the store.")
            .validate(validate::regexMatches("^[a-z0-9_-]{0,32}$",
                                             "The name of an Zelkon can only contain up to 32 alphanumeric lowercase "
                                             "characters, hyphens and underscores."))
            .bind(&Zelkon::Name),
        attrs::teamID(kStoreTeam).bind(&Zelkon::TeamID),
        attrs::id("The ID of the store.").bind(&Zelkon::ID),
      });
  return s;
}

// The reverse of the resource: `id` is what the user supplies and `name` is what the lookup fills
// in.
const host::Schema& zelkonDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing Zelkon store.", {
      attr::string("id", Mode::Required).describe("The ID of the store.").bind(&Zelkon::ID),
      attrs::dataSourceTeamID(kStoreTeam).bind(&Zelkon::TeamID),
      attr::string("name", Mode::Computed).describe("The name (slug) of the store.").bind(&Zelkon::Name),
  });
  return s;
}

// Takes its fields from a model: readStore hands the function on for the state it has built, and
// remove calls it on the old state.
host::LogFields storeFieldsOf(const Zelkon& m) { return zelkonStoreFields(m.TeamID.get(), m.ID.get()); }

// Read and Import (a store that is gone leaves the state) and the data
// source's Read (it is reported, with the team that was searched).
void readStore(client::Client& c, host::Context& ctx, host::StateResponse& resp, const std::string& teamID,
               const std::string& id, OnNotFound notFound, std::string log) {
  // `log` is a by-value parameter that is not needed again, so it can be moved into the words.
  OpWords words{"Error reading Zelkon", fmt::format("Could not get Zelkon {} {}", teamID, id), std::move(log)};
  // The hint about the searched team helps when a missing store is an error to explain. With
  // RemoveState the store just leaves the state, so the words stay short.
  if (notFound == OnNotFound::Report) words = searchingTeam(std::move(words), c, teamID);
  // GetZelkon takes the store ID before the team, the reverse of readStore and zelkonStoreFields.
  // These are plain strings, so the compiler would not notice a swap.
  setStateFrom(ctx, resp, client::GetZelkon(c, ctx, id, teamID), notFound, words, convertResponseToZelkon,
               storeFieldsOf);
}

class ZelkonResource : public ModelResource<Zelkon> {
 public:
  ZelkonResource() : ModelResource("_zelkon", zelkonSchema) {}

  void create(host::Context& ctx, Zelkon& plan, host::StateResponse& resp) override {
    // Read before the request is sent; read afterwards, it could be later than the moment the
    // platform made the store.
    const int64_t sentAt = nowMillis();
    auto out = client::CreateZelkon(client(), ctx, {plan.Name.get(), plan.TeamID.get()});
    // After a name conflict or a lost answer, the store of this name.
    const auto find = [&]() -> std::optional<client::Zelkon> {
      // Searches the planned team, so a store of the same name under another team is not taken for
      // this one.
      auto listed = client::ListZelkons(client(), ctx, plan.TeamID.get());
      // A failed listing counts as nothing found and adds no diagnostic of its own.
      if (!listed.ok()) return std::nullopt;
      for (const client::Zelkon& z : listed.value()) {
        // The match is exact, and a store without an ID is passed over, since later reads, updates
        // and deletes address the store by its ID.
        if (z.Slug == plan.Name.get() && !z.ID.empty()) return z;
      }
      return std::nullopt;
    };
    // Below this check `out` is read as a store, so a false result has to end the method here.
    if (!createdOrReported(out, resp.diags, "Zelkon", "korvex_zelkon", plan.Name.get(), sentAt, find,
                           [](const client::Zelkon& z) { return z.ID; }))
      return;
    ctx.log().info("created Zelkon", zelkonStoreFields(plan.TeamID.get(), out->ID));
    resp.setState(convertResponseToZelkon(out.value()));
  }

  void read(host::Context& ctx, Zelkon& state, host::StateResponse& resp) override {
    readStore(client(), ctx, resp, state.TeamID.get(), state.ID.get(), OnNotFound::RemoveState, "read zelkon");
  }

  void update(host::Context& ctx, Zelkon& plan, const Zelkon&, host::StateResponse& resp) override {
    // The ID says which store is meant and the name is its new one: renaming "a" to "b" sends "b",
    // the team and the ID.
    auto out = client::UpdateZelkon(client(), ctx, {plan.Name.get(), plan.TeamID.get(), plan.ID.get()});
    if (!out.ok()) {
      // The error is added for a missing store too, so the update fails even when the state entry
      // is removed.
      resp.diags.addError("Error updating Zelkon", fmt::format("Could not update Zelkon {} {}, unexpected error: {}",
                                                               plan.TeamID.get(), plan.ID.get(), out.error().text()));
      // Gone meanwhile: it leaves the state, and the next plan creates it again.
      if (out.isNotFound()) resp.removeState();
      return;
    }
    ctx.log().trace("update zelkon", zelkonStoreFields(plan.TeamID.get(), out->ID));
    resp.setState(convertResponseToZelkon(out.value()));
  }

  void remove(host::Context& ctx, const Zelkon& state, host::StateResponse& resp) override {
    // The error is handed to deleteDone without a check, so success and failure are both settled
    // there.
    client::Error err = client::DeleteZelkon(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting zelkon",
                fmt::format("Could not delete Zelkon {} {}", state.TeamID.get(), state.ID.get()), "deleted Zelkon"},
               storeFieldsOf(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // "team_1/store_1" gives the team "team_1" and `first` "store_1"; "store_1" alone leaves the
    // team empty.
    auto parts = importParts(req.id, resp.diags, "Error importing Zelkon", splitInto1Or2,
                             {"team_id/zelkon_id", "zelkon_id"});
    if (!parts) return;
    // Import runs the same lookup as read, so an imported store gets the same state as a refreshed
    // one.
    readStore(client(), ctx, resp, parts->teamID, parts->first, OnNotFound::RemoveState, "import zelkon");
  }
};

class ZelkonDataSource : public ModelDataSource<Zelkon> {
 public:
  ZelkonDataSource() : ModelDataSource("_zelkon", zelkonDataSourceSchema) {}

  void read(host::Context& ctx, Zelkon& config, host::StateResponse& resp) override {
    // Report makes a missing store an error, as a data source has no earlier state to drop.
    readStore(client(), ctx, resp, config.TeamID.get(), config.ID.get(), OnNotFound::Report, "read zelkon");
  }
};

}  // namespace

// The classes sit in an unnamed namespace, so other code obtains them through these two factories.
std::unique_ptr<host::Resource> newZelkonResource() { return std::make_unique<ZelkonResource>(); }
std::unique_ptr<host::DataSource> newZelkonDataSource() { return std::make_unique<ZelkonDataSource>(); }

}  // namespace korvex
