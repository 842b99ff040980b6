data "korvex_microfrontend_group_membership" "example" {
  microfrontend_group_id = "mfe_xxxxxxxxxxxxxxxxxxxxxxxx"
  project_id             = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
}
