// The provider's own string validators: framework and function region
// against the platform's live lists, JSON text, and the automation bypass
// secret that needs its flag.
#pragma once

#include "host/schema.h"

namespace korvex {

// The value must be a framework slug of the platform's frameworks list. The
// two lists are fetched at most once per process (a failed fetch is not kept).
host::ValidatorRef validatorFramework();
// The value must be a function region whose capabilities allow deployments.
host::ValidatorRef validatorServerlessFunctionRegion();
// Forgets the lists fetched so far, for tests that serve them anew.
void forgetPublicLists();
// The value must be an absolute http or https URL with a host.
host::ValidatorRef validatorHTTPURL();
// The value must be a JSON document.
host::ValidatorRef validatorJSON();
// The value may only be set when protection_bypass_for_automation is true.
host::ValidatorRef validateAutomationBypassSecretConditional();

}  // namespace korvex
