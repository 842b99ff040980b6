/*
 * Manages single keys of a store and their values, as a resource and as a data source that looks a
 * key up. An item is addressed by store, team and key, which itemRequest takes from the model for
 * reads and deletes. There is no way to change an item in place: the schema asks for replacement,
 * and update just reports an error. State is built from the client's answer by
 * convertResponseToZelkonItem, while log fields are chosen by hand to leave the value out.
 */
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/zelkon/zelkon.h"

namespace korvex {

// Unlike the conversions of stores, schemas and tokens, this one does not pass the team through
// teamIDValue.
ZelkonItem convertResponseToZelkonItem(const client::ZelkonItem& r) {
  return {.ZelkonID = r.ZelkonID, .TeamID = r.TeamID, .Key = r.Key, .Value = r.Value};
}

// The replace modifiers on `zelkon_id`, `key` and `value` are what keeps update unreachable.
// Without one of them, a change of that attribute would arrive at update and fail there.
const host::Schema& zelkonItemSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Zelkon Item resource: one key of a Zelkon store and its value. Any change replaces the item.",
      {
        attr::string("zelkon_id", Mode::Required)
            .describe("The ID of the Zelkon store.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonItem::ZelkonID),
        attrs::teamID(kStoreTeam).bind(&ZelkonItem::TeamID),
        attr::string("key", Mode::Required)
            .describe("The key of the item.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonItem::Key),
        attr::string("value", Mode::Required)
            .describe("The value of the item, stored as a JSON string.")
            .modify(planmod::requiresReplace())
            .bind(&ZelkonItem::Value),
      });
  return s;
}

namespace {

// Binding `id` to ZelkonID lets itemRequest and convertResponseToZelkonItem serve this schema as
// well as the resource's.
const host::Schema& zelkonItemDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the value of one key of a Zelkon store.", {
      attr::string("id", Mode::Required).describe("The ID of the Zelkon store.").bind(&ZelkonItem::ZelkonID),
      attrs::dataSourceTeamID(kStoreTeam).bind(&ZelkonItem::TeamID),
      attr::string("key", Mode::Required).describe("The key of the item.").bind(&ZelkonItem::Key),
      attr::string("value", Mode::Computed).describe("The value of the item.").bind(&ZelkonItem::Value),
  });
  return s;
}

constexpr const char* kUpdateUnsupported =
    "Updating an Zelkon Item is not supported. If you see this error, this is a bug in the provider.";

// The last place is where create puts the value. A lookup or a delete is addressed by the other
// three, so it stays empty here and the secret is not sent along.
client::ZelkonItemRequest itemRequest(const ZelkonItem& m) {
  return {m.ZelkonID.get(), m.TeamID.get(), m.Key.get(), ""};
}

// Read and Import: an item that is gone (or whose store is) leaves the state.
void readItem(client::Client& c, host::Context& ctx, host::StateResponse& resp, const client::ZelkonItemRequest& item,
              const std::string& detail) {
  // Passes an empty log text and no log fields, unlike create and the data source.
  setStateFrom(ctx, resp, client::GetZelkonItem(c, ctx, item), OnNotFound::RemoveState,
               {"Error reading Zelkon Item", detail, ""}, convertResponseToZelkonItem);
}

// Item values may be secrets: no log record carries them.
class ZelkonItemResource : public ModelResource<ZelkonItem> {
 public:
  ZelkonItemResource() : ModelResource("_zelkon_item", zelkonItemSchema) {}

  void create(host::Context& ctx, ZelkonItem& plan, host::StateResponse& resp) override {
    // The one request here that carries the value. The order is store, team, key, value; they are
    // plain strings, so a swap would still compile.
    auto out = client::CreateZelkonItem(client(), ctx,
                                        {plan.ZelkonID.get(), plan.TeamID.get(), plan.Key.get(), plan.Value.get()});
    // Report, because a store that is missing during create has to be an error: removing the state
    // would hide that nothing was written. The log fields come from the plan and name the store
    // and the key.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Zelkon Item", "Could not create Zelkon Item", "created Zelkon Item"},
                 convertResponseToZelkonItem, {{"zelkon_id", plan.ZelkonID.get()}, {"key", plan.Key.get()}});
  }

  void read(host::Context& ctx, ZelkonItem& state, host::StateResponse& resp) override {
    // The request is rebuilt from the state, so store, team and key must have been kept there by
    // the create or import before.
    readItem(client(), ctx, resp, itemRequest(state),
             fmt::format("Could not get Zelkon Item {} {}", state.TeamID.get(), state.Key.get()));
  }

  // Every configurable attribute replaces the item, so no plan comes here.
  void update(host::Context&, ZelkonItem&, const ZelkonItem&, host::StateResponse& resp) override {
    // The same text serves as summary and detail. Failing is better than returning quietly, which
    // would suggest that the new value had been stored.
    resp.diags.addError(kUpdateUnsupported, kUpdateUnsupported);
  }

  void remove(host::Context& ctx, const ZelkonItem& state, host::StateResponse& resp) override {
    // Deletes with the same address that read uses, without the value.
    client::Error err = client::DeleteZelkonItem(client(), ctx, itemRequest(state));
    // The store is gone, and the item with it.
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Zelkon Item",
                fmt::format("Could not delete Zelkon Item {} {} {}", state.TeamID.get(), state.ZelkonID.get(),
                            state.Key.get()),
                ""});
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // "team_1/store_1/color" gives the team "team_1", `first` "store_1" and `second` "color".
    // "store_1/color" leaves the team empty, and `first` is still the store.
    auto parts = importParts(req.id, resp.diags, "Error importing Zelkon Item", splitInto2Or3,
                             {"team_id/zelkon_id/key", "zelkon_id/key"});
    if (!parts) return;
    // The request wants the store before the team, while the import ID has the team in front, so
    // the parts are reordered here.
    readItem(client(), ctx, resp, {parts->first, parts->teamID, parts->second, ""},
             fmt::format("Could not get Zelkon Item {} {} {}", parts->teamID, parts->first, parts->second));
  }
};

class ZelkonItemDataSource : public ModelDataSource<ZelkonItem> {
 public:
  ZelkonItemDataSource() : ModelDataSource("_zelkon_item", zelkonItemDataSourceSchema) {}

  void read(host::Context& ctx, ZelkonItem& config, host::StateResponse& resp) override {
    // Does not use readItem, because a missing key must be reported here, with the searched team
    // in the message, and this read has a log text.
    setStateFrom(
        ctx, resp, client::GetZelkonItem(client(), ctx, itemRequest(config)), OnNotFound::Report,
        searchingTeam({"Error reading ZelkonItem",
                       fmt::format("Could not get Zelkon Item {} {}", config.ZelkonID.get(), config.Key.get()),
                       "read zelkon item"},
                      client(), config.TeamID.get()),
        convertResponseToZelkonItem, [](const ZelkonItem& m) -> host::LogFields {
          // Built from the answered item, so the value is at hand here and has to be left out on
          // purpose.
          return {{"zelkon_id", m.ZelkonID.get()}, {"team_id", m.TeamID.get()}, {"key", m.Key.get()}};
        });
  }
};

}  // namespace

// Hands out the resource and the data source by their interfaces; the classes themselves are local
// to this code.
std::unique_ptr<host::Resource> newZelkonItemResource() { return std::make_unique<ZelkonItemResource>(); }
std::unique_ptr<host::DataSource> newZelkonItemDataSource() { return std::make_unique<ZelkonItemDataSource>(); }

}  // namespace korvex
