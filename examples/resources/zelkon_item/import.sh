# The store ID (zlk_...) is on the store's page under Storage in the dashboard; the key is the item's key.
# By store ID and key (zelkon_id/key), in the provider's team:
terraform import korvex_zelkon_item.example zlk_xxxxxxxxxxxxxxxxxxxxxxxx/new-checkout

# Or with the team ID first (team_id/zelkon_id/key):
terraform import korvex_zelkon_item.example team_xxxxxxxxxxxxxxxxxxxxxxxx/zlk_xxxxxxxxxxxxxxxxxxxxxxxx/new-checkout
