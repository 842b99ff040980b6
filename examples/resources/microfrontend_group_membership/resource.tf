resource "korvex_project" "shell" {
  name = "storefront-shell"
}

resource "korvex_project" "checkout" {
  name = "storefront-checkout"
}

resource "korvex_microfrontend_group" "example" {
  name = "storefront"
  default_app = {
    project_id = korvex_project.shell.id
  }
}

resource "korvex_microfrontend_group_membership" "checkout" {
  microfrontend_group_id = korvex_microfrontend_group.example.id
  project_id             = korvex_project.checkout.id
  default_route          = "/checkout"
}
