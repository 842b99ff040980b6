/*
 * An in-memory provider for exercising the host code without a network. The provider hands a
 * shared Backend to its resources and data source through configure. The widget resource keeps its
 * objects there under a mutex and records its calls, while the plain and combo resources and the
 * lookup data source work from the request alone. Certain names and IDs make the widget fail,
 * throw or return odd states on purpose. On create, and on widget updates, planned unknowns are
 * resolved by one recursive function, so results can be predicted from the input.
 */
#include "support/test_provider.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "host/schema.h"

namespace testprov {

using namespace host;

Value str(const std::string& s) { return Value::string(s); }
Value num(int64_t n) { return Value::number(n); }

// Looks up an attribute's type by name. A missing attribute or a null object type is a mistake in
// the test itself, so it prints the name and aborts the whole run instead of returning something
// to check.
TypeRef attrType(const TypeRef& object, const std::string& name) {
  const TypeRef* t = object ? object->attr(name) : nullptr;
  if (!t) {
    std::cerr << "test type has no attribute " << name << "\n";
    std::abort();
  }
  return *t;
}

// Gives the element type of a list, set or map attribute, and the attribute's own type when it has
// no element type. A misspelled name aborts in attrType.
TypeRef elemType(const TypeRef& object, const std::string& name) {
  TypeRef t = attrType(object, name);
  return t->elem ? t->elem : t;
}

Value obj(const TypeRef& type, ValueMap attrs) { return Value::object(type, std::move(attrs)); }

namespace {

// Resource and data-source objects keep the backend handed on by the
// provider's configure step, or nothing before it.
template <class Base>
class WithBackend : public Base {
 public:
  // Data that is not there yet is accepted without an error and leaves the backend as it was. Data
  // of another kind, such as the 42 sent for the endpoint "wrong", is reported as an error.
  void configure(const ProviderData& data, Diagnostics& diags) override {
    if (!data.has_value()) return;
    // The pointer form of any_cast gives null on a type mismatch where the reference form would
    // throw.
    if (const auto* b = std::any_cast<std::shared_ptr<Backend>>(&data)) {
      backend_ = *b;
      return;
    }
    diags.addError("Unexpected Resource Configure Type",
                   "Expected *testprov.Backend, got: " + providerDataTypeName(data) +
                       ". Please report this issue to the provider developers.");
  }

