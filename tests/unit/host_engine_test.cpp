// The framework engine driven through the test provider: planning (defaults,
// unknown computed values, plan modifiers, nested elements), apply dispatch,
// import, state upgrade, reads, validation and provider data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/internal/engine.h"
#include "support/test_provider.h"

namespace {

using namespace host;
using testprov::num;
using testprov::obj;
using testprov::str;

// Each test gets its own backend and engine, so calls and stored objects never carry over from one
// test to the next. The helpers mimic Terraform's side of the exchange: build a configuration,
// propose a state from it, plan, then apply.
class EngineTest : public ::testing::Test {
 protected:
  // The order matters: the engine needs the backend, the provider is configured before any
  // resource call, and the nested types are looked up inside widget_, which must be set first.
  void SetUp() override {
    backend_ = std::make_shared<testprov::Backend>();
    engine_ = std::make_unique<Engine>(testprov::newTestProvider(backend_));
    configure("");
    widget_ = engine_->resourceType("test_widget")->type;
    rule_ = testprov::elemType(widget_, "rules");
    item_ = testprov::elemType(widget_, "items");
    limit_ = testprov::elemType(widget_, "limit");
    settings_ = testprov::attrType(widget_, "settings");
  }

  // Builds the configuration from the provider's own schema type. Tests can call this again to
  // configure the same engine with another endpoint, as the provider data test does.
  void configure(const std::string& endpoint) {
    Diagnostics d;
    Value cfg = obj(engine_->providerSchema().valueType(), {{"endpoint", str(endpoint)}});
    engine_->configureProvider(ctx_, cfg, d);
    ASSERT_FALSE(d.hasError());
  }

  // A widget configuration; the list block is an empty list when absent.
  Value config(ValueMap attrs) {
    // attrs is the function's own copy, so filling in the block does not alter the caller's map. A
    // test that supplies limit itself keeps its value.
    if (!attrs.count("limit")) attrs["limit"] = Value::list(limit_, {});
    return obj(widget_, std::move(attrs));
  }

  // What Terraform proposes for top-level attributes: the configuration,
  // with computed attributes it leaves null taken from the prior state.
  Value propose(const Value& prior, const Value& cfg) {
    // Starts from the configuration, so a configured value wins over the stored one. Only
    // top-level attributes are carried over: computed values inside rules or items are not, so
    // tests that need them replace the whole collection with withAttr.
    Value out = cfg;
    for (const char* computed : {"id", "region", "updated", "keep_null", "keep_nonnull", "settings"}) {
      if (cfg.attr(computed)->isNull() && prior.isKnown()) out = out.withAttr(computed, *prior.attr(computed));
    }
    return out;
  }

  // A null prior is replaced with a null of the widget type before it reaches the engine, which
  // makes the call a create. The last argument is the private data, left empty here.
  PlanResult plan(const Value& prior, const Value& cfg) {
    return engine_->planResourceChange(ctx_, *engine_->resourceType("test_widget"), prior.isNull() ? Value::null(widget_) : prior,
                                       propose(prior, cfg), cfg, "");
  }

  // Plans and applies a create, returning the new state.
  Value create(const Value& cfg) {
    // Runs the same two steps as Terraform, so the backend records a modifyPlan call as well as
    // the create. The checks do not stop the test: a failure is reported and the resulting value
    // is still returned.
    PlanResult p = plan(Value::null(widget_), cfg);
    EXPECT_FALSE(p.diags.hasError());
    ValueResult r = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), Value::null(widget_), p.planned, cfg, "");
    EXPECT_FALSE(r.diags.hasError()) << (r.diags.empty() ? "" : r.diags.items()[0].detail);
    return r.value;
  }

  // Turns paths into text and keeps their order, so comparing the result also checks how the
  // engine sorted them.
  static std::vector<std::string> paths(const std::vector<Path>& ps) {
    std::vector<std::string> out;
    for (const Path& p : ps) out.push_back(p.toString());
    return out;
  }

  // Skips diagnostics that are not errors. The empty string means there was no error, so a test
  // can compare it with an expected summary without first checking that the list has an entry.
  static std::string firstError(const Diagnostics& d) {
    for (const Diagnostic& x : d.items()) {
      if (x.severity == Severity::Error) return x.summary;
    }
    return "";
  }

  Context ctx_;
  // Shared with the provider, so a test can look at the recorded calls and stored objects, or
  // change them, while the engine is in use.
  std::shared_ptr<testprov::Backend> backend_;
  std::unique_ptr<Engine> engine_;
  // Taken from the engine's schema in SetUp rather than written out here, so values built by the
  // tests have exactly the types the engine expects.
  TypeRef widget_, rule_, item_, limit_, settings_;
};

// ---------------------------------------------------------------- planning

