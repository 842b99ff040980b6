# The team ID comes first (team_id/rule_id). A bypass rule's ID is made of the rule itself: the project ID
# and the source IP or CIDR range joined by "#" for a rule of the whole project, or the project ID, the
# domain and the source joined by "#" for a rule of one domain.
terraform import korvex_firewall_bypass.project 'team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx#203.0.113.0/24'
terraform import korvex_firewall_bypass.domain 'team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx#www.example.com#203.0.113.7'
