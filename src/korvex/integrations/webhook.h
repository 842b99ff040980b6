// korvex_webhook: deployment and project events delivered to a URL, signed
// with a secret the platform generates at creation.
#pragma once

#include <string>
#include <vector>

#include "client/integrations/webhook.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct Webhook {
  host::String ID;
  host::String TeamID;
  host::Tri<std::vector<std::string>> Events;
  host::String Endpoint;
  host::Tri<std::vector<std::string>> ProjectIDs;
  host::String Secret;
};

client::CreateWebhookRequest toCreateWebhookRequest(const Webhook& plan);
// `like` (plan or prior state) keeps "no projects" null when the answer
// lists none.
Webhook convertResponseToWebhook(const client::Webhook& r, const Webhook* like = nullptr);

}  // namespace korvex