TEST_F(EngineTest, CreatePlanMarksUnconfiguredComputedUnknownAndAppliesDefaults) {
  PlanResult p = plan(Value::null(widget_), config({{"name", str("a")}}));
  ASSERT_FALSE(p.diags.hasError());
  const Value& v = p.planned;
  // These have neither a configured value nor a default, so only the apply can supply them. The
  // keep_ attributes are unknown too, because a create has no prior state to keep.
  for (const char* computed : {"id", "updated", "keep_null", "keep_nonnull"}) {
    EXPECT_TRUE(v.attr(computed)->isUnknown()) << computed;
  }
  // A default takes precedence over marking as unknown: region and settings are unconfigured, yet
  // their values are already fixed in the plan.
  EXPECT_EQ(*v.attr("region"), str("eu"));
  EXPECT_EQ(*v.attr("settings"), obj(settings_, {{"color", str("blue")}, {"level", num(1)}}));
  EXPECT_EQ(*v.attr("name"), str("a"));
  // Attributes that are neither configured nor given a default stay null instead of becoming
  // unknown.
  EXPECT_TRUE(v.attr("size")->isNull());
  EXPECT_TRUE(v.attr("rules")->isNull());
  EXPECT_TRUE(p.requiresReplace.empty());  // never on create
  EXPECT_EQ(backend_->takeCalls(), std::vector<std::string>{"modifyPlan"});
}

TEST_F(EngineTest, DefaultsApplyOnlyWhereConfigIsNullAtEveryDepth) {
  // The first element leaves mode out and the second sets it, so one plan shows both the default
  // being filled in and a configured value being left alone inside a set.
  Value rules = Value::set(rule_, {obj(rule_, {{"key", str("k")}}), obj(rule_, {{"key", str("j")}, {"mode", str("off")}})});
  PlanResult p = plan(Value::null(widget_), config({{"name", str("a")},
                                                    {"region", str("us")},
                                                    {"settings", obj(settings_, {{"color", str("red")}})},
                                                    {"rules", rules}}));
  ASSERT_FALSE(p.diags.hasError());
  EXPECT_EQ(*p.planned.attr("region"), str("us"));
  // The object is configured, so its own default is skipped, but the
  // default of the attribute inside it applies.
  EXPECT_EQ(*p.planned.attr("settings"), obj(settings_, {{"color", str("red")}, {"level", num(1)}}));
  // The elements were given as k then j but are expected as j then k: the set has its own order,
  // and insertion order must not be relied on.
  std::vector<std::string> modes;
  for (const Value& e : p.planned.attr("rules")->elements()) {
    modes.push_back(e.attr("key")->asString() + "=" + e.attr("mode")->asString());
    EXPECT_TRUE(e.attr("rid")->isUnknown());
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"j=off", "k=on"}));
}

TEST_F(EngineTest, UnchangedResourcePlansANoOp) {
  Value cfg = config({{"name", str("a")}, {"size", num(3)}});
  Value state = create(cfg);
  // The comparison below is only meaningful if the create left nothing unknown.
  ASSERT_TRUE(state.isWhollyKnown());
  PlanResult p = plan(state, cfg);
  ASSERT_FALSE(p.diags.hasError());
  // Compares the whole object, so computed values such as updated must also come through
  // unchanged. propose() copies them from the state, and the engine must not mark them unknown
  // when nothing differs.
  EXPECT_EQ(p.planned, state);
  EXPECT_TRUE(p.requiresReplace.empty());
}

TEST_F(EngineTest, UpdateKeepsStateForUnknownAndMarksOtherComputedUnknown) {
  // The size goes from 3 here to 4 in the plan below. That single difference makes the plan an
  // update, and with it unconfigured computed attributes may become unknown.
  Value state = create(config({{"name", str("a")}, {"size", num(3)}}));
  // keep_null is null in state and is kept null; keep_nonnull skips null.
  state = state.withAttr("keep_null", Value::null(Type::string())).withAttr("keep_nonnull", Value::null(Type::string()));
  PlanResult p = plan(state, config({{"name", str("a")}, {"size", num(4)}}));
  ASSERT_FALSE(p.diags.hasError());
  EXPECT_EQ(*p.planned.attr("id"), *state.attr("id"));
  EXPECT_TRUE(p.planned.attr("updated")->isUnknown());
  // Both attributes start from the same null in the state with opposite results: the first keeps
  // the null as its planned value, the second treats it as nothing to keep and becomes unknown.
  EXPECT_TRUE(p.planned.attr("keep_null")->isNull());
  EXPECT_TRUE(p.planned.attr("keep_nonnull")->isUnknown());
  EXPECT_EQ(*p.planned.attr("size"), num(4));
  EXPECT_TRUE(p.requiresReplace.empty());
}

