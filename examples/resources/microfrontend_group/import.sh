# A microfrontend group ID (mfe_...) is on the group's page under Team Settings > Microfrontends.
# By microfrontend group ID, in the provider's team:
terraform import korvex_microfrontend_group.example mfe_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/microfrontend_id):
terraform import korvex_microfrontend_group.example team_xxxxxxxxxxxxxxxxxxxxxxxx/mfe_xxxxxxxxxxxxxxxxxxxxxxxx
