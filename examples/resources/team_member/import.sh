# With the team ID and the user ID (team_id/user_id):
terraform import korvex_team_member.example team_xxxxxxxxxxxxxxxxxxxxxxxx/usr_xxxxxxxxxxxxxxxxxxxxxxxx
