# The store ID (zlk_...) is on the store's page under Storage in the dashboard. The last part is the token's
# value itself (zk_...), as the store's Tokens page shows it when the token is made: the platform finds a
# token by its value.
# By store ID and token value (zelkon_id/token), in the provider's team:
terraform import korvex_zelkon_token.example zlk_xxxxxxxxxxxxxxxxxxxxxxxx/zk_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/zelkon_id/token):
terraform import korvex_zelkon_token.example team_xxxxxxxxxxxxxxxxxxxxxxxx/zlk_xxxxxxxxxxxxxxxxxxxxxxxx/zk_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
