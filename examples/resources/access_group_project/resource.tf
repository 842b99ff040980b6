resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_access_group" "example" {
  name = "frontend-developers"
}

resource "korvex_access_group_project" "example" {
  access_group_id = korvex_access_group.example.id
  project_id      = korvex_project.example.id
  role            = "PROJECT_DEVELOPER"
}