TEST_F(EngineTest, RequiresReplaceFollowsConfiguredChanges) {
  // priorRegion overwrites the region in the state, configRegion is what the user writes, and want
  // lists the paths expected to force replacement.
  struct Row {
    const char* name;
    Value priorRegion;
    Value configRegion;
    std::vector<std::string> want;
  };
  // A null still has a type, so an absent region is a null string rather than an untyped value.
  const Value none = Value::null(Type::string());
  const std::vector<Row> rows = {
      {"configured change", str("eu"), str("us"), {"region"}},
      {"configured, unchanged", str("us"), str("us"), {}},
      {"removed from config: default differs but not configured", str("us"), none, {}},
  };
  // One created state serves every row. withAttr returns a new value, so changing the region for
  // one row leaves base as it was.
  Value base = create(config({{"name", str("a")}}));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Value prior = base.withAttr("region", r.priorRegion);
    // Setting size to 9, where base has none, makes each row a real update. Without it the
    // unchanged row could pass just because there was nothing to plan.
    PlanResult p = plan(prior, config({{"name", str("a")}, {"region", r.configRegion}, {"size", num(9)}}));
    ASSERT_FALSE(p.diags.hasError());
    EXPECT_EQ(paths(p.requiresReplace), r.want);
  }
  // A renamed widget is replaced; ModifyPlan's paths are merged, sorted and
  // de-duplicated.
  PlanResult p = plan(base, config({{"name", str("replace-me")}}));
  // Size is null both before and after, and the rows above show that changing it does not force
  // replacement, so its path here comes from ModifyPlan. The name path appears once.
  EXPECT_EQ(paths(p.requiresReplace), (std::vector<std::string>{"name", "size"}));
}

TEST_F(EngineTest, NestedSetElementsKeepTheirOwnPriorValues) {
  Value prior = create(config({{"name", str("a")},
                               {"rules", Value::set(rule_, {obj(rule_, {{"key", str("k1")}, {"value", str("v1")}}),
                                                            obj(rule_, {{"key", str("k2")}, {"value", str("v2")}})})}}));
  // k1 unchanged (Terraform proposes it with its prior computed values), k2
  // changed (a new element), k3 added.
  Value proposedRules =
      Value::set(rule_, {obj(rule_, {{"key", str("k1")}, {"value", str("v1")}, {"rid", str("r-k1")}, {"mode", str("on")}}),
                         obj(rule_, {{"key", str("k2")}, {"value", str("v2b")}}), obj(rule_, {{"key", str("k3")}})});
  // The configuration holds only what a user would write. The rid and mode of k1 appear in the
  // proposal alone, which is how the engine can tell a kept element from a new one.
  Value cfgRules = Value::set(rule_, {obj(rule_, {{"key", str("k1")}, {"value", str("v1")}}),
                                      obj(rule_, {{"key", str("k2")}, {"value", str("v2b")}}),
                                      obj(rule_, {{"key", str("k3")}})});
  Value cfg = config({{"name", str("a")}, {"rules", cfgRules}});
  // Calls the engine directly because the plan() helper would propose the rules as configured,
  // without the prior computed values of k1.
  PlanResult p = engine_->planResourceChange(ctx_, *engine_->resourceType("test_widget"), prior,
                                             propose(prior, cfg).withAttr("rules", proposedRules), cfg, "");
  ASSERT_FALSE(p.diags.hasError());
  // Indexed by key because a set gives its elements no stable position to check against. The size
  // check that follows also shows that no two elements ended up under the same key.
  std::map<std::string, Value> byKey;
  for (const Value& e : p.planned.attr("rules")->elements()) byKey[e.attr("key")->asString()] = e;
  ASSERT_EQ(byKey.size(), 3u);
  EXPECT_EQ(*byKey["k1"].attr("rid"), str("r-k1"));
  // The key is still k2, but its value changed from v2 to v2b. A set element is identified by its
  // whole content, so this is a new element and the old rid must not be carried over.
  EXPECT_TRUE(byKey["k2"].attr("rid")->isUnknown());
  EXPECT_TRUE(byKey["k3"].attr("rid")->isUnknown());
  // Defaults also apply to elements that first appear during an update, not only on create.
  EXPECT_EQ(*byKey["k3"].attr("mode"), str("on"));
  // Everything else unconfigured and computed is unknown: something changed.
  EXPECT_TRUE(p.planned.attr("updated")->isUnknown());
}

TEST_F(EngineTest, NestedListElementsMatchByIndex) {
  Value prior = create(config({{"name", str("a")}, {"items", Value::list(item_, {obj(item_, {{"label", str("x")}})})}}));
  Value cfg = config({{"name", str("a")},
                      {"items", Value::list(item_, {obj(item_, {{"label", str("x")}}), obj(item_, {{"label", str("y")}})})}});
  // The first element is proposed with its stored ident and the second without one, since the
  // prior list has nothing at index 1.
  Value proposed = propose(prior, cfg).withAttr(
      "items", Value::list(item_, {obj(item_, {{"label", str("x")}, {"ident", str("i-x")}}), obj(item_, {{"label", str("y")}})}));
  PlanResult p = engine_->planResourceChange(ctx_, *engine_->resourceType("test_widget"), prior, proposed, cfg, "");
  ASSERT_FALSE(p.diags.hasError());
  const ValueList& items = p.planned.attr("items")->elements();
  ASSERT_EQ(items.size(), 2u);
  // Index 0 exists in the prior list and keeps i-x. Index 1 was added, so its ident stays unknown
  // until the apply.
  EXPECT_EQ(*items[0].attr("ident"), str("i-x"));
  EXPECT_TRUE(items[1].attr("ident")->isUnknown());
}

