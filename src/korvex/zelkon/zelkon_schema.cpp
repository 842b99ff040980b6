/*
 * Manages the JSON schema attached to a store, keyed by the store's own ID, and offers a data
 * source for reading it. Create and update share one upsert, and reading, importing and the data
 * source share readSchema. Both paths end in schemaFrom, which takes a function that decides what
 * text goes into `definition`. A write keeps the planned text, a refresh keeps the earlier text
 * while it is equivalent, and import and the data source use the compact form.
 */
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/validators.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

// Compares compact forms, so differences in layout do not count. With the prior text `{ "type":
// "object" }` and the platform's `{"type":"object"}` both compact to the same string, and the
// prior text is returned with its spaces.
runtime::Result<std::string> definitionAfterRead(const std::string& prior, const client::json& platform) {
  // Done first because the compact answer is needed for the comparison and as the fallback. If it
  // fails there is nothing to put in the state, so the error is returned.
  auto answered = client::compactJSON(platform);
  if (!answered.ok()) return answered;
  // Prior text that does not parse is no error: it cannot match, so the platform's document takes
  // its place.
  auto doc = client::parseJSON(prior);
  if (doc.ok()) {
    auto configured = client::compactJSON(doc.value());
    if (configured.ok() && configured.value() == answered.value()) return prior;
  }
  return answered;
}

namespace {

// A changed `id` means another store and replaces the resource, while a changed `definition`
// carries no replace modifier here and goes to update, which overwrites the schema in place.
const host::Schema& zelkonSchemaSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Zelkon Schema resource: the JSON schema that the platform enforces on a store's items.",
      {
        attr::string("id", Mode::Required)
            .describe("The ID of the Zelkon store the schema belongs to.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonSchema::ID),
        attr::string("definition", Mode::Required)
            .describe("The JSON schema document, as text.")
            .validate(validatorJSON())
            .bind(&ZelkonSchema::Definition),
        attrs::teamID(kStoreTeam).bind(&ZelkonSchema::TeamID),
      });
  return s;
}

// Both attributes besides the team swap roles with a lookup in mind: the store's `id` is given and
// the text is computed.
const host::Schema& zelkonSchemaDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the JSON schema of an existing Zelkon store.", {
      attr::string("id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonSchema::ID),
      attr::string("definition", Mode::Computed)
          .describe("The JSON schema document, as compact text.")
          .bind(&ZelkonSchema::Definition),
      attrs::dataSourceTeamID(kStoreTeam).bind(&ZelkonSchema::TeamID),
  });
  return s;
}

// Used where the state's own team is right for the log; upsert builds its fields separately to log
// the planned team.
host::LogFields fieldsOf(const ZelkonSchema& m) { return zelkonStoreFields(m.TeamID.get(), m.ID.get()); }

// An answer as the state, with the definition text `definition` makes of the
// answered document; a document that cannot be written as text fails.
template <class F>
auto schemaFrom(const std::string& teamID, const std::string& id, F definition) {
  // Captures by copy, since the returned function is called after schemaFrom has ended and its
  // parameters are gone. The `definition` passed in may itself hold references, as those of read
  // and upsert do; they stay valid because the function is used within that same call.
  return [=](const client::ZelkonSchema& r) -> client::Result<ZelkonSchema> {
    // `definition` gets the answered document and may ignore it, as upsert's does, or fail, as
    // compactJSON can.
    auto text = definition(r.Definition);
    if (!text.ok()) {
      // The answer carries no context for a text failure, so team and store are added from the
      // captured values.
      return client::Error::make(
          fmt::format("Could not marshal Zelkon Schema {} {}, unexpected error: {}", teamID, id, text.error().text()));
    }
    ZelkonSchema result;
    result.ID = r.ID;
    result.Definition = text.value();
    result.TeamID = teamIDValue(r.TeamID);
    return result;
  };
}

// Read, Import and the data source's Read: the store's schema as the state.
template <class F>
void readSchema(client::Client& c, host::Context& ctx, host::StateResponse& resp, const std::string& teamID,
                const std::string& id, OnNotFound notFound, std::string log, F definition) {
  // The client call takes the store ID before the team, the reverse of this function's own
  // parameters.
  setStateFrom(ctx, resp, client::GetZelkonSchema(c, ctx, id, teamID), notFound,
               {"Error reading Zelkon Schema", fmt::format("Could not get Zelkon Schema {} {}", teamID, id),
                std::move(log)},
               schemaFrom(teamID, id, definition), fieldsOf);
}

