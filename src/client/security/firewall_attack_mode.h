// Attack challenge mode: a per-project switch that shows every visitor a
// verification challenge. Set by its own endpoint, read from the project.
#pragma once

#include <string>

#include "client/client.h"

namespace client {

struct AttackChallengeMode {
  std::string ProjectID;
  std::string TeamID;  // the effective team, not part of the JSON
  bool Enabled = false;
};

struct AttackChallengeModeResponse {
  bool Enabled = false;
};

template <> struct RecordOf<AttackChallengeMode> { static const Record<AttackChallengeMode>& get(); };
template <> struct RecordOf<AttackChallengeModeResponse> {
  static const Record<AttackChallengeModeResponse>& get();
};

// The switch as the project record carries it ("security"; off when absent).
// ProjectID and TeamID are the given ones.
Result<AttackChallengeMode> GetAttackChallengeMode(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                   const std::string& teamID);
// Sets the switch; answers the switch now in force with the given IDs.
Result<AttackChallengeMode> UpdateAttackChallengeMode(Client& c, runtime::Context& ctx,
                                                      const AttackChallengeMode& mode);

}  // namespace client
