# By project ID, in the provider's team:
terraform import korvex_attack_challenge_mode.example prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/project_id):
terraform import korvex_attack_challenge_mode.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
