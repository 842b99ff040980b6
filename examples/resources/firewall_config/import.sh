# A project ID (prj_...) is on the project's Settings page, or the `id` of the korvex_project data source
# (which finds a project by name).
# By project ID, in the provider's team:
terraform import korvex_firewall_config.example prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/project_id):
terraform import korvex_firewall_config.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
