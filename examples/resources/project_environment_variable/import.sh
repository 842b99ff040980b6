# By project ID and variable ID (project_id/env_id), in the provider's team:
terraform import korvex_project_environment_variable.example prj_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/project_id/env_id):
terraform import korvex_project_environment_variable.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx
