#include "client/webhook.h"

namespace client {

const Record<CreateWebhookRequest>& RecordOf<CreateWebhookRequest>::get() {
  static const auto r = Record<CreateWebhookRequest>()
                            .field("teamId", &CreateWebhookRequest::TeamID, kNotSent)
                            .field("events", &CreateWebhookRequest::Events)
                            .field("url", &CreateWebhookRequest::URL)
                            .field("projectIds", &CreateWebhookRequest::ProjectIDs, kOmitEmpty);
  return r;
}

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

}  // namespace client
