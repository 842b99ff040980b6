resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_log_drain" "example" {
  delivery_format = "json"
  endpoint        = "https://logs.example.com/korvex"
  environments    = ["production"]
  sources         = ["static", "lambda"]
  project_ids     = [korvex_project.example.id]
  sampling_rate   = 0.5
  headers = {
    "X-Source" = "korvex"
  }
}
