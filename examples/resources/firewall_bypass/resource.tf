resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_firewall_bypass" "example" {
  project_id = korvex_project.example.id
  domain     = "example-project.example.com"
  source_ip  = "203.0.113.7"
}
