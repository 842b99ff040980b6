data "korvex_log_drain" "example" {
  id       = "ld_xxxxxxxxxxxxxxxxxxxxxxxx"
  endpoint = "https://logs.example.com/korvex"
}