TEST_F(EngineTest, ModifyPlanDiagnosticsAndExceptions) {
  // The widget's name selects the behaviour of the test provider. Here ModifyPlan reports an error
  // of its own, attached to the name attribute.
  PlanResult p = plan(Value::null(widget_), config({{"name", str("forbidden")}}));
  ASSERT_EQ(firstError(p.diags), "Forbidden Name");
  EXPECT_EQ(p.diags.items()[0].path->toString(), "name");

  p = plan(Value::null(widget_), config({{"name", str("plan-throws")}}));
  // An exception thrown by provider code must come back as a diagnostic instead of escaping the
  // engine call. This has to be fatal, because the next lines index the first diagnostic.
  ASSERT_EQ(firstError(p.diags), "Unexpected Provider Error");
  EXPECT_EQ(p.diags.items()[0].detail.find("abc123"), std::string::npos);  // the message may carry data
  // The exception's type is still named, which leaves something to diagnose with once its message
  // has been withheld.
  EXPECT_NE(p.diags.items()[0].detail.find("std::out_of_range"), std::string::npos);
}

TEST_F(EngineTest, DestroyPlanIsNullAndStillCallsModifyPlan) {
  Value state = create(config({{"name", str("a")}}));
  // Taking the calls also empties the record. This drops the ones made by create(), so the final
  // check sees only the destroy plan.
  backend_->takeCalls();
  // A null proposal together with a null configuration asks for a destroy. The private data is
  // passed in to show that it comes back unchanged in the plan.
  PlanResult p = engine_->planResourceChange(ctx_, *engine_->resourceType("test_widget"), state, Value::null(widget_), Value::null(widget_), "pv");
  EXPECT_FALSE(p.diags.hasError());
  EXPECT_TRUE(p.planned.isNull());
  EXPECT_EQ(p.plannedPrivate, "pv");
  EXPECT_EQ(backend_->takeCalls(), std::vector<std::string>{"modifyPlan-destroy"});
}

// ---------------------------------------------------------------- apply

TEST_F(EngineTest, ApplyDispatchesCreateUpdateDelete) {
  Value cfg = config({{"name", str("a")}});
  Value state = create(cfg);
  // The expected values follow from this being the first object in a new backend: the ID is w-1,
  // and updated is derived from it as t-w-1.
  EXPECT_EQ(*state.attr("id"), str("w-1"));
  EXPECT_EQ(*state.attr("updated"), str("t-w-1"));
  EXPECT_TRUE(state.attr("keep_null")->isNull());

  Value cfg2 = config({{"name", str("a")}, {"size", num(5)}});
  // Adding a size to the existing widget makes this an update. Both the prior and the planned
  // value are non-null, which is what leads the engine to update rather than create or delete.
  PlanResult p = plan(state, cfg2);
  ValueResult u = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), state, p.planned, cfg2, "priv");
  ASSERT_FALSE(u.diags.hasError());
  EXPECT_EQ(*u.value.attr("size"), num(5));
  EXPECT_EQ(u.privateData, "priv");

  // A null planned value selects the delete. The result is a null state, and the private data
  // passed in is dropped along with the resource.
  ValueResult d = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), u.value, Value::null(widget_), Value::null(widget_), "priv");
  ASSERT_FALSE(d.diags.hasError());
  EXPECT_TRUE(d.value.isNull());
  EXPECT_TRUE(d.privateData.empty());
  EXPECT_TRUE(backend_->objects.empty());
  // The record was not emptied earlier, so it covers the whole test in order. No modifyPlan comes
  // before the delete because that apply was called without planning it first.
  EXPECT_EQ(backend_->takeCalls(), (std::vector<std::string>{"modifyPlan", "create", "modifyPlan", "update", "delete:w-1"}));
}

TEST_F(EngineTest, ApplyReportsProviderFaultsAsDiagnostics) {
  struct Row {
    const char* name;
    const char* summary;
  };
  // Each name triggers a different fault during create: no state returned, an exception, and a
  // state that still holds an unknown value.
  for (const Row& r : {Row{"null", "Missing Resource State After Create"}, Row{"boom", "Unexpected Provider Error"},
                       Row{"leave-unknown", "Provider Returned Unknown Value"}}) {
    SCOPED_TRACE(r.name);
    Value cfg = config({{"name", str(r.name)}});
    PlanResult p = plan(Value::null(widget_), cfg);
    ValueResult c = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), Value::null(widget_), p.planned, cfg, "");
    ASSERT_EQ(firstError(c.diags), r.summary);
    // Checked for every row: the detail shown to the user must not repeat this text, however the
    // create failed.
    EXPECT_EQ(c.diags.items()[0].detail.find("hunter2"), std::string::npos);
    // Nothing unknown ever leaves the engine.
    EXPECT_TRUE(c.value.isNull() || c.value.isWhollyKnown());
  }
  Value cfg = config({{"name", str("leave-unknown")}});
  // Repeats the last row to look at the value itself. The unresolved attribute is named in the
  // diagnostic and stored as null, while the rest of the state is kept so the created object is
  // not lost.
  ValueResult c = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), Value::null(widget_), plan(Value::null(widget_), cfg).planned, cfg, "");
  EXPECT_EQ(c.diags.items()[0].path->toString(), "updated");
  EXPECT_TRUE(c.value.attr("updated")->isNull());
  EXPECT_EQ(*c.value.attr("name"), str("leave-unknown"));

  // An update returning nothing, and a failed delete keeping the state.
  Value state = create(config({{"name", str("a")}}));
  Value upd = config({{"name", str("update-null")}});
  // Passes the proposal straight to apply, without planning, because only the handling of a
  // missing update result matters here.
  ValueResult u = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), state, propose(state, upd), upd, "");
  EXPECT_EQ(firstError(u.diags), "Missing Resource State After Update");
  Value stuck = state.withAttr("id", str("stuck"));
  ValueResult d = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), stuck, Value::null(widget_), Value::null(widget_), "");
  EXPECT_EQ(firstError(d.diags), "Error deleting widget");
  // After a failed delete the engine returns the prior state, not null. Returning null would make
  // Terraform forget an object that still exists.
  EXPECT_EQ(d.value, stuck);
}

