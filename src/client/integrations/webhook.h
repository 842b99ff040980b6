// Webhooks: POST deliveries of deployment and project events to a URL, signed
// with a secret the platform generates at creation (and never answers again);
// and the team's endpoint verification code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

struct CreateWebhookRequest {
  std::string TeamID;  // not sent
  std::vector<std::string> Events;
  std::string URL;  // may carry the receiver's credentials: never logged
  std::vector<std::string> ProjectIDs;
};

struct Webhook {
  std::optional<std::vector<std::string>> Events;
  std::string ID;
  std::string URL;
  std::string OwnerID;
  std::optional<std::vector<std::string>> ProjectIDs;
  std::string Secret;
};

template <> struct RecordOf<CreateWebhookRequest> { static const Record<CreateWebhookRequest>& get(); };
template <> struct RecordOf<Webhook> { static const Record<Webhook>& get(); };

Result<Webhook> CreateWebhook(Client& c, runtime::Context& ctx, const CreateWebhookRequest& req);
Result<Webhook> GetWebhook(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID);
Error DeleteWebhook(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID);
// GET "/v1/verify-endpoint": the text of the answer's "verificationCode".
Result<std::string> GetEndpointVerificationCode(Client& c, runtime::Context& ctx, const std::string& teamID);

}  // namespace client
