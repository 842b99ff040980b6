# With the team ID and the bypass rule ID (team_id/bypass_rule_id):
terraform import korvex_firewall_bypass.example team_xxxxxxxxxxxxxxxxxxxxxxxx/bypass_xxxxxxxxxxxxxxxxxxxxxxxx
