// The client's errors are the runtime's.
#pragma once

#include "runtime/result.h"

namespace client {

using runtime::APIError;
using runtime::Error;
using runtime::Result;

}  // namespace client
