data "korvex_access_group" "example" {
  id = "ag_xxxxxxxxxxxxxxxxxxxxxxxx"
}
