# The project ID (prj_...) is on the project's Settings page, or the `id` of the korvex_project data source;
# the environment's name is the one shown on the project's Environments page.
# By project ID and environment name (project_id/custom_environment_name), in the provider's team:
terraform import korvex_custom_environment.example prj_xxxxxxxxxxxxxxxxxxxxxxxx/staging

# Or with the team ID first (team_id/project_id/custom_environment_name):
terraform import korvex_custom_environment.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx/staging
