// The korvex_endpoint_verification data source: the team's code that an
// endpoint returns in its x-korvex-verify header to prove it belongs to the
// team (log drains).
#include "client/integrations/webhook.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// ID and VerificationCode hold the same string, since the answer is just the code with no separate
// identifier.
struct EndpointVerification {
  host::String ID;
  host::String TeamID;
  host::String VerificationCode;
};

// Only the team can be configured; the other two attributes are computed and filled in by read.
const host::Schema& endpointVerificationSchema() {
  static const host::Schema s = schemaOf(
      "Provides the verification code that an endpoint returns in its x-korvex-verify header to prove that it "
      "belongs to the team.",
      {
        attr::string("id", Mode::Computed).describe("The verification code.").bind(&EndpointVerification::ID),
        attrs::dataSourceTeamID("The team whose code is read. Defaults to the provider's team.")
            .bind(&EndpointVerification::TeamID),
        attr::string("verification_code", Mode::Computed)
            .describe("The verification code.")
            .bind(&EndpointVerification::VerificationCode),
      });
  return s;
}

class EndpointVerificationDataSource : public ModelDataSource<EndpointVerification> {
 public:
  EndpointVerificationDataSource() : ModelDataSource("_endpoint_verification", endpointVerificationSchema) {}

  void read(host::Context& ctx, EndpointVerification& config, host::StateResponse& resp) override {
    auto code = client::GetEndpointVerificationCode(client(), ctx, config.TeamID.get());
    // A not-found answer is reported as an error rather than clearing the state.
    setStateFrom(ctx, resp, code, OnNotFound::Report,
                 {"Failed to get verification code", "Failed to get verification code", ""},
                 [&](const std::string& answer) {
                   // The team is copied from the configuration because the answer is a bare string
                   // that names none. Designated initializers must follow the order in which the
                   // struct declares its fields.
                   return EndpointVerification{.ID = answer, .TeamID = config.TeamID, .VerificationCode = answer};
                 });
  }
};

}  // namespace

// The class sits in an unnamed namespace, so other source files can create it only through this
// factory.
std::unique_ptr<host::DataSource> newEndpointVerificationDataSource() {
  return std::make_unique<EndpointVerificationDataSource>();
}

}  // namespace korvex
