resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_project_environment_variables" "example" {
  project_id = korvex_project.example.id
  variables = [
    {
      key    = "API_URL"
      value  = "https://api.example.com"
      target = ["production"]
    },
    {
      key       = "API_KEY"
      value     = var.api_key
      target    = ["production", "preview"]
      sensitive = true
    },
  ]
}

variable "api_key" {
  type      = string
  sensitive = true
}
