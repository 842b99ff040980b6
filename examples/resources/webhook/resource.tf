resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_webhook" "example" {
  endpoint    = "https://hooks.example.com/korvex"
  events      = ["deployment.succeeded", "deployment.error"]
  project_ids = [korvex_project.example.id]
}

# Check deliveries with this secret: it signs every request.
output "webhook_secret" {
  value     = korvex_webhook.example.secret
  sensitive = true
}
