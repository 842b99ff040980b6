# An access group ID (ag_...) is in the address of the group's page under Team Settings > Access Groups.
# By access group ID, in the provider's team:
terraform import korvex_access_group.example ag_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/access_group_id):
terraform import korvex_access_group.example team_xxxxxxxxxxxxxxxxxxxxxxxx/ag_xxxxxxxxxxxxxxxxxxxxxxxx
