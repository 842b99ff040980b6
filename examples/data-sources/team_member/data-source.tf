data "korvex_team_member" "example" {
  team_id = "team_xxxxxxxxxxxxxxxxxxxxxxxx"
  user_id = "usr_xxxxxxxxxxxxxxxxxxxxxxxx"
}
