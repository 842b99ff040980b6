#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/validators.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

runtime::Result<client::json> ZelkonSchema::JSONDefinition() const { return client::parseJSON(Definition.get()); }

runtime::Result<std::string> definitionAfterRead(const std::string& prior, const client::json& platform) {
  auto answered = client::compactJSON(platform);
  if (!answered.ok()) return answered;
  auto doc = client::parseJSON(prior);
  if (doc.ok()) {
    auto configured = client::compactJSON(doc.value());
    if (configured.ok() && configured.value() == answered.value()) return prior;
  }
  return answered;
}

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
        attrs::teamID("The team that owns the store. Defaults to the provider's team.").bind(&ZelkonSchema::TeamID),
      });
  return s;
}

const host::Schema& zelkonSchemaDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the JSON schema of an existing Zelkon store.", {
      attr::string("id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonSchema::ID),
      attr::string("definition", Mode::Computed)
          .describe("The JSON schema document, as compact text.")
          .bind(&ZelkonSchema::Definition),
      attrs::dataSourceTeamID("The team that owns the store. Defaults to the provider's team.")
          .bind(&ZelkonSchema::TeamID),
  });
  return s;
}

namespace {

host::LogFields schemaFields(const std::string& teamID, const std::string& id) {
  return {{"team_id", teamID}, {"zelkon_id", id}};
}

host::LogFields fieldsOf(const ZelkonSchema& m) { return schemaFields(m.TeamID.get(), m.ID.get()); }

OpWords readWords(const std::string& teamID, const std::string& id, std::string log) {
  return {"Error reading Zelkon Schema", fmt::format("Could not get Zelkon Schema {} {}", teamID, id), std::move(log)};
}

// An answer as the state, with the definition text `definition` makes of the
// answered document; a document that cannot be written as text fails.
template <class F>
auto schemaFrom(const std::string& teamID, const std::string& id, F definition) {
  return [=](const client::ZelkonSchema& r) -> client::Result<ZelkonSchema> {
    auto text = definition(r.Definition);
    if (!text.ok()) {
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

class ZelkonSchemaResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_zelkon_schema"; }
  host::Schema schema() const override { return zelkonSchemaSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    upsert(ctx, req.plan, resp);
  }
  // The endpoint is an upsert: an update is the same call.
  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    upsert(ctx, req.plan, resp);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    ZelkonSchema state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetZelkonSchema(client(), ctx, state.ID.get(), state.TeamID.get());
    // The configured text stays while it means the same document; a schema
    // changed on the platform shows as a difference in the next plan.
    auto definition = [&](const client::json& d) { return definitionAfterRead(state.Definition.get(), d); };
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 readWords(state.TeamID.get(), state.ID.get(), "read zelkon schema"),
                 schemaFrom(state.TeamID.get(), state.ID.get(), definition), fieldsOf);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    ZelkonSchema state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err = client::DeleteZelkonSchema(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Schema",
                fmt::format("Could not delete Zelkon Schema {} {}", state.TeamID.get(), state.ID.get()),
                "deleted zelkon schema"},
               schemaFields(state.TeamID.get(), state.ID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto1Or2(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Zelkon Schema", invalidImportID(req.id, {"team_id/zelkon_id", "zelkon_id"}));
      return;
    }
    auto out = client::GetZelkonSchema(client(), ctx, parts->first, parts->teamID);
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 readWords(parts->teamID, parts->first, "import zelkon schema"),
                 schemaFrom(parts->teamID, parts->first, client::compactJSON), fieldsOf);
  }

 private:
  void upsert(host::Context& ctx, const host::ObjectValue& planned, host::StateResponse& resp) {
    ZelkonSchema plan;
    if (!planned.get(plan, resp.diags)) return;
    auto doc = plan.JSONDefinition();
    if (!doc.ok()) {
      resp.diags.addError("Invalid value provided",
                          fmt::format("`definition` must be a valid JSON document, but it could not be parsed: {}.",
                                      doc.error().text()));
      return;
    }
    auto out = client::UpsertZelkonSchema(client(), ctx, {plan.ID.get(), doc.value(), plan.TeamID.get()});
    if (!out.ok()) {
      resp.diags.addError("Error creating Zelkon Schema",
                          "Could not create Zelkon Schema, unexpected error: " + out.error().text());
      return;
    }
    ZelkonSchema result;
    result.ID = out->ID;
    result.Definition = plan.Definition;
    result.TeamID = teamIDValue(out->TeamID);
    ctx.log().info("created Zelkon Schema", schemaFields(plan.TeamID.get(), out->ID));
    resp.setState(result);
  }
};

class ZelkonSchemaDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_zelkon_schema"; }
  host::Schema schema() const override { return zelkonSchemaDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    ZelkonSchema config;
    if (!req.config.get(config, resp.diags)) return;
    auto out = client::GetZelkonSchema(client(), ctx, config.ID.get(), config.TeamID.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 readWords(config.TeamID.get(), config.ID.get(), "read zelkon schema"),
                 schemaFrom(config.TeamID.get(), config.ID.get(), client::compactJSON), fieldsOf);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newZelkonSchemaResource() { return std::make_unique<ZelkonSchemaResource>(); }
std::unique_ptr<host::DataSource> newZelkonSchemaDataSource() { return std::make_unique<ZelkonSchemaDataSource>(); }

}  // namespace korvex
