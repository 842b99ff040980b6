resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_shared_environment_variable" "example" {
  key         = "SENTRY_DSN"
  value       = "https://public@sentry.example.com/1"
  target      = ["production", "preview"]
  project_ids = [korvex_project.example.id]
  comment     = "Error reporting for every site of the team"
}
