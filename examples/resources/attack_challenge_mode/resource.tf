resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_attack_challenge_mode" "example" {
  project_id = korvex_project.example.id
  enabled    = true
}