TEST_F(EngineTest, CreateThatFailsPartWayKeepsWhatItMadeWithOnlyItsOwnError) {
  // The widget is made, then a later step fails: the state carries its ID
  // (so Terraform records it, tainted) and the unknowns the create never
  // resolved are stored as null without a report of their own.
  Value cfg = config({{"name", str("half-made")},
                      {"rules", Value::set(rule_, {obj(rule_, {{"key", str("k1")}})})},
                      {"items", Value::list(item_, {obj(item_, {{"label", str("x")}})})}});
  PlanResult p = plan(Value::null(widget_), cfg);
  ASSERT_FALSE(p.diags.hasError());
  ValueResult c = engine_->applyResourceChange(ctx_, *engine_->resourceType("test_widget"), Value::null(widget_),
                                               p.planned, cfg, "");
  // Exactly one diagnostic is expected. In the leave-unknown case above, the engine reports the
  // unknown itself; here the provider's own error already explains why values are missing.
  ASSERT_EQ(c.diags.items().size(), 1u);
  EXPECT_EQ(c.diags.items()[0].summary, "Error configuring widget");
  ASSERT_TRUE(c.value.isWhollyKnown());
  EXPECT_EQ(*c.value.attr("id"), str("w-1"));
  EXPECT_EQ(*c.value.attr("name"), str("half-made"));
  EXPECT_TRUE(c.value.attr("updated")->isNull());
  // The clean-up reaches inside collections: an unresolved rid in a set element and an unresolved
  // ident in a list element both become null.
  EXPECT_TRUE(c.value.attr("rules")->elements().at(0).attr("rid")->isNull());
  // The default was settled at plan time, so it survives the failed create. Only values that were
  // still unknown are turned into null.
  EXPECT_EQ(*c.value.attr("rules")->elements().at(0).attr("mode"), str("on"));
  EXPECT_TRUE(c.value.attr("items")->elements().at(0).attr("ident")->isNull());
  EXPECT_EQ(backend_->objects.count("w-1"), 1u);
}

// ---------------------------------------------------------------- read, import, upgrade, data sources

TEST_F(EngineTest, ReadReturnsStoredStateOrNullWhenGone) {
  Value state = create(config({{"name", str("a")}}));
  ValueResult r = engine_->readResource(ctx_, *engine_->resourceType("test_widget"), state, "p");
  ASSERT_FALSE(r.diags.hasError());
  EXPECT_EQ(r.value, state);
  EXPECT_EQ(r.privateData, "p");

  // Empties the backend behind the engine's back, as if the object had been deleted outside
  // Terraform.
  backend_->objects.clear();
  r = engine_->readResource(ctx_, *engine_->resourceType("test_widget"), state, "p");
  // A vanished object is a normal outcome, not an error. The null state tells Terraform to plan a
  // new create.
  EXPECT_TRUE(r.diags.empty());
  EXPECT_TRUE(r.value.isNull());
}

TEST_F(EngineTest, ImportPassesTheIdThrough) {
  // Nothing was created under this ID, so the import only places it in the state. The other
  // attributes stay null, even the required name, until a read fills them in.
  ValueResult r = engine_->importResourceState(ctx_, *engine_->resourceType("test_widget"), "w-9");
  ASSERT_FALSE(r.diags.hasError());
  EXPECT_EQ(*r.value.attr("id"), str("w-9"));
  EXPECT_TRUE(r.value.attr("name")->isNull());

  r = engine_->importResourceState(ctx_, *engine_->resourceType("test_widget"), "untouched");
  // Having import support is not enough: an import that leaves the state unset is an error, so an
  // empty result cannot pass as success.
  EXPECT_EQ(firstError(r.diags), "Missing Resource Import State");

  // The plain resource type offers no import at all, which gives a different error from an import
  // that sets nothing.
  r = engine_->importResourceState(ctx_, *engine_->resourceType("test_plain"), "x");
  ASSERT_EQ(firstError(r.diags), "Resource Import Not Implemented");
  EXPECT_EQ(r.diags.items()[0].detail,
            "This resource does not support import. Please contact the provider developer for additional "
            "information. The resource type test_plain has no import: declare it in the configuration and let "
            "Terraform create it.");
}

