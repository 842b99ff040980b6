# With the team ID and the variable ID (team_id/env_id):
terraform import korvex_shared_environment_variable.example team_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx
