# An access group ID (ag_...) is in the address of the group's page under Team Settings > Access Groups;
# a project ID (prj_...) is on the project's Settings page, or the `id` of the korvex_project data source.
# By access group ID and project ID (access_group_id/project_id), in the provider's team:
terraform import korvex_access_group_project.example ag_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/access_group_id/project_id):
terraform import korvex_access_group_project.example team_xxxxxxxxxxxxxxxxxxxxxxxx/ag_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
