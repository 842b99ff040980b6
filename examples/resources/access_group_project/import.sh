# By access group ID and project ID (access_group_id/project_id), in the provider's team:
terraform import korvex_access_group_project.example ag_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/access_group_id/project_id):
terraform import korvex_access_group_project.example team_xxxxxxxxxxxxxxxxxxxxxxxx/ag_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
