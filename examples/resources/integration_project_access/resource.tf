resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_integration_project_access" "example" {
  integration_id = "icfg_xxxxxxxxxxxxxxxxxxxxxxxx"
  project_id     = korvex_project.example.id
}