TEST_F(EngineTest, UpgradeDecodesSavedJSONWithTheCurrentSchema) {
  // Older version, a number given as a string and an attribute no longer in
  // the schema.
  ValueResult r = engine_->upgradeResourceState(ctx_, *engine_->resourceType("test_plain"), 1, R"({"id":"p","count":"3","gone":true})");
  ASSERT_FALSE(r.diags.hasError()) << r.diags.items()[0].detail;
  EXPECT_EQ(*r.value.attr("id"), str("p"));
  // The saved text "3" is converted because the current schema declares a number. The extra
  // attribute gone is ignored, and value, absent from the saved JSON, becomes null.
  EXPECT_EQ(*r.value.attr("count"), num(3));
  EXPECT_TRUE(r.value.attr("value")->isNull());

  // The JSON is well formed here, so the refusal comes from the version number. The next case is
  // the reverse: the version gets through and the cut-off JSON is what fails.
  r = engine_->upgradeResourceState(ctx_, *engine_->resourceType("test_plain"), 3, R"({"id":"p"})");
  EXPECT_EQ(firstError(r.diags), "Unable to Upgrade Resource State");

  r = engine_->upgradeResourceState(ctx_, *engine_->resourceType("test_plain"), 2, R"({"id":)");
  EXPECT_EQ(firstError(r.diags), "Unable to Read Previously Saved State for UpgradeResourceState");
}

TEST_F(EngineTest, DataSourceReadStartsFromConfigAndNeverReturnsUnknowns) {
  TypeRef t = engine_->dataSourceType("test_lookup")->type;
  ValueResult r = engine_->readDataSource(ctx_, *engine_->dataSourceType("test_lookup"), obj(t, {{"name", str("x")}}));
  ASSERT_FALSE(r.diags.hasError());
  EXPECT_EQ(*r.value.attr("result"), str("v-x"));

  // This name makes the data source leave result unknown. It is reported at its path, and the
  // returned value still has to be wholly known.
  r = engine_->readDataSource(ctx_, *engine_->dataSourceType("test_lookup"), obj(t, {{"name", str("half")}}));
  ASSERT_EQ(firstError(r.diags), "Provider Returned Unknown Value");
  EXPECT_EQ(r.diags.items()[0].path->toString(), "result");
  EXPECT_TRUE(r.value.isWhollyKnown());
}

// ---------------------------------------------------------------- validation and provider data

