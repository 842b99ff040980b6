data "korvex_zelkon_token" "example" {
  zelkon_id = "zlk_xxxxxxxxxxxxxxxxxxxxxxxx"
  token     = "tok_xxxxxxxxxxxxxxxxxxxxxxxx"
}
