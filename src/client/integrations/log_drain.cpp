/*
 * Creates, reads and deletes log drains, and maps their structs to the JSON keys the platform
 * uses. A create call turns the request into two texts through the same record, one for the log
 * and one for the wire, while reading and deleting put the drain's id in the path. Failures go
 * back to the caller as the client reports them.
 */
#include "client/integrations/log_drain.h"

namespace client {

// The flags steer each key: teamId stays out of the body because the team goes into the URL, and
// optional keys are dropped when empty. A new field that holds credentials needs kSecret here, or
// the create call's log line would show it.
const Record<CreateLogDrainRequest>& RecordOf<CreateLogDrainRequest>::get() {
  static const auto r = Record<CreateLogDrainRequest>()
                            .field("teamId", &CreateLogDrainRequest::TeamID, kNotSent)
                            .field("deliveryFormat", &CreateLogDrainRequest::DeliveryFormat)
                            .field("environments", &CreateLogDrainRequest::Environments)
                            .field("headers", &CreateLogDrainRequest::Headers, kOmitEmpty | kSecret)
                            .field("projectIds", &CreateLogDrainRequest::ProjectIDs, kOmitEmpty)
                            .field("samplingRate", &CreateLogDrainRequest::SamplingRate, kOmitEmpty)
                            .field("secret", &CreateLogDrainRequest::Secret, kOmitEmpty | kSecret)
                            .field("sources", &CreateLogDrainRequest::Sources)
                            .field("url", &CreateLogDrainRequest::URL, kSecret);
  return r;
}

// Built once on first use; the returned reference stays valid because the record is a
// function-local static.
const Record<LogDrain>& RecordOf<LogDrain>::get() {
  static const auto r = Record<LogDrain>()
                            .field("id", &LogDrain::ID)
                            .field("ownerId", &LogDrain::OwnerID)
                            .field("deliveryFormat", &LogDrain::DeliveryFormat)
                            .field("environments", &LogDrain::Environments)
                            .field("headers", &LogDrain::Headers, kSecret)
                            .field("projectIds", &LogDrain::ProjectIDs)
                            .field("samplingRate", &LogDrain::SamplingRate)
                            .field("secret", &LogDrain::Secret, kSecret)
                            .field("sources", &LogDrain::Sources)
                            .field("url", &LogDrain::URL);
  return r;
}

Result<LogDrain> CreateLogDrain(Client& c, runtime::Context& ctx, const CreateLogDrainRequest& req) {
  const std::string url = c.url("/v1/log-drains", {}, req.TeamID);
  // The log takes toLogJSON and the request takes toJSON; swapping them would log the secrets or
  // send an incomplete body.
  ctx.log().info("creating log drain", {{"url", url}, {"payload", toLogJSON(req)}});
  return c.request<LogDrain>(clientRequest{&ctx, "POST", url, toJSON(req), false});
}

Result<LogDrain> GetLogDrain(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = c.url("/v1/log-drains/{}", {id}, teamID);
  ctx.log().info("reading log drain", {{"url", url}});
  return c.request<LogDrain>(clientRequest{&ctx, "GET", url, "", false});
}

// A drain that is already gone gets no special treatment here: whatever error the client returns
// reaches the caller.
Error DeleteLogDrain(Client& c, runtime::Context& ctx, const std::string& id, const std::string& teamID) {
  const std::string url = c.url("/v1/log-drains/{}", {id}, teamID);
  ctx.log().info("deleting log drain", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

}  // namespace client
