data "korvex_project_directory" "site" {
  path = "${path.module}/site"
}

resource "korvex_deployment" "example" {
  project_id  = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
  files       = data.korvex_project_directory.site.files
  path_prefix = data.korvex_project_directory.site.path
}
