data "korvex_microfrontend_group" "example" {
  id = "mfe_xxxxxxxxxxxxxxxxxxxxxxxx"
}