class ZelkonSchemaResource : public ModelResource<ZelkonSchema> {
 public:
  ZelkonSchemaResource() : ModelResource("_zelkon_schema", zelkonSchemaSchema) {}

  void create(host::Context& ctx, ZelkonSchema& plan, host::StateResponse& resp) override { upsert(ctx, plan, resp); }
  // The endpoint is an upsert: an update is the same call.
  void update(host::Context& ctx, ZelkonSchema& plan, const ZelkonSchema&, host::StateResponse& resp) override {
    upsert(ctx, plan, resp);
  }

  void read(host::Context& ctx, ZelkonSchema& state, host::StateResponse& resp) override {
    // The configured text stays while it means the same document; a schema
    // changed on the platform shows as a difference in the next plan.
    auto definition = [&](const client::json& d) { return definitionAfterRead(state.Definition.get(), d); };
    // `definition` refers to `state`, which outlives the call, so the earlier text can be compared
    // while the new state is being built.
    readSchema(client(), ctx, resp, state.TeamID.get(), state.ID.get(), OnNotFound::RemoveState, "read zelkon schema",
               definition);
  }

  void remove(host::Context& ctx, const ZelkonSchema& state, host::StateResponse& resp) override {
    // Removes the schema by the ID of its store; the store itself is not deleted here.
    client::Error err = client::DeleteZelkonSchema(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Schema",
                fmt::format("Could not delete Zelkon Schema {} {}", state.TeamID.get(), state.ID.get()),
                "deleted zelkon schema"},
               fieldsOf(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // "team_1/store_1" gives the team "team_1" and the store "store_1"; a single part is taken as
    // the store and leaves the team empty.
    auto parts = importParts(req.id, resp.diags, "Error importing Zelkon Schema", splitInto1Or2,
                             {"team_id/zelkon_id", "zelkon_id"});
    if (!parts) return;
    // An import has no earlier text to preserve, so the state starts from the compact form. A
    // configuration laid out differently can therefore show a textual difference in the first
    // plan.
    readSchema(client(), ctx, resp, parts->teamID, parts->first, OnNotFound::RemoveState, "import zelkon schema",
               client::compactJSON);
  }

 private:
  // Parses, sends, then stores the plan's text. Create and update both come here, so they also
  // share the error and log words, which speak of creating.
  void upsert(host::Context& ctx, const ZelkonSchema& plan, host::StateResponse& resp) {
    // The request carries a parsed document, not text, so the definition is parsed even though the
    // schema already validates it.
    auto doc = client::parseJSON(plan.Definition.get());
    if (!doc.ok()) {
      resp.diags.addError("Invalid value provided",
                          fmt::format("`definition` must be a valid JSON document, but it could not be parsed: {}.",
                                      doc.error().text()));
      // Stops before the client is called, so bad text changes nothing on the platform.
      return;
    }
    auto out = client::UpsertZelkonSchema(client(), ctx, {plan.ID.get(), doc.value(), plan.TeamID.get()});
    // The state keeps the text just written.
    auto written = [&](const client::json&) { return runtime::Result<std::string>(plan.Definition.get()); };
    // The planned text goes into the state even if the answer is laid out differently. For a plan
    // of `{"a": 1}` and an answer of `{"a":1}` the state keeps the space, and the next read keeps
    // it too, as both compact alike.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Zelkon Schema", "Could not create Zelkon Schema", "created Zelkon Schema"},
                 schemaFrom(plan.TeamID.get(), plan.ID.get(), written),
                 [&](const ZelkonSchema& m) { return zelkonStoreFields(plan.TeamID.get(), m.ID.get()); });
  }
};

class ZelkonSchemaDataSource : public ModelDataSource<ZelkonSchema> {
 public:
  ZelkonSchemaDataSource() : ModelDataSource("_zelkon_schema", zelkonSchemaDataSourceSchema) {}

  void read(host::Context& ctx, ZelkonSchema& config, host::StateResponse& resp) override {
    // There is no prior state to compare with, so the text is the compact form, as the attribute's
    // description promises.
    readSchema(client(), ctx, resp, config.TeamID.get(), config.ID.get(), OnNotFound::Report, "read zelkon schema",
               client::compactJSON);
  }
};

}  // namespace

// Callers receive interfaces, which keeps the two classes private to this code.
std::unique_ptr<host::Resource> newZelkonSchemaResource() { return std::make_unique<ZelkonSchemaResource>(); }
std::unique_ptr<host::DataSource> newZelkonSchemaDataSource() { return std::make_unique<ZelkonSchemaDataSource>(); }

}  // namespace korvex
