data "korvex_zelkon_schema" "example" {
  id = "zlk_xxxxxxxxxxxxxxxxxxxxxxxx"
}
