resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_project_environment_variable" "example" {
  project_id = korvex_project.example.id
  key        = "API_URL"
  value      = "https://api.example.com"
  target     = ["production", "preview"]
  comment    = "Where the site calls its API"
}

# A variable only for the preview deployments of one branch.
resource "korvex_project_environment_variable" "branch" {
  project_id = korvex_project.example.id
  key        = "API_URL"
  value      = "https://staging-api.example.com"
  target     = ["preview"]
  git_branch = "staging"
}
