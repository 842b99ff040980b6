// korvex_attack_challenge_mode: the per-project switch that shows every
// visitor a verification challenge (resource and data source).
#pragma once

#include "client/security/firewall_attack_mode.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct AttackChallengeMode {
  host::String ID;
  host::String ProjectID;
  host::String TeamID;
  host::Bool Enabled;
};

// `id` and `project_id` are the project, `team_id` the team (null when empty).
AttackChallengeMode convertResponseToAttackChallengeMode(const client::AttackChallengeMode& m);

const host::Schema& attackChallengeModeSchema();
const host::Schema& attackChallengeModeDataSourceSchema();

}  // namespace korvex
