#include "korvex/custom_environment.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

const host::Model<korvex::BranchTracking>& host::ModelOf<korvex::BranchTracking>::get() {
  using korvex::BranchTracking;
  static const auto m = host::Model<BranchTracking>()
                            .field("pattern", &BranchTracking::Pattern)
                            .field("type", &BranchTracking::Type);
  return m;
}

const host::Model<korvex::CustomEnvironment>& host::ModelOf<korvex::CustomEnvironment>::get() {
  using korvex::CustomEnvironment;
  static const auto m = host::Model<CustomEnvironment>()
                            .field("id", &CustomEnvironment::ID)
                            .field("team_id", &CustomEnvironment::TeamID)
                            .field("project_id", &CustomEnvironment::ProjectID)
                            .field("name", &CustomEnvironment::Name)
                            .field("description", &CustomEnvironment::Description)
                            .field("branch_tracking", &CustomEnvironment::BranchTracking);
  return m;
}

namespace korvex {

namespace {

using host::Mode;
namespace attr = host::attr;
namespace planmod = host::planmod;
namespace validate = host::validate;

const host::TypeRef& resourceType() {
  static const host::TypeRef t = customEnvironmentSchema().valueType();
  return t;
}

const host::TypeRef& dataSourceType() {
  static const host::TypeRef t = customEnvironmentDataSourceSchema().valueType();
  return t;
}

// Writes the model with branch_tracking rebuilt in the target schema's own
// object type (the resource and the data source declare it differently).
host::Value writeEnvironment(const CustomEnvironment& m, const host::TypeRef& type) {
  CustomEnvironment out = m;
  const host::TypeRef& trackingType = *type->attr("branch_tracking");
  if (m.BranchTracking.isKnown()) {
    const host::Value* pattern = m.BranchTracking.attr("pattern");
    const host::Value* kind = m.BranchTracking.attr("type");
    out.BranchTracking = host::Value::object(trackingType, {{"pattern", pattern ? *pattern : host::Value::null(host::Type::string())},
                                                            {"type", kind ? *kind : host::Value::null(host::Type::string())}});
  } else {
    out.BranchTracking = host::Value::null(trackingType);
  }
  return host::writeModel(out, type);
}

// Callers pass a model converted from an answer, so the logged team and ID are the API's. create()
// assembles its own fields because it also logs the whole answer.
host::LogFields environmentFields(const CustomEnvironment& m) {
  return {{"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}, {"custom_environment_id", m.ID.get()}};
}

}  // namespace

std::optional<client::BranchMatcher> toBranchMatcher(const CustomEnvironment& m, host::Diagnostics& diags,
                                                     bool& ok) {
  ok = true;
  if (!m.BranchTracking.isKnown()) return std::nullopt;
  BranchTracking bt;
  if (!host::ModelOf<BranchTracking>::get().read(m.BranchTracking, bt, diags, host::Path{}.attr("branch_tracking"))) {
    ok = false;
    return std::nullopt;
  }
  return client::BranchMatcher{bt.Pattern.get(), bt.Type.get()};
}

client::CreateCustomEnvironmentRequest toCreateRequest(const CustomEnvironment& m, host::Diagnostics& diags,
                                                       bool& ok) {
  client::CreateCustomEnvironmentRequest req;
  req.TeamID = m.TeamID.get();
  req.ProjectID = m.ProjectID.get();
  // The model's Name travels as Slug in requests, and convertResponseToModel maps it back.
  req.Slug = m.Name.get();
  req.Description = m.Description.get();
  req.BranchMatcher = toBranchMatcher(m, diags, ok);
  return req;
}

// `oldSlug` must come from the prior state, because the plan already holds the new name. Renaming
// "staging" to "qa" sends OldSlug "staging" and Slug "qa"; when the name stays the same, both
// carry the same text.
client::UpdateCustomEnvironmentRequest toUpdateRequest(const CustomEnvironment& plan, const std::string& oldSlug,
                                                       host::Diagnostics& diags, bool& ok) {
  client::UpdateCustomEnvironmentRequest req;
  req.TeamID = plan.TeamID.get();
  req.ProjectID = plan.ProjectID.get();
  req.OldSlug = oldSlug;
  req.Slug = plan.Name.get();
  req.Description = plan.Description.get();
  req.BranchMatcher = toBranchMatcher(plan, diags, ok);
  return req;
}

CustomEnvironment convertResponseToModel(const client::CustomEnvironmentResponse& r) {
  CustomEnvironment m;
  m.ID = r.ID;
  m.Name = r.Slug;
  m.Description = r.Description;
  m.ProjectID = r.ProjectID;
  m.TeamID = r.TeamID;
  static const host::TypeRef trackingType = *resourceType()->attr("branch_tracking");
  if (r.BranchMatcher) {
    BranchTracking bt{r.BranchMatcher->Pattern, r.BranchMatcher->Type};
    m.BranchTracking = host::writeModel(bt, trackingType);
  } else {
    m.BranchTracking = host::Value::null(trackingType);
  }
  return m;
}

const host::Schema& customEnvironmentSchema() {
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description =
        "Provides a Custom Environment resource: a named pre-production environment of a project.";
    schema.block.attributes = {
        attr::string("id", Mode::Computed)
            .describe("The ID of the environment.")
            .modify(planmod::useStateForUnknown()),
        attr::string("team_id", Mode::OptionalComputed)
            .describe("The team that owns the project. Defaults to the provider's team.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplaceIfConfigured()),
        attr::string("project_id", Mode::Required)
            .describe("The project the environment belongs to.")
            .modify(planmod::requiresReplace()),
        attr::string("name", Mode::Required)
            .describe("The name (slug) of the environment. A change renames it.")
            .validate(validate::lengthBetween(1, 32))
            .validate(validate::regexMatches(
                "^[a-z0-9\\-]{0,32}$",
                "The name of a Custom Environment can only contain up to 32 alphanumeric lowercase characters and "
                "hyphens")),
        attr::string("description", Mode::OptionalComputed)
            .describe("A description of the environment.")
            .byDefault(host::Value::string(""))
            .modify(planmod::useStateForUnknown()),
        attr::single("branch_tracking",
                     {
                         attr::string("pattern", Mode::Required)
                             .describe("The branch name pattern.")
                             .validate(validate::lengthBetween(1, 100)),
                         attr::string("type", Mode::Required)
                             .describe("How the pattern matches branch names.")
                             .validate(validate::oneOf({"startsWith", "endsWith", "equals"})),
                     },
                     Mode::OptionalComputed)
            .describe("Which git branches deploy to this environment.")
            .modify(planmod::useStateForUnknown()),
    };
    return schema;
  }();
  return s;
}

const host::Schema& customEnvironmentDataSourceSchema() {
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description = "Provides information about an existing Custom Environment of a project.";
    schema.block.attributes = {
        attr::string("id", Mode::Computed).describe("The ID of the environment."),
        attr::string("team_id", Mode::OptionalComputed)
            .describe("The team that owns the project. Defaults to the provider's team."),
        attr::string("project_id", Mode::Required).describe("The project the environment belongs to."),
        attr::string("name", Mode::Required).describe("The name (slug) of the environment."),
        attr::string("description", Mode::Computed).describe("A description of the environment."),
        attr::single("branch_tracking",
                     {
                         attr::string("pattern", Mode::Computed).describe("The branch name pattern."),
                         attr::string("type", Mode::Computed).describe("How the pattern matches branch names."),
                     },
                     Mode::Computed)
            .describe("Which git branches deploy to this environment."),
    };
    return schema;
  }();
  return s;
}

namespace {

class CustomEnvironmentResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_custom_environment"; }
  host::Schema schema() const override { return customEnvironmentSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    CustomEnvironment plan;
    if (!host::readModel(req.plan, plan, resp.diags)) return;
    bool ok = true;
    auto body = toCreateRequest(plan, resp.diags, ok);
    if (!ok) return;
    auto out = client::CreateCustomEnvironment(client(), ctx, body);
    if (!out.ok()) {
      resp.diags.addError("Error creating custom environment",
                          "Could not create custom environment, unexpected error: " + out.error().text());
      return;
    }
    ctx.log().info("created custom environment", {{"team_id", plan.TeamID.get()},
                                                  {"project_id", plan.ProjectID.get()},
                                                  {"custom_environment_id", out.value().ID},
                                                  {"total_res", nlohmann::json::parse(client::toJSON(out.value()))}});
    resp.state = writeEnvironment(convertResponseToModel(out.value()), resourceType());
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    CustomEnvironment state;
    if (!host::readModel(req.state, state, resp.diags)) return;
    auto out = client::GetCustomEnvironment(
        client(), ctx, client::GetCustomEnvironmentRequest{state.TeamID.get(), state.ProjectID.get(), state.Name.get()});
    if (out.error().isNotFound()) {
      resp.state = host::Value::null(resourceType());
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading custom environment",
                          "Could not read custom environment, unexpected error: " + out.error().text());
      return;
    }
    CustomEnvironment result = convertResponseToModel(out.value());
    ctx.log().trace("read custom environment", environmentFields(result));
    resp.state = writeEnvironment(result, resourceType());
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    CustomEnvironment plan, state;
    if (!host::readModel(req.plan, plan, resp.diags)) return;
    if (!host::readModel(req.state, state, resp.diags)) return;
    bool ok = true;
    auto body = toUpdateRequest(plan, state.Name.get(), resp.diags, ok);
    if (!ok) return;
    auto out = client::UpdateCustomEnvironment(client(), ctx, body);
    if (!out.ok()) {
      resp.diags.addError("Error updating custom environment",
                          "Could not update custom environment, unexpected error: " + out.error().text());
      return;
    }
    resp.state = writeEnvironment(convertResponseToModel(out.value()), resourceType());
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    CustomEnvironment state;
    if (!host::readModel(req.state, state, resp.diags)) return;
    client::Error err = client::DeleteCustomEnvironment(
        client(), ctx,
        client::DeleteCustomEnvironmentRequest{state.TeamID.get(), state.ProjectID.get(), state.Name.get()});
    if (err && !err.isNotFound())
      resp.diags.addError("Error removing custom environment", "Could not remove custom environment: " + err.text());
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Custom Environment",
                          invalidImportID(req.id, {"team_id/project_id/custom_environment_name",
                                                   "project_id/custom_environment_name"}));
      return;
    }
    auto out = client::GetCustomEnvironment(
        client(), ctx, client::GetCustomEnvironmentRequest{parts->teamID, parts->first, parts->second});
    if (!out.ok()) {
      resp.diags.addError("Error reading custom environment",
                          "Could not read custom environment, unexpected error: " + out.error().text());
      return;
    }
    CustomEnvironment result = convertResponseToModel(out.value());
    ctx.log().trace("import custom environment", environmentFields(result));
    resp.state = writeEnvironment(result, resourceType());
  }
};

class CustomEnvironmentDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_custom_environment"; }
  host::Schema schema() const override { return customEnvironmentDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    CustomEnvironment config;
    if (!host::readModel(req.config, config, resp.diags)) return;
    auto out = client::GetCustomEnvironment(
        client(), ctx,
        client::GetCustomEnvironmentRequest{config.TeamID.get(), config.ProjectID.get(), config.Name.get()});
    if (!out.ok()) {
      resp.diags.addError("Error reading custom environment",
                          fmt::format("Could not read custom environment {} {} {}, unexpected error: {}",
                                      config.TeamID.get(), config.ProjectID.get(), config.Name.get(),
                                      out.error().text()));
      return;
    }
    CustomEnvironment result = convertResponseToModel(out.value());
    ctx.log().trace("read custom environment", environmentFields(result));
    resp.state = writeEnvironment(result, dataSourceType());
  }
};

}  // namespace

// These two functions are how other source files obtain the classes, which are hidden in the
// unnamed namespace above.
std::unique_ptr<host::Resource> newCustomEnvironmentResource() {
  return std::make_unique<CustomEnvironmentResource>();
}
std::unique_ptr<host::DataSource> newCustomEnvironmentDataSource() {
  return std::make_unique<CustomEnvironmentDataSource>();
}

}  // namespace korvex
