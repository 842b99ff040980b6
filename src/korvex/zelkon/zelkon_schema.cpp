#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/validators.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

runtime::Result<client::json> ZelkonSchema::JSONDefinition() const {
  client::json doc;
  std::string err;
  if (!client::parseJSON(Definition.get(), doc, err)) return runtime::Error::make(err);
  return doc;
}

runtime::Result<std::string> definitionAfterRead(const std::string& prior, const client::json& platform) {
  auto answered = client::compactJSON(platform);
  if (!answered.ok()) return answered;
  client::json doc;
  std::string err;
  if (client::parseJSON(prior, doc, err)) {
    auto configured = client::compactJSON(doc);
    if (configured.ok() && configured.value() == answered.value()) return prior;
  }
  return answered;
}

const host::Schema& zelkonSchemaSchema() {
  using host::Mode;
  namespace attr = host::attr;
  namespace planmod = host::planmod;
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description =
        "Provides a Zelkon Schema resource: the JSON schema that the platform enforces on a store's items.";
    schema.block.attributes = {
        attr::string("id", Mode::Required)
            .describe("The ID of the Zelkon store the schema belongs to.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonSchema::ID),
        attr::string("definition", Mode::Required)
            .describe("The JSON schema document, as text.")
            .validate(validatorJSON())
            .bind(&ZelkonSchema::Definition),
        attrs::teamID("The team that owns the store. Defaults to the provider's team.").bind(&ZelkonSchema::TeamID),
    };
    return schema;
  }();
  return s;
}

const host::Schema& zelkonSchemaDataSourceSchema() {
  using host::Mode;
  namespace attr = host::attr;
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description = "Provides the JSON schema of an existing Zelkon store.";
    schema.block.attributes = {
        attr::string("id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonSchema::ID),
        attr::string("definition", Mode::Computed)
            .describe("The JSON schema document, as compact text.")
            .bind(&ZelkonSchema::Definition),
        attrs::dataSourceTeamID("The team that owns the store. Defaults to the provider's team.")
            .bind(&ZelkonSchema::TeamID),
    };
    return schema;
  }();
  return s;
}

namespace {

host::LogFields schemaFields(const std::string& teamID, const std::string& id) {
  return {{"team_id", teamID}, {"zelkon_id", id}};
}

std::string couldNotGet(const std::string& teamID, const std::string& id, const client::Error& err) {
  return fmt::format("Could not get Zelkon Schema {} {}, unexpected error: {}", teamID, id, err.text());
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
    if (out.isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading Zelkon Schema", couldNotGet(state.TeamID.get(), state.ID.get(), out.error()));
      return;
    }
    // The configured text stays while it means the same document; a schema
    // changed on the platform shows as a difference in the next plan.
    auto definition = definitionAfterRead(state.Definition.get(), out->Definition);
    if (!definition.ok()) {
      resp.diags.addError("Error reading Zelkon Schema",
                          fmt::format("Could not marshal Zelkon Schema {} {}, unexpected error: {}",
                                      state.TeamID.get(), state.ID.get(), definition.error().text()));
      return;
    }
    ZelkonSchema result;
    result.ID = out->ID;
    result.Definition = definition.value();
    result.TeamID = teamIDValue(out->TeamID);
    ctx.log().info("read zelkon schema", schemaFields(out->TeamID, out->ID));
    resp.setState(result);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    ZelkonSchema state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err = client::DeleteZelkonSchema(client(), ctx, state.ID.get(), state.TeamID.get());
    if (err.isNotFound()) return;
    if (err) {
      resp.diags.addError("Error deleting Zelkon Schema",
                          fmt::format("Could not delete Zelkon Schema {} {}, unexpected error: {}", state.TeamID.get(),
                                      state.ID.get(), err.text()));
      return;
    }
    ctx.log().info("deleted zelkon schema", schemaFields(state.TeamID.get(), state.ID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto1Or2(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Zelkon Schema", invalidImportID(req.id, {"team_id/zelkon_id", "zelkon_id"}));
      return;
    }
    auto out = client::GetZelkonSchema(client(), ctx, parts->first, parts->teamID);
    if (out.isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading Zelkon Schema", couldNotGet(parts->teamID, parts->first, out.error()));
      return;
    }
    auto definition = client::compactJSON(out->Definition);
    if (!definition.ok()) {
      resp.diags.addError("Error reading Zelkon Schema",
                          fmt::format("Could not marshal Zelkon Schema {} {}, unexpected error: {}", parts->teamID,
                                      parts->first, definition.error().text()));
      return;
    }
    ZelkonSchema result;
    result.ID = out->ID;
    result.Definition = definition.value();
    result.TeamID = teamIDValue(out->TeamID);
    ctx.log().info("import zelkon schema", schemaFields(out->TeamID, out->ID));
    resp.setState(result);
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
    if (!out.ok()) {
      resp.diags.addError("Error reading Zelkon Schema", couldNotGet(config.TeamID.get(), config.ID.get(), out.error()));
      return;
    }
    auto definition = client::compactJSON(out->Definition);
    if (!definition.ok()) {
      resp.diags.addError("Error reading Zelkon Schema",
                          fmt::format("Could not marshal Zelkon Schema {} {}, unexpected error: {}",
                                      config.TeamID.get(), config.ID.get(), definition.error().text()));
      return;
    }
    ZelkonSchema result;
    result.ID = out->ID;
    result.Definition = definition.value();
    result.TeamID = teamIDValue(out->TeamID);
    ctx.log().info("read zelkon schema", schemaFields(out->TeamID, out->ID));
    resp.setState(result);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newZelkonSchemaResource() { return std::make_unique<ZelkonSchemaResource>(); }
std::unique_ptr<host::DataSource> newZelkonSchemaDataSource() { return std::make_unique<ZelkonSchemaDataSource>(); }

}  // namespace korvex
