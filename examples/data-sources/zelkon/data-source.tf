data "korvex_zelkon" "example" {
  id = "zlk_xxxxxxxxxxxxxxxxxxxxxxxx"
}
