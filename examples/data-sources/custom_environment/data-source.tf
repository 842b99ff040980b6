data "korvex_custom_environment" "example" {
  project_id = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
  name       = "staging"
}
