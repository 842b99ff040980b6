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

# A secret that never reaches the state: write-only (Terraform 1.11 or
# later). Raise value_wo_version to send a changed value.
variable "api_secret" {
  type      = string
  ephemeral = true
}

resource "korvex_project_environment_variable" "secret" {
  project_id       = korvex_project.example.id
  key              = "API_SECRET"
  value_wo         = var.api_secret
  value_wo_version = 1
  target           = ["production"]
  sensitive        = true
}
