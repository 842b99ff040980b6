resource "korvex_team_member" "example" {
  team_id = "team_xxxxxxxxxxxxxxxxxxxxxxxx"
  email   = "ada@example.com"
  role    = "MEMBER"
}
