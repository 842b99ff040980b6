# A store ID (zlk_...) is on the store's page under Storage in the dashboard.
# By Zelkon store ID, in the provider's team:
terraform import korvex_zelkon.example zlk_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/zelkon_id):
terraform import korvex_zelkon.example team_xxxxxxxxxxxxxxxxxxxxxxxx/zlk_xxxxxxxxxxxxxxxxxxxxxxxx
