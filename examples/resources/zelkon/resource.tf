resource "korvex_zelkon" "example" {
  name = "feature-flags"
}
