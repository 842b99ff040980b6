/*
 * Defines how a log drain and the request that creates it map to JSON keys. Each record is built
 * on first use and then shared, and its flags decide which fields are sent, dropped when empty or
 * kept out of logs.
 */
#include "client/log_drain.h"

namespace client {

// Keys without kOmitEmpty, such as environments and sources, are written even when their lists are
// empty. The team is not part of the body.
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
                            .field("url", &CreateLogDrainRequest::URL);
  return r;
}

// Here the flags only mark headers and secret as sensitive; a field added with similar content
// needs the same mark.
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

}  // namespace client
