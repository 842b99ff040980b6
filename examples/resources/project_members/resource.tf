resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_project_members" "example" {
  project_id = korvex_project.example.id
  members = [
    { email = "ada@example.com", role = "PROJECT_DEVELOPER" },
    { username = "grace", role = "PROJECT_VIEWER" },
  ]
}
