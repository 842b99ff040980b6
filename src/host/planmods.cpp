// Stock plan modifiers: keep the prior value while unknown, and the
// replace-on-change family.
#include <utility>

#include "host/schema.h"

namespace host {

namespace {

// Settles an attribute's planned value against its prior one, either by keeping the prior value in
// place of an unknown plan or by asking for the resource to be replaced. The keeping modifiers
// overwrite the response's plan; the replacing ones leave the plan alone and set a flag, with
// changed() as their common gate. No modifier alters itself while running, so the factories at the
// end share one static object where nothing varies and build a new one where the caller supplies a
// function.
class UseStateForUnknown final : public PlanModifier {
 public:
  Effect effect() const override { return Effect::KeepsPriorValue; }
  explicit UseStateForUnknown(bool skipNullPrior) : skipNullPrior_(skipNullPrior) {}

  std::string description() const override {
    return skipNullPrior_ ? "Once set to a non-null value, the value of this attribute in state will not change."
                          : "Once set, the value of this attribute in state will not change.";
  }

  void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override {
    // Nothing to keep on create, nor inside a nested object this plan adds.
    if (req.stateRoot.isNull() || req.newObject) return;
    // A known plan is already settled; an unknown config means the value is
    // genuinely about to change.
    if (!req.plan.isUnknown() || req.config.isUnknown()) return;
    // With a null prior and an unknown plan, the flag decides the outcome: set, the plan stays
    // unknown and the provider may still fill in a value; clear, the next line plans null.
    if (skipNullPrior_ && req.state.isNull()) return;
    resp.plan = req.state;
  }

 private:
  bool skipNullPrior_;
};

class UseStateForUnknownIf final : public PlanModifier {
 public:
  Effect effect() const override { return Effect::KeepsPriorValue; }
  UseStateForUnknownIf(planmod::KeepIfFunc f, std::string description)
      : f_(std::move(f)), description_(std::move(description)) {}
  std::string description() const override { return description_; }
  void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override {
    if (req.stateRoot.isNull() || req.newObject) return;
    if (!req.plan.isUnknown() || req.config.isUnknown()) return;
    // The predicate runs last, so it can count on an existing prior object, an unknown plan and a
    // config that is not unknown. When it returns false the plan stays unknown.
    if (f_(req)) resp.plan = req.state;
  }

 private:
  planmod::KeepIfFunc f_;
  std::string description_;
};

// Shared test of the replace-on-change modifiers: false on create, destroy
// and when the planned value equals the prior one.
bool changed(const PlanModifierRequest& req) {
  if (req.stateRoot.isNull()) return false;
  if (req.planRoot.isNull()) return false;
  return !req.plan.equals(req.state);
}

class RequiresReplace final : public PlanModifier {
 public:
  Effect effect() const override { return Effect::Replaces; }
  std::string description() const override {
    return "If the value of this attribute changes, Terraform will destroy and recreate the resource.";
  }
  void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override {
    if (changed(req)) resp.requiresReplace = true;
  }
};

class RequiresReplaceIfConfigured final : public PlanModifier {
 public:
  Effect effect() const override { return Effect::Replaces; }
  std::string description() const override {
    return "If the value of this attribute is configured and changes, Terraform will destroy and recreate the "
           "resource.";
  }
  void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override {
    // A null config means the author left the attribute out, so a computed value moving from "a"
    // to "b" does not force replacement here, while requiresReplace() would.
    if (req.config.isNull()) return;
    if (changed(req)) resp.requiresReplace = true;
  }
};

class RequiresReplaceIf final : public PlanModifier {
 public:
  Effect effect() const override { return Effect::Replaces; }
  RequiresReplaceIf(planmod::ReplaceIfFunc f, std::string description)
      : f_(std::move(f)), description_(std::move(description)) {}
  std::string description() const override { return description_; }
  void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override {
    // Testing changed() first means the function is not called on create, on destroy or for an
    // equal value. An empty function asks for no replacement.
    if (!changed(req) || !f_) return;
    resp.requiresReplace = f_(req, resp.diags);
  }

 private:
  planmod::ReplaceIfFunc f_;
  std::string description_;
};

}  // namespace

namespace planmod {

PlanModifierRef useStateForUnknown() {
  // The object holds just a const-used flag, so every schema can share it. Initialising a
  // function-local static is thread-safe in C++.
  static const PlanModifierRef m = std::make_shared<UseStateForUnknown>(false);
  return m;
}

PlanModifierRef useStateForUnknownIf(KeepIfFunc f, std::string description) {
  // Each call needs its own object because the function and description belong to that one
  // declaration.
  return std::make_shared<UseStateForUnknownIf>(std::move(f), std::move(description));
}

PlanModifierRef useNonNullStateForUnknown() {
  // This static is separate from the one in useStateForUnknown(), since the two objects differ in
  // their null-prior flag.
  static const PlanModifierRef m = std::make_shared<UseStateForUnknown>(true);
  return m;
}

PlanModifierRef requiresReplace() {
  static const PlanModifierRef m = std::make_shared<RequiresReplace>();
  return m;
}

PlanModifierRef requiresReplaceIfConfigured() {
  static const PlanModifierRef m = std::make_shared<RequiresReplaceIfConfigured>();
  return m;
}

PlanModifierRef requiresReplaceIf(ReplaceIfFunc f, std::string description) {
  return std::make_shared<RequiresReplaceIf>(std::move(f), std::move(description));
}

}  // namespace planmod

}  // namespace host
