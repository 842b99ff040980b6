/*
 * Creates, reads and deletes webhooks and fetches a team's endpoint verification code. Static
 * records translate between the structs and JSON, and the client builds the URL, sends the request
 * and decodes the answer. The verification answer is wrapped in a private type, so callers see
 * only the code itself.
 */
#include "client/integrations/webhook.h"

namespace client {

// TeamID is marked kNotSent because it travels in the URL, and an empty project list is left out
// of the body instead of being sent as an empty array.
const Record<CreateWebhookRequest>& RecordOf<CreateWebhookRequest>::get() {
  static const auto r = Record<CreateWebhookRequest>()
                            .field("teamId", &CreateWebhookRequest::TeamID, kNotSent)
                            .field("events", &CreateWebhookRequest::Events)
                            .field("url", &CreateWebhookRequest::URL, kSecret)
                            .field("projectIds", &CreateWebhookRequest::ProjectIDs, kOmitEmpty);
  return r;
}

// The signing secret carries kSecret so that a logged webhook does not show it.
const Record<Webhook>& RecordOf<Webhook>::get() {
  static const auto r = Record<Webhook>()
                            .field("events", &Webhook::Events)
                            .field("id", &Webhook::ID)
                            .field("url", &Webhook::URL)
                            .field("ownerId", &Webhook::OwnerID)
                            .field("projectIds", &Webhook::ProjectIDs)
                            .field("secret", &Webhook::Secret, kSecret);
  return r;
}

namespace {

// Exists only so that request<> has a type to decode the one-key answer into.
struct EndpointVerificationResponse {
  std::string VerificationCode;
};

}  // namespace

// Placed before GetEndpointVerificationCode because a specialisation must be declared before the
// use that would otherwise instantiate the primary template.
template <>
struct RecordOf<EndpointVerificationResponse> {
  static const Record<EndpointVerificationResponse>& get() {
    static const auto r =
        Record<EndpointVerificationResponse>().field("verificationCode", &EndpointVerificationResponse::VerificationCode);
    return r;
  }
};

Result<Webhook> CreateWebhook(Client& c, runtime::Context& ctx, const CreateWebhookRequest& req) {
  const std::string url = c.url("/v1/webhooks", {}, req.TeamID);
  // The endpoint may carry its own credentials: the logged payload leaves it out.
  ctx.log().info("creating webhook", {{"url", url}, {"payload", toLogJSON(req)}});
  return c.request<Webhook>(clientRequest{&ctx, "POST", url, toJSON(req), false});
}

Result<Webhook> GetWebhook(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = c.url("/v1/webhooks/{}", {id}, teamID);
  ctx.log().info("getting webhook", {{"url", url}});
  return c.request<Webhook>(clientRequest{&ctx, "GET", url, "", false});
}

// An error from the client, a missing webhook included, is returned as it is.
Error DeleteWebhook(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = c.url("/v1/webhooks/{}", {id}, teamID);
  ctx.log().info("deleting webhook", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

Result<std::string> GetEndpointVerificationCode(Client& c, runtime::Context& ctx, const std::string& teamID) {
  const std::string url = c.url("/v1/verify-endpoint", {}, teamID);
  auto out = c.request<EndpointVerificationResponse>(clientRequest{&ctx, "GET", url, "", false});
  // The error must be returned first, as the code can be read only from a successful result.
  if (!out.ok()) return out.error();
  return out->VerificationCode;
}

}  // namespace client
