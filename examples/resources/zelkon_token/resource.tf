resource "korvex_zelkon" "example" {
  name = "feature-flags"
}

resource "korvex_zelkon_token" "example" {
  zelkon_id = korvex_zelkon.example.id
  label     = "edge-reader"
}

output "zelkon_connection_string" {
  value     = korvex_zelkon_token.example.connection_string
  sensitive = true
}
