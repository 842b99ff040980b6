# The group ID (mfe_...) is on the group's page under Team Settings > Microfrontends; the project ID
# (prj_...) on the project's Settings page, or the `id` of the korvex_project data source.
# By group ID and project ID (microfrontend_id/project_id), in the provider's team:
terraform import korvex_microfrontend_group_membership.checkout mfe_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/microfrontend_id/project_id):
terraform import korvex_microfrontend_group_membership.checkout team_xxxxxxxxxxxxxxxxxxxxxxxx/mfe_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx
