resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_custom_environment" "example" {
  project_id  = korvex_project.example.id
  name        = "staging"
  description = "Deployments of the release branches"

  branch_tracking = {
    pattern = "release/"
    type    = "startsWith"
  }
}
