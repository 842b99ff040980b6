// korvex_log_drain: a team's logs forwarded to an endpoint, as a resource
// (created and deleted, never changed) and as a data source (without the
// signing secret).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/integrations/log_drain.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct LogDrain {
  host::String ID;
  host::String TeamID;
  host::String DeliveryFormat;
  host::Tri<std::vector<std::string>> Environments;
  host::Tri<std::map<std::string, std::string>> Headers;
  host::Tri<std::vector<std::string>> ProjectIDs;
  host::Float64 SamplingRate;
  host::String Secret;  // the resource only
  host::String SecretWO;  // the resource only; write-only: known in Create only
  host::Int64 SecretWOVersion;  // the resource only
  host::Tri<std::vector<std::string>> Sources;
  host::String Endpoint;
};

// The create body of a planned drain: null sets and maps give none, a known
// sampling rate is sent as it is (0 included), an unknown secret is left to
// the platform.
client::CreateLogDrainRequest toCreateLogDrainRequest(const LogDrain& plan);

// The state of an answered drain. `secret` is kept when known, else the
// answer's secret is taken. `like` (the plan or prior state, when there is
// one) decides how an empty answered header map or project list is written:
// null where it holds null, so that "none" stays as configured. A drain
// whose secret is written through secret_wo (known in the plan, or a null
// secret in the prior state) keeps `secret` null.
LogDrain convertResponseToLogDrain(const client::LogDrain& r, const host::String& secret,
                                   const LogDrain* like = nullptr);

}  // namespace korvex
