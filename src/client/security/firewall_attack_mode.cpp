/*
 * Reads and sets a project's attack challenge switch. Reading goes through GetProject and picks
 * the switch out of the project's security settings, while setting posts to a separate endpoint.
 * Both return the caller's own project and team IDs along with the switch.
 */
#include "client/security/firewall_attack_mode.h"

#include "client/projects/project.h"

namespace client {

// The team ID is kept out of the body and goes into the URL instead. The switch has no kOmitEmpty,
// so turning it off sends "attackModeEnabled":false rather than leaving the key out.
const Record<AttackChallengeMode>& RecordOf<AttackChallengeMode>::get() {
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

Result<AttackChallengeMode> GetAttackChallengeMode(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                   const std::string& teamID) {
  auto project = GetProject(c, ctx, projectID, teamID);
  if (!project.ok()) return project.error();
  AttackChallengeMode out;
  out.ProjectID = projectID;
  out.TeamID = teamID;
  // Security is tested first because it may be absent, which counts as off.
  out.Enabled = project->Security && project->Security->AttackModeEnabled;
  return out;
}

Result<AttackChallengeMode> UpdateAttackChallengeMode(Client& c, runtime::Context& ctx,
                                                      const AttackChallengeMode& mode) {
  const std::string url = c.url("/security/attack-mode", {}, mode.TeamID);
  auto out = c.request<AttackChallengeModeResponse>(clientRequest{&ctx, "POST", url, toJSON(mode), false});
  if (!out.ok()) return out.error();
  // Starts from the request to keep its IDs, then takes the switch from the answer, so the result
  // shows what the platform reported rather than what was asked.
  AttackChallengeMode result = mode;
  result.Enabled = out->Enabled;
  return result;
}

}  // namespace client
