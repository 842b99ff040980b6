resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_project_domain" "example" {
  project_id = korvex_project.example.id
  domain     = "www.example.com"
}

# Redirect the apex domain to www.
resource "korvex_project_domain" "apex" {
  project_id           = korvex_project.example.id
  domain               = "example.com"
  redirect             = korvex_project_domain.example.domain
  redirect_status_code = 308
}
