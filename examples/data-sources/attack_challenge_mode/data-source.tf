data "korvex_attack_challenge_mode" "example" {
  project_id = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
}
