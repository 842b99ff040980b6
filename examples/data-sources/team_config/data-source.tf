data "korvex_team_config" "example" {
  id = "team_xxxxxxxxxxxxxxxxxxxxxxxx"
}
