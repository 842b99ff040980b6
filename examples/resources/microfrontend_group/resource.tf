resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_microfrontend_group" "example" {
  name = "storefront"
  default_app = {
    project_id = korvex_project.example.id
  }
}
