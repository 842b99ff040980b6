# The project ID (prj_...) is on the project's Settings page, or the `id` of the korvex_project data source.
# By project ID and domain (project_id/domain), in the provider's team:
terraform import korvex_project_domain.example prj_xxxxxxxxxxxxxxxxxxxxxxxx/www.example.com

# Or with the team ID first (team_id/project_id/domain):
terraform import korvex_project_domain.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx/www.example.com
