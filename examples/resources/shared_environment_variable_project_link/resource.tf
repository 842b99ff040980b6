resource "korvex_project" "example" {
  name = "example-project"
}

# A shared variable managed elsewhere, linked to one more project.
data "korvex_shared_environment_variable" "sentry" {
  key    = "SENTRY_DSN"
  target = ["production", "preview"]
}

resource "korvex_shared_environment_variable_project_link" "example" {
  shared_environment_variable_id = data.korvex_shared_environment_variable.sentry.id
  project_id                     = korvex_project.example.id
}
