data "korvex_alias" "example" {
  alias = "example-project.example.com"
}

output "aliased_deployment" {
  value = data.korvex_alias.example.deployment_id
}
