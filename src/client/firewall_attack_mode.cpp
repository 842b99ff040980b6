#include "client/firewall_attack_mode.h"

namespace client {

const Record<AttackChallengeMode>& RecordOf<AttackChallengeMode>::get() {
  // TeamID stays out of the body because the update passes it to c.url instead.
  static const auto r = Record<AttackChallengeMode>()
                            .field("projectId", &AttackChallengeMode::ProjectID)
                            .field("teamId", &AttackChallengeMode::TeamID, kNotSent)
                            .field("attackModeEnabled", &AttackChallengeMode::Enabled);
  return r;
}

const Record<AttackChallengeModeResponse>& RecordOf<AttackChallengeModeResponse>::get() {
  static const auto r =
      Record<AttackChallengeModeResponse>().field("attackModeEnabled", &AttackChallengeModeResponse::Enabled);
  return r;
}

}  // namespace client