TEST_F(EngineTest, SchemaValidation) {
  // A row describes one configuration and the single diagnostic it should produce, with its path
  // in text form.
  struct Row {
    const char* name;
    ValueMap attrs;
    std::string summary;  // of the only diagnostic; empty: none
    std::string path;
  };
  // This is 10 to the power of 20, while the largest int64 is about 9.2 times 10 to the power of
  // 18. It is a whole number, so only the range check can reject it.
  const Value big = Value::number(*Number::parse("100000000000000000000"));
  const Value half = Value::number(*Number::parse("1.5"));
  const std::vector<Row> rows = {
      {"valid", {{"name", str("a")}, {"size", num(5)}}, "", ""},
      {"read-only set", {{"name", str("a")}, {"id", str("x")}}, "Invalid Configuration for Read-Only Attribute", "id"},
      {"read-only unknown", {{"name", str("a")}, {"id", Value::unknown(Type::string())}},
       "Invalid Configuration for Read-Only Attribute", "id"},
      {"required null", {}, "Missing Configuration for Required Attribute", "name"},
      {"not an integer", {{"name", str("a")}, {"size", half}}, "Int64 Type Validation Error", "size"},
      {"beyond int64", {{"name", str("a")}, {"size", big}}, "Int64 Type Validation Error", "size"},
      {"validator", {{"name", str("a")}, {"size", num(0)}}, "Invalid Attribute Value", "size"},
      {"nested in a set",
       {{"name", str("a")}, {"rules", Value::set(rule_, {obj(rule_, {{"key", str("much-too-long")}})})}},
       "Invalid Attribute Value Length",
       "rules (key \"much-too-long\").key"},
      {"inside a block", {{"name", str("a")}, {"limit", Value::list(limit_, {obj(limit_, {{"max", num(0)}})})}},
       "Invalid Attribute Value", "limit[0].max"},
      {"block validator",
       {{"name", str("a")}, {"limit", Value::list(limit_, {obj(limit_, {}), obj(limit_, {}), obj(limit_, {})})}},
       "Invalid Attribute Value", "limit"},
      {"unknown collection has no elements", {{"name", str("a")}, {"rules", Value::unknown(Type::set(rule_))}}, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Diagnostics d;
    engine_->validateResourceConfig(ctx_, *engine_->resourceType("test_widget"), config(r.attrs), d);
    if (r.summary.empty()) {
      // The message is only evaluated when the check fails, so indexing the first diagnostic is
      // not a problem when the list is empty.
      EXPECT_TRUE(d.empty()) << d.items()[0].summary << ": " << d.items()[0].detail;
      continue;
    }
    // Requiring exactly one diagnostic also catches a fault reported twice, for example by both a
    // type check and a validator.
    ASSERT_EQ(d.items().size(), 1u) << d.items()[0].summary << " / " << d.items()[1].summary;
    EXPECT_EQ(d.items()[0].summary, r.summary);
    // The path format depends on the collection: a set element is named by its key, as in rules
    // (key "much-too-long").key, and a list element by its index, as in limit[0].max.
    EXPECT_EQ(d.items()[0].path->toString(), r.path);
  }

  Diagnostics d;
  engine_->validateResourceConfig(ctx_, *engine_->resourceType("test_widget"), config({}), d);
  EXPECT_EQ(d.items()[0].detail,
            "Must set a configuration value for the name attribute as the provider has marked it as required.\n\n"
            "Refer to the provider documentation or contact the provider developers for additional information about "
            "configurable attributes that are required.");

  // Unknown names are resolved (and reported) once, by the protocol service.
  EXPECT_EQ(engine_->resourceType("test_nothing"), nullptr);
  EXPECT_EQ(engine_->dataSourceType("test_nothing"), nullptr);
}

TEST_F(EngineTest, ProviderDataReachesEveryCallFresh) {
  // Before configure there is no data: validation works, operations that
  // need the backend say so.
  Engine fresh(testprov::newTestProvider(backend_));
  Diagnostics d;
  fresh.validateResourceConfig(ctx_, *fresh.resourceType("test_widget"), config({{"name", str("a")}}), d);
  EXPECT_TRUE(d.empty());
  Value cfg = config({{"name", str("a")}});
  // The configuration doubles as the planned value, since the create is expected to stop for lack
  // of a backend before the plan matters.
  ValueResult c = fresh.applyResourceChange(ctx_, *fresh.resourceType("test_widget"), Value::null(widget_), cfg, cfg, "");
  EXPECT_EQ(firstError(c.diags), "Unconfigured");

  // Configures the fixture's engine a second time, so that the provider hands out data of a type
  // the widget does not expect. The failure below shows that resources receive the latest data.
  configure("wrong");
  d = Diagnostics();
  engine_->validateResourceConfig(ctx_, *engine_->resourceType("test_widget"), cfg, d);
  ASSERT_EQ(firstError(d), "Unexpected Resource Configure Type");
  EXPECT_NE(d.items()[0].detail.find("got: int."), std::string::npos);
  // Empty provider data has no type to name, so a fixed placeholder is returned instead.
  EXPECT_EQ(providerDataTypeName(ProviderData()), "<nil>");
}

// ---------------------------------------------------------------- write-only attributes

// A provider with one resource declaring a write-only secret (top level and
// inside a single nested object) and, when `computedSecret`, a second type
// whose write-only attribute is also computed.
struct SecretModel {
  String Name;
  String Secret;
  Int64 SecretVersion;
  // Held as a generic value, not a struct, so that keep() can tell a null or unknown object from
  // one with a pin inside.
  Value Inner;
};

// A resource that stores nothing and calls no backend. It only notes the secrets it was given, so
// the test can compare what reached the provider with what the engine returned.
class SecretResource : public Resource {
 public:
  SecretResource(std::string suffix, bool computed, std::vector<std::string>* seen)
      : suffix_(std::move(suffix)), computed_(computed), seen_(seen) {}
  std::string typeSuffix() const override { return suffix_; }
  Schema schema() const override {
    Schema s;
    // Each bind ties an attribute to a member of SecretModel, and that is how plan.get fills the
    // struct in keep(). The pin has no binding of its own and is read through Inner.
    s.block.attributes = {
        attr::string("name", Mode::Required).bind(&SecretModel::Name),
        attr::string("secret", computed_ ? Mode::OptionalComputed : Mode::Optional).sensitive().writeOnly()
            .bind(&SecretModel::Secret),
        attr::int64("secret_version", Mode::Optional).bind(&SecretModel::SecretVersion),
        attr::single("inner", {attr::string("pin", Mode::Optional).writeOnly()}, Mode::Optional)
            .bind(&SecretModel::Inner),
    };
    return s;
  }
  void configure(const ProviderData&, Diagnostics&) override {}
  // Create and update share keep(), so both go through the same check that the secret arrives and
  // that the engine strips it from the result.
  void create(Context&, const CreateRequest& req, StateResponse& resp) override { keep(req.plan, resp); }
  void update(Context&, const UpdateRequest& req, StateResponse& resp) override { keep(req.plan, resp); }
  void read(Context&, const ReadRequest& req, StateResponse& resp) override { resp.state = req.state; }
  void remove(Context&, const DeleteRequest&, StateResponse&) override {}

 private:
  // Records what it was handed and writes it all back, secret included:
  // the engine must drop it.
  void keep(const ObjectValue& plan, StateResponse& resp) {
    SecretModel m;
    // On failure the reason is already in resp.diags. Returning early leaves the state unset and
    // records nothing in seen_.
    if (!plan.get(m, resp.diags)) return;
    const Value* pin = m.Inner.isKnown() ? m.Inner.attr("pin") : nullptr;
    // Records the secret and pin as one entry, for example s1/pin-s1, with a dash when the pin is
    // absent or not known.
    seen_->push_back(m.Secret.get() + "/" + (pin && pin->isKnown() ? pin->asString() : "-"));
    resp.state = plan;
  }
  std::string suffix_;
  bool computed_;
  // Not owned. The vector belongs to the test and must outlive every resource made by the
  // provider.
  std::vector<std::string>* seen_;
};

class SecretProvider : public Provider {
 public:
  explicit SecretProvider(std::vector<std::string>* seen) : seen_(seen) {}
  std::string typeName() const override { return "test"; }
  std::string version() const override { return "1"; }
  Schema schema() const override { return {}; }
  std::vector<ResourceFactory> resources() const override {
    // The factories capture a copy of the pointer rather than this, so they do not depend on the
    // provider object staying alive.
    auto* seen = seen_;
    return {[seen] { return std::make_unique<SecretResource>("_secret", false, seen); },
            [seen] { return std::make_unique<SecretResource>("_computed_secret", true, seen); }};
  }
  std::vector<DataSourceFactory> dataSources() const override { return {}; }
  ProviderData configure(Context&, const Value&, Diagnostics&) override { return {}; }

 private:
  std::vector<std::string>* seen_;
};

TEST(EngineWriteOnly, NullInEveryPlanAndStateAndHandedToCreateAndUpdate) {
  // Declared before the engine, so it is destroyed after it and the pointers held by the provider
  // and its resources stay valid.
  std::vector<std::string> seen;
  Engine engine(std::make_unique<SecretProvider>(&seen));
  Context ctx;
  // A write-only attribute that is also computed refuses its type.
  EXPECT_EQ(engine.resourceType("test_computed_secret"), nullptr);
  const ResourceType& t = *engine.resourceType("test_secret");
  const TypeRef inner = testprov::attrType(t.type, "inner");
  // The pin is derived from the secret, so one argument changes both: cfg("s2", 2) gives the
  // secret s2, version 2 and the pin pin-s2.
  auto cfg = [&](const std::string& secret, int64_t version) {
    return obj(t.type, {{"name", str("n")}, {"secret", str(secret)}, {"secret_version", num(version)},
                        {"inner", obj(inner, {{"pin", str("pin-" + secret)}})}});
  };

  // Terraform proposes the configuration; the plan holds no secret.
  PlanResult p = engine.planResourceChange(ctx, t, Value::null(t.type), cfg("s1", 1), cfg("s1", 1), "");
  ASSERT_FALSE(p.diags.hasError());
  EXPECT_TRUE(p.planned.attr("secret")->isNull());
  EXPECT_TRUE(p.planned.attr("inner")->attr("pin")->isNull());
  // The planned value no longer has the secret, so the configuration passed alongside it is the
  // only place apply can get it from.
  ValueResult c = engine.applyResourceChange(ctx, t, Value::null(t.type), p.planned, cfg("s1", 1), "");
  ASSERT_FALSE(c.diags.hasError());
  EXPECT_EQ(seen, std::vector<std::string>{"s1/pin-s1"});
  EXPECT_TRUE(c.value.attr("secret")->isNull());
  EXPECT_TRUE(c.value.attr("inner")->attr("pin")->isNull());

  // A new secret alone plans nothing; a new version updates with it.
  PlanResult same = engine.planResourceChange(ctx, t, c.value, cfg("s2", 1), cfg("s2", 1), "");
  // The configuration differs from the first one only in write-only values. They are null in both
  // the plan and the state, so there is no difference to detect.
  EXPECT_TRUE(same.planned.equals(c.value));
  // Raising the version from 1 to 2 is an ordinary visible change. It triggers the update, which
  // then receives the new secret and pin.
  PlanResult bumped = engine.planResourceChange(ctx, t, c.value, cfg("s2", 2), cfg("s2", 2), "");
  ValueResult u = engine.applyResourceChange(ctx, t, c.value, bumped.planned, cfg("s2", 2), "");
  ASSERT_FALSE(u.diags.hasError());
  EXPECT_EQ(seen.back(), "s2/pin-s2");
  EXPECT_TRUE(u.value.attr("secret")->isNull());

  // Without the client's capability a configured write-only argument is an error naming it.
  Diagnostics d;
  // The final argument says whether the client supports write-only attributes. With false there is
  // one error for each configured one, so two here: the top-level secret and the nested pin.
  engine.validateResourceConfig(ctx, t, cfg("s1", 1), d, false);
  ASSERT_EQ(d.errorCount(), 2u);
  EXPECT_NE(d.items()[0].detail.find("secret"), std::string::npos);
  EXPECT_NE(d.items()[1].detail.find("inner.pin"), std::string::npos);
  EXPECT_NE(d.items()[0].detail.find("Terraform 1.11 or later"), std::string::npos);
  Diagnostics ok;
  // The same configuration passes once the client has the capability, so the errors above came
  // from that flag alone.
  engine.validateResourceConfig(ctx, t, cfg("s1", 1), ok, true);
  EXPECT_FALSE(ok.hasError());
}

}  // namespace
