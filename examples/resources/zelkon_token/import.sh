# By store ID and token ID (zelkon_id/token), in the provider's team:
terraform import korvex_zelkon_token.example zlk_xxxxxxxxxxxxxxxxxxxxxxxx/tok_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/zelkon_id/token):
terraform import korvex_zelkon_token.example team_xxxxxxxxxxxxxxxxxxxxxxxx/zlk_xxxxxxxxxxxxxxxxxxxxxxxx/tok_xxxxxxxxxxxxxxxxxxxxxxxx
