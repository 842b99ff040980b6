data "korvex_project_deployment_retention" "example" {
  project_id = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
}
