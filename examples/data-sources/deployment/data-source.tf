# By deployment ID or by one of its URLs.
data "korvex_deployment" "example" {
  id = "example-project-abc123.korvex.app"
}

output "deployment_url" {
  value = data.korvex_deployment.example.url
}
