resource "korvex_access_group" "example" {
  name = "frontend-developers"
}
