# The store ID (zlk_...) is on the store's page under Storage in the dashboard.
# By store ID, in the provider's team:
terraform import korvex_zelkon_schema.example zlk_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/zelkon_id):
terraform import korvex_zelkon_schema.example team_xxxxxxxxxxxxxxxxxxxxxxxx/zlk_xxxxxxxxxxxxxxxxxxxxxxxx
