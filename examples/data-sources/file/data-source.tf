data "korvex_file" "example" {
  path = "${path.module}/index.html"
}

resource "korvex_deployment" "example" {
  project_id = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
  files      = data.korvex_file.example.file
}
