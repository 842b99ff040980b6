# The team ID comes first (team_id/user_id). A user's ID (user_...) is shown in that user's Account Settings.
terraform import korvex_team_member.example team_xxxxxxxxxxxxxxxxxxxxxxxx/user_xxxxxxxxxxxxxxxxxxxxxxxx
