// What the single project variable and the shared variable have alike: the
// value / value_wo pair, the variable type from the sensitive flag, and the
// team policy that forces every variable to be sensitive.
#pragma once

#include <string>

#include "client/client.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"
#include "korvex/common.h"

namespace korvex {

inline constexpr const char* kValueWODescription =
    "The value of the environment variable, write-only: sent to the platform but never stored in the plan or the "
    "state (Terraform 1.11 or later). Exactly one of value and value_wo is set. A changed value_wo alone is not "
    "seen by a plan: change value_wo_version to send it.";
inline constexpr const char* kValueWOVersionDescription =
    "Any number; a new number sends the current value_wo to the platform (the variable is updated in place).";

// "sensitive" when the flag is true, "encrypted" otherwise (false, null or unknown).
std::string environmentVariableType(const host::Bool& sensitive);

// A variable whose value is written through value_wo keeps `value` null in
// the state (its prior `value` is null), whatever the platform returns.
template <class M>
void keepWriteOnly(M& result, const M& from, bool writeOnly) {
  result.ValueWOVersion = from.ValueWOVersion;
  if (writeOnly) result.Value = host::String();
}

inline constexpr const char* kSensitivePolicyDetail =
    "This team has a policy that forces all environment variables to be sensitive. Please remove the `sensitive` "
    "field or set the `sensitive` field to `true` in your configuration.";

// Variables planned with `sensitive = false` (at the paths `at`) in a team
// whose policy makes every variable sensitive are refused, each under
// `invalidSummary` with `policyDetail`; a failure to read the configured team
// is reported in the words `onError`. The provider's team needs no call.
void checkSensitivePolicy(host::Context& ctx, client::Client& c, const std::string& teamID, const OpWords& onError,
                          const std::string& invalidSummary, const std::string& policyDetail,
                          const std::vector<host::Path>& at, host::Diagnostics& diags);

}  // namespace korvex
