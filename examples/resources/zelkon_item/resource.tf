resource "korvex_zelkon" "example" {
  name = "feature-flags"
}

resource "korvex_zelkon_item" "example" {
  zelkon_id = korvex_zelkon.example.id
  key       = "new-checkout"
  value     = jsonencode({ enabled = true, rollout = 25 })
}
