# A record ID (rec_...) is listed with the domain's records on its DNS page in the dashboard, and by the
# API's GET /v4/domains/<domain>/records.
# By record ID, in the provider's team:
terraform import korvex_dns_record.a rec_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/record_id):
terraform import korvex_dns_record.a team_xxxxxxxxxxxxxxxxxxxxxxxx/rec_xxxxxxxxxxxxxxxxxxxxxxxx
