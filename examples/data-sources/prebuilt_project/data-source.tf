# The output of a local build (app/.korvex/output, written by `korvex build`),
# deployed without building again.
data "korvex_prebuilt_project" "example" {
  path = "${path.module}/app"
}

resource "korvex_deployment" "example" {
  project_id  = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
  files       = data.korvex_prebuilt_project.example.output
  path_prefix = data.korvex_prebuilt_project.example.path
}
