// The korvex_log_drain data source: an existing drain, without its secret.
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/integrations/log_drain.h"

namespace korvex {

namespace {

// Each attribute is bound to the LogDrain field it fills, and the static builds the schema on the
// first call, so later calls return a reference to the same object. The secret fields have no
// attribute here. The endpoint is Required, not Computed, because read checks it against the
// platform's answer.
const host::Schema& logDrainDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing Log Drain (without its secret).", {
      attr::string("id", Mode::Required).describe("The ID of the log drain.").bind(&LogDrain::ID),
      attrs::dataSourceTeamID("The team of the log drain. Defaults to the provider's team.")
          .bind(&LogDrain::TeamID),
      attr::string("delivery_format", Mode::Computed)
          .describe("The format of the delivered log data.")
          .bind(&LogDrain::DeliveryFormat),
      attr::set("environments", host::Type::string(), Mode::Computed)
          .describe("The deployment environments whose logs are sent.")
          .bind(&LogDrain::Environments),
      attr::map("headers", host::Type::string(), Mode::Computed)
          .describe("Extra request headers sent with each delivery.")
          .sensitive()
          .bind(&LogDrain::Headers),
      attr::set("project_ids", host::Type::string(), Mode::Computed)
          .describe("The projects whose logs are sent.")
          .bind(&LogDrain::ProjectIDs),
      attr::float64("sampling_rate", Mode::Computed)
          .describe("The fraction of log lines sent.")
          .bind(&LogDrain::SamplingRate),
      attr::set("sources", host::Type::string(), Mode::Computed)
          .describe("The log sources sent.")
          .bind(&LogDrain::Sources),
      attr::string("endpoint", Mode::Required)
          .describe("The URL that receives the logs.")
          .bind(&LogDrain::Endpoint),
  });
  return s;
}

class LogDrainDataSource : public ModelDataSource<LogDrain> {
 public:
  LogDrainDataSource() : ModelDataSource("_log_drain", logDrainDataSourceSchema) {}

  void read(host::Context& ctx, LogDrain& config, host::StateResponse& resp) override {
    // The lookup uses the ID and the team; the endpoint takes no part in it and is compared later,
    // in the converter.
    auto out = client::GetLogDrain(client(), ctx, config.ID.get(), config.TeamID.get());
    // A drain that is not there is reported: a data source has no "gone".
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading Log Drain", fmt::format("Could not get Log Drain {} {}", config.TeamID.get(), config.ID.get()),
         "read log drain"},
        [&](const client::LogDrain& r) -> client::Result<LogDrain> {
          // No secret and no `like` model go in: a data source has no plan or prior state whose
          // null collections would have to be matched. Whatever ends up in Secret has no attribute
          // in the schema to be written to.
          LogDrain result = convertResponseToLogDrain(r, host::String());
          // The configured endpoint names the drain the configuration expects.
          if (config.Endpoint.isKnown() && config.Endpoint != result.Endpoint) {
            // Returning an error in place of a LogDrain makes the read fail even though the
            // platform answered. The endpoints are compared without any normalising here, so a
            // configured URL that differs from the answer by a trailing slash alone is refused
            // too.
            return client::Error::make(fmt::format("Log Drain {} {} sends to {}, not to the configured endpoint {}",
                                                   config.TeamID.get(), config.ID.get(), result.Endpoint.get(),
                                                   config.Endpoint.get()));
          }
          return result;
        },
        logDrainFields);
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newLogDrainDataSource() { return std::make_unique<LogDrainDataSource>(); }

}  // namespace korvex
