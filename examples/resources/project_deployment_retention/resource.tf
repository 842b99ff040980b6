resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_project_deployment_retention" "example" {
  project_id            = korvex_project.example.id
  expiration_preview    = "3m"
  expiration_production = "1y"
  expiration_canceled   = "1m"
  expiration_errored    = "2m"
}
