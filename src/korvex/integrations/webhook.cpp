/*
 * Creates, reads and deletes webhooks through the client calls and turns their answers into the
 * Webhook model, which the schema ties to the resource's attributes. No update call is made:
 * events, endpoint and project_ids force a replacement, so update just reports an error. The
 * signing secret shapes the flow, because it is answered at creation alone; create stores it, and
 * read copies it from the prior state into the answer before converting. Both pass the plan or
 * prior state to the converter, so that an unset project list stays unset.
 */
#include "korvex/integrations/webhook.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/validators.h"
#include "korvex/integrations/endpoint_verification.h"

namespace korvex {

namespace {

host::LogFields hookFields(const std::string& teamID, const std::string& id) {
  return {{"team_id", teamID}, {"webhook_id", id}};
}

}  // namespace

client::CreateWebhookRequest toCreateWebhookRequest(const Webhook& plan) {
  return {.TeamID = plan.TeamID.get(),
          .Events = plan.Events.get(),
          .URL = plan.Endpoint.get(),
          .ProjectIDs = plan.ProjectIDs.get()};
}

// The team is read from the answer's owner. With project_ids left out of the plan and an empty
// list answered, the result is null; an empty set there would differ from the configuration, and a
// difference in project_ids forces a replacement. Without a `like` there is no model to match the
// answered list to.
Webhook convertResponseToWebhook(const client::Webhook& r, const Webhook* like) {
  return {.ID = r.ID,
          .TeamID = teamIDValue(r.OwnerID),
          .Events = host::fromOptional(r.Events),
          .Endpoint = r.URL,
          .ProjectIDs = answeredCollection(r.ProjectIDs, like ? &like->ProjectIDs : nullptr),
          .Secret = r.Secret};
}

namespace {

// The events set needs at least one value, and each value must be one of the six listed names; a
// new event has to be added here before a configuration may use it.
const host::Schema& webhookSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Webhook resource: POST requests to a URL when chosen deployment or project events happen. A "
      "webhook cannot be changed: any change replaces it, with a new secret.",
      {
        attrs::id("The ID of the webhook.").bind(&Webhook::ID),
        attrs::teamID("The team of the webhook. Defaults to the provider's team.").bind(&Webhook::TeamID),
        attr::set("events", host::Type::string(), Mode::Required)
            .describe("The events that trigger a delivery.")
            .modify(planmod::requiresReplace())
            .validate(validate::sizeAtLeast(1))
            .validate(validate::eachValue({validate::oneOf(
                {"deployment.created", "deployment.error", "deployment.canceled", "deployment.succeeded",
                 "project.created", "project.removed"})}))
            .bind(&Webhook::Events),
        attr::string("endpoint", Mode::Required)
            .describe("The URL that receives the POST requests.")
            .modify(planmod::requiresReplace())
            .validate(validatorHTTPURL())
            .bind(&Webhook::Endpoint),
        attr::set("project_ids", host::Type::string(), Mode::Optional)
            .describe("The projects whose events are sent.")
            .modify(planmod::requiresReplace())
            .bind(&Webhook::ProjectIDs),
        attr::string("secret", Mode::Computed)
            .describe("The secret the platform signs each delivery with (the x-korvex-signature header).")
            .sensitive()
            .modify(planmod::useStateForUnknown())
            .bind(&Webhook::Secret),
      });
  return s;
}

class WebhookResource : public ModelResource<Webhook> {
 public:
  WebhookResource() : ModelResource("_webhook", webhookSchema, false) {}

  void create(host::Context& ctx, Webhook& plan, host::StateResponse& resp) override {
    auto out = client::CreateWebhook(client(), ctx, toCreateWebhookRequest(plan));
    // Not found is reported here, since there is no state yet to remove. The log fields take the
    // team from the plan and the ID from the converted answer, as the ID is not known before the
    // call.
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error creating Webhook", "Could not create Webhook", "created webhook", host::LogLevel::Info, {},
         withVerificationHint},
        [&](const client::Webhook& r) { return convertResponseToWebhook(r, &plan); },
        [&](const Webhook& m) { return hookFields(plan.TeamID.get(), m.ID.get()); });
  }

  void read(host::Context& ctx, Webhook& state, host::StateResponse& resp) override {
    auto out = client::GetWebhook(client(), ctx, state.ID.get(), state.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading Webhook", fmt::format("Could not get Webhook {} {}", state.TeamID.get(), state.ID.get()),
         "read webhook"},
        [&](client::Webhook answer) {
          // The secret is answered only at creation: the state keeps that one.
          answer.Secret = state.Secret.get();
          // The answer is taken by value so that this copy can be changed before it is converted.
          return convertResponseToWebhook(answer, &state);
        },
        [](const Webhook& m) { return hookFields(m.TeamID.get(), m.ID.get()); });
  }

  void update(host::Context&, Webhook&, const Webhook&, host::StateResponse& resp) override {
    resp.diags.addError("Updating a Webhook is not supported", "Updating a Webhook is not supported");
  }

  void remove(host::Context& ctx, const Webhook& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteWebhook(client(), ctx, state.ID.get(), state.TeamID.get());
    // The log fields come from the prior state, as a deletion leaves no new model to read them
    // from.
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Webhook",
                fmt::format("Could not delete Webhook {} {}", state.TeamID.get(), state.ID.get()), "deleted Webhook"},
               hookFields(state.TeamID.get(), state.ID.get()));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newWebhookResource() { return std::make_unique<WebhookResource>(); }

}  // namespace korvex
