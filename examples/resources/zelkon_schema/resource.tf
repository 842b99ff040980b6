resource "korvex_zelkon" "example" {
  name = "feature-flags"
}

resource "korvex_zelkon_schema" "example" {
  id = korvex_zelkon.example.id
  definition = jsonencode({
    type = "object"
    properties = {
      enabled = { type = "boolean" }
      rollout = { type = "number" }
    }
  })
}
