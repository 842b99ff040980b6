# A log drain ID (ld_...) is on the drain's page under Team Settings > Log Drains.
# By log drain ID, in the provider's team:
terraform import korvex_log_drain.example ld_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/log_drain_id):
terraform import korvex_log_drain.example team_xxxxxxxxxxxxxxxxxxxxxxxx/ld_xxxxxxxxxxxxxxxxxxxxxxxx
