resource "korvex_team_config" "example" {
  id                                    = "team_xxxxxxxxxxxxxxxxxxxxxxxx"
  name                                  = "Example Team"
  description                           = "The example organisation's sites"
  preview_deployment_suffix             = "preview.example.com"
  hide_ip_addresses                     = true
  sensitive_environment_variable_policy = "on"

  remote_caching = {
    enabled = true
  }
}