 protected:
  // To be called before backend_ is used. On false the error has already been added, so the caller
  // only has to return.
  bool ready(Diagnostics& diags) {
    if (backend_) return true;
    diags.addError("Unconfigured", "The provider was not configured.");
    return false;
  }
  // Shared with the provider and whoever created it, so the stored objects and recorded calls
  // outlive a single resource object.
  std::shared_ptr<Backend> backend_;
};

// Reads a string without failing: a missing attribute, a null, an unknown or a value of another
// type all give "". Comparisons with the special names are then simply false.
std::string text(const Value* v) { return v && v->isKnown() && v->kind() == TypeKind::String ? v->asString() : ""; }

// Fills the unknowns a create or update resolves: IDs and other computed
// strings get generated values, anything else becomes null.
Value fill(const Value& v, const std::string& name, const Value& parent, const std::string& id) {
  // Here name is the attribute the value belongs to and parent the object around it. A generated
  // value depends only on these and on id, so filling the same plan twice gives the same result.
  if (v.isUnknown()) {
    // keep_null is a string that stays null on purpose, so there is a computed attribute whose
    // prior value is null.
    if (v.kind() != TypeKind::String || name == "keep_null") return Value::null(v.type());
    if (name == "id") return str(id);
    // Built from a sibling and not from a counter: a rule with key "a" gets "r-a" wherever it
    // stands in the set. An item's ident follows its label in the same way.
    if (name == "rid") return str("r-" + text(parent.attr("key")));
    if (name == "ident") return str("i-" + text(parent.attr("label")));
    if (name == "updated") return str("t-" + id);
    if (name == "keep_nonnull") return str("k");
    return str("gen");
  }
  // A null is kept as it is; only unknowns are resolved.
  if (!v.isKnown()) return v;
  switch (v.kind()) {
    case TypeKind::Object: {
      ValueMap attrs;
      // The object becomes the parent of its own attributes, which is how a nested rid finds the
      // key next to it.
      for (const auto& [k, e] : v.entries()) attrs.emplace(k, fill(e, k, v, id));
      return Value::object(v.type(), std::move(attrs));
    }
    case TypeKind::List:
    case TypeKind::Set: {
      ValueList elems;
      // Elements pass on the name and parent of the collection. If an element is an object, it
      // takes over as parent one level further down.
      for (const Value& e : v.elements()) elems.push_back(fill(e, name, parent, id));
      return v.kind() == TypeKind::List ? Value::list(v.type()->elem, std::move(elems))
                                        : Value::set(v.type()->elem, std::move(elems));
    }
    case TypeKind::Map: {
      ValueMap entries;
      for (const auto& [k, e] : v.entries()) entries.emplace(k, fill(e, name, parent, id));
      // The container is rebuilt with its declared element type, so an empty one keeps its type
      // too.
      return Value::map(v.type()->elem, std::move(entries));
    }
    default:
      return v;
  }
}

// ---------------------------------------------------------------- test_widget

Schema widgetSchema() {
  Schema s;
  // There are defaults on two levels. The object as a whole defaults to blue and 1, while inside
  // it only level has a default, and color has none of its own.
  Attribute settings = attr::single("settings",
                                    {attr::string("color", Mode::Optional),
                                     attr::int64("level", Mode::OptionalComputed).byDefault(num(1))},
                                    Mode::OptionalComputed);
  settings.defaultValue = Value::object(settings.valueType(), {{"color", str("blue")}, {"level", num(1)}});
  // The computed attributes differ in what they keep across an update: id and keep_null use the
  // prior state, keep_nonnull only a prior value that is not null, and updated has no modifier at
  // all. A change of name forces replacement, while region does so only if it is configured.
  s.block.attributes = {
      attr::string("id", Mode::Computed).modify(planmod::useStateForUnknown()),
      attr::string("name", Mode::Required).validate(validate::lengthBetween(1, 20)).modify(planmod::requiresReplace()),
      attr::string("region", Mode::OptionalComputed)
          .byDefault(str("eu"))
          .modify(planmod::requiresReplaceIfConfigured()),
      attr::int64("size", Mode::Optional).validate(validate::int64Between(1, 100)),
      attr::string("updated", Mode::Computed),
      attr::string("keep_null", Mode::Computed).modify(planmod::useStateForUnknown()),
      attr::string("keep_nonnull", Mode::Computed).modify(planmod::useNonNullStateForUnknown()),
      attr::map("tags", Type::string(), Mode::Optional),
      attr::setNested("rules",
                      {attr::string("key", Mode::Required).validate(validate::lengthAtMost(8)),
                       attr::string("value", Mode::Optional),
                       attr::string("rid", Mode::Computed).modify(planmod::useStateForUnknown()),
                       attr::string("mode", Mode::OptionalComputed).byDefault(str("on"))},
                      Mode::Optional),
      attr::listNested("items",
                       {attr::string("label", Mode::Required),
                        attr::string("ident", Mode::Computed).modify(planmod::useStateForUnknown())},
                       Mode::Optional),
      settings,
  };
  // A nested block, unlike the nested attributes above. Two are allowed at most, each with max at
  // 1 or more. Its computed note has no rule of its own in fill and becomes "gen".
  NestedBlock limit;
  limit.typeName = "limit";
  limit.nesting = Nesting::List;
  limit.block.attributes = {attr::int64("max", Mode::Optional).validate(validate::int64AtLeast(1)),
                            attr::string("note", Mode::Computed)};
  limit.validators = {validate::sizeAtMost(2)};
  s.block.blocks = {limit};
  return s;
}

// Behaves like a real resource for ordinary names. Each method also has one or more special names
// or IDs that lead to an unusual result, so a test picks the behaviour through its configuration.
class Widget final : public WithBackend<Resource> {
 public:
  std::string typeSuffix() const override { return "_widget"; }
  Schema schema() const override { return widgetSchema(); }

