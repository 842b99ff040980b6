resource "korvex_project" "example" {
  name = "example-project"
}

data "korvex_project_directory" "site" {
  path = "${path.module}/site"
}

resource "korvex_deployment" "example" {
  project_id  = korvex_project.example.id
  files       = data.korvex_project_directory.site.files
  path_prefix = data.korvex_project_directory.site.path
  production  = true

  # A change of the files replaces the deployment: make the new one before
  # the old one goes, so production is never without a deployment.
  lifecycle {
    create_before_destroy = true
  }
}
