# By project ID, in the provider's team:
terraform import korvex_project.example prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/project_id):
terraform import korvex_project.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