  void modifyPlan(Context&, const ModifyPlanRequest& req, ModifyPlanResponse& resp) override {
    // A null plan means the object is to be destroyed, and it is recorded under a separate name.
    // The backend is optional here, so planning also works before the provider is configured.
    if (backend_) backend_->record(resp.plan.isNull() ? "modifyPlan-destroy" : "modifyPlan");
    const std::string name = text(req.config.attr("name"));
    if (name == "forbidden") {
      resp.diags.addAttributeError(Path{}.attr("name"), "Forbidden Name", "The name \"forbidden\" is reserved.");
    }
    if (name == "replace-me") {
      // The schema does not make size force a replacement, so this entry can do so only from here.
      // The name already does through its modifier.
      resp.requiresReplace.push_back(Path{}.attr("size"));
      resp.requiresReplace.push_back(Path{}.attr("name"));
    }
    // Leaves by a C++ exception and not by a diagnostic. The message holds secret-looking text, so
    // it shows whether a caller passes such text on.
    if (name == "plan-throws") throw std::out_of_range("token abc123 leaked");
  }

  void create(Context&, const CreateRequest& req, StateResponse& resp) override {
    if (!ready(resp.diags)) return;
    backend_->record("create");
    const std::string name = text(req.plan.attr("name"));
    if (name == "boom") throw std::runtime_error("password hunter2");
    // Returns without a state and without an error. Like the exception above, it happens before an
    // ID is taken, so the counter does not move and nothing is stored.
    if (name == "null") return;
    std::string id;
    {
      // The lock is held only while the ID is taken. The mutex is not recursive and is locked
      // again further down, so keeping it for the whole method would deadlock.
      std::lock_guard<std::mutex> lock(backend_->mu);
      id = "w-" + std::to_string(backend_->nextId++);
    }
    if (name == "half-made") {
      // Made on the backend, then a follow-up step failed: only the ID is
      // known, every other computed value is still as planned (unknown).
      std::lock_guard<std::mutex> lock(backend_->mu);
      backend_->objects[id] = req.plan;
      // The state is set together with the error, so the ID of the object already made is not
      // lost.
      resp.state = req.plan.withAttr("id", str(id));
      resp.diags.addError("Error configuring widget", "Could not configure widget " + id + ", unexpected error: down");
      return;
    }
    Value st = fill(req.plan, "", req.plan, id);
    // Puts an unknown back after everything was filled in, giving a finished create whose state is
    // not fully known.
    if (name == "leave-unknown") st = st.withAttr("updated", Value::unknown(Type::string()));
    std::lock_guard<std::mutex> lock(backend_->mu);
    // The stored object and the returned state are the same value, so a read directly afterwards
    // shows no change.
    backend_->objects[id] = st;
    resp.state = st;
  }

  // Answers from the backend and not from the prior state, so a change made to the stored object
  // shows up as drift. An object that is gone gives a null state of the same type, without an
  // error.
  void read(Context&, const ReadRequest& req, StateResponse& resp) override {
    if (!ready(resp.diags)) return;
    // Calls are recorded before the mutex is taken, here and in the other methods of this class.
    backend_->record("read");
    std::lock_guard<std::mutex> lock(backend_->mu);
    auto it = backend_->objects.find(text(req.state.attr("id")));
    resp.state = it == backend_->objects.end() ? Value::null(req.state.type()) : it->second;
  }

  void update(Context&, const UpdateRequest& req, StateResponse& resp) override {
    if (!ready(resp.diags)) return;
    backend_->record("update");
    if (text(req.plan.attr("name")) == "update-null") {
      resp.state = Value::null(req.state.type());
      return;
    }
    // The ID comes from the prior state, so the object is stored under its old key whatever the
    // plan holds for id.
    const std::string id = text(req.state.attr("id"));
    // Unknowns are resolved as in create but with the existing ID: for w-3, updated becomes
    // "t-w-3" again.
    Value st = fill(req.plan, "", req.plan, id);
    std::lock_guard<std::mutex> lock(backend_->mu);
    backend_->objects[id] = st;
    resp.state = st;
  }

  void remove(Context&, const DeleteRequest& req, StateResponse& resp) override {
    if (!ready(resp.diags)) return;
    const std::string id = text(req.state.attr("id"));
    // Recorded with its ID, for example "delete:w-3", and before the failure below, so a refused
    // delete is visible as well.
    backend_->record("delete:" + id);
    // The object stays in the backend when the delete fails, and the error is the only result.
    if (id == "stuck") {
      resp.diags.addError("Error deleting widget", "Could not delete widget stuck, unexpected error: busy");
      return;
    }
    std::lock_guard<std::mutex> lock(backend_->mu);
    // Erasing an ID that is not stored does nothing, so deleting twice is no error.
    backend_->objects.erase(id);
  }

  bool supportsImport() const override { return true; }
  // Sets the ID alone and leaves the other attributes to a later read. The backend is not asked,
  // so an ID that does not exist is noticed only by that read. For "untouched" the state stays as
  // it was passed in.
  void importState(Context&, const ImportRequest& req, StateResponse& resp) override {
    if (req.id == "untouched") return;
    resp.state = resp.state.withAttr("id", str(req.id));
  }
};

// ---------------------------------------------------------------- test_plain

class Plain final : public WithBackend<Resource> {
 public:
  // A resource with no validators, modifiers or stored objects. Its methods do not ask for the
  // backend, so they also work without a configured provider.
  std::string typeSuffix() const override { return "_plain"; }
  Schema schema() const override {
    Schema s;
    // The only schema here that sets a version, which makes this the resource for states written
    // under another one.
    s.version = 2;
    s.block.attributes = {attr::string("id", Mode::Computed), attr::string("value", Mode::Optional),
                          attr::int64("count", Mode::Optional)};
    return s;
  }
  void create(Context&, const CreateRequest& req, StateResponse& resp) override {
    // The ID is fixed, so every object created this way is p-1.
    resp.state = fill(req.plan, "", req.plan, "p-1");
  }
  // Returns the state it was given, so a read never shows drift.
  void read(Context&, const ReadRequest& req, StateResponse& resp) override { resp.state = req.state; }
  void update(Context&, const UpdateRequest& req, StateResponse& resp) override { resp.state = req.plan; }
  void remove(Context&, const DeleteRequest&, StateResponse&) override {}
};

// ---------------------------------------------------------------- test_combo

class Combo final : public WithBackend<Resource> {
 public:
  std::string typeSuffix() const override { return "_combo"; }
  Schema schema() const override {
    Schema s;
    // The two names are siblings within one environment element, so each element needs a target or
    // custom_ids of its own. Both attributes carry the same rule.
    const std::vector<std::string> either = {"target", "custom_ids"};
    // Attributes that restrict each other. Setting a together with b is refused, and c needs a, so
    // c rules out b as well. Exactly one of x and y must be set: none and both are errors. The
    // secret has three rules at once: "abcdefgh" meets them all, while "abc" breaks the pattern
    // and the list of values but not the length limit. It is marked sensitive, so its messages are
    // of interest too.
    s.block.attributes = {
        attr::string("a", Mode::Optional).validate(validate::conflictsWith({"b"})),
        attr::string("b", Mode::Optional),
        attr::string("c", Mode::Optional).validate(validate::alsoRequires({"a"})),
        attr::string("x", Mode::Optional).validate(validate::exactlyOneOf({"x", "y"})),
        attr::string("y", Mode::Optional),
        attr::string("old", Mode::Optional).deprecated("Use b instead."),
        attr::string("secret", Mode::Optional)
            .sensitive()
            .validate(validate::regexMatches("^[a-z]{8}$", "must be eight letters"))
            .validate(validate::lengthAtMost(8))
            .validate(validate::oneOf({"abcdefgh"})),
        attr::string("id", Mode::Computed),
        attr::setNested(
            "environment",
            {attr::string("key", Mode::Required),
             attr::set("target", Type::string(), Mode::OptionalComputed)
                 .validate(validate::sizeAtLeast(1))
                 .validate(validate::atLeastOneOf(either)),
             attr::set("custom_ids", Type::string(), Mode::OptionalComputed)
                 .validate(validate::sizeAtLeast(1))
                 .validate(validate::atLeastOneOf(either))},
            Mode::Optional),
    };
    return s;
  }
  void create(Context&, const CreateRequest& req, StateResponse& resp) override {
    // Under a fixed ID as in the plain resource. Unset target and custom_ids are computed, and an
    // unknown set becomes null.
    resp.state = fill(req.plan, "", req.plan, "c-1");
  }
  void read(Context&, const ReadRequest& req, StateResponse& resp) override { resp.state = req.state; }
  void update(Context&, const UpdateRequest& req, StateResponse& resp) override { resp.state = req.plan; }
  void remove(Context&, const DeleteRequest&, StateResponse&) override {}
};

// ---------------------------------------------------------------- test_lookup

class Lookup final : public WithBackend<DataSource> {
 public:
  std::string typeSuffix() const override { return "_lookup"; }
  Schema schema() const override {
    Schema s;
    s.block.attributes = {attr::string("name", Mode::Required), attr::string("result", Mode::Computed)};
    return s;
  }
  // The result is worked out from the configured name alone: "a" gives "v-a". The name "half"
  // leaves it unknown, although a finished read should have no unknowns.
  void read(Context&, const DataReadRequest& req, StateResponse& resp) override {
    const std::string name = text(req.config.attr("name"));
    if (name == "half") {
      resp.state = req.config.withAttr("result", Value::unknown(Type::string()));
      return;
    }
    resp.state = req.config.withAttr("result", str("v-" + name));
  }
};

// ---------------------------------------------------------------- provider

class TestProvider final : public Provider {
 public:
  explicit TestProvider(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  std::string typeName() const override { return "test"; }
  std::string version() const override { return "0.0.1"; }
  Schema schema() const override {
    Schema s;
    s.block.attributes = {attr::string("endpoint", Mode::Optional)};
    return s;
  }
  // Each factory makes a fresh object that has no backend yet. The shared one arrives later
  // through that object's configure.
  std::vector<ResourceFactory> resources() const override {
    return {[] { return std::make_unique<Widget>(); }, [] { return std::make_unique<Plain>(); },
            [] { return std::make_unique<Combo>(); }};
  }
  std::vector<DataSourceFactory> dataSources() const override {
    return {[] { return std::make_unique<Lookup>(); }};
  }
  // endpoint "none" hands nothing on; "wrong" hands on data of another kind.
  ProviderData configure(Context&, const Value& config, Diagnostics&) override {
    // An endpoint that is null, unknown or left out reads as "" and takes the normal way, handing
    // on the backend.
    const std::string endpoint = text(config.attr("endpoint"));
    if (endpoint == "none") return {};
    // An int in place of the backend pointer makes WithBackend report the wrong type.
    if (endpoint == "wrong") return ProviderData(42);
    return ProviderData(backend_);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace

// The caller can keep its own pointer to the same backend and look at stored objects and recorded
// calls while the provider runs.
std::unique_ptr<Provider> newTestProvider(std::shared_ptr<Backend> backend) {
  return std::make_unique<TestProvider>(std::move(backend));
}

}  // namespace testprov
