// An integration configuration's access to single projects of a team.
#pragma once

#include <string>

#include "client/client.h"

namespace client {

struct IntegrationProjectAccess {
  bool Allowed = false;
  std::string TeamID;  // the team used
};

}  // namespace client
