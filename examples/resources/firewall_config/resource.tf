resource "korvex_project" "example" {
  name = "example-project"
}

resource "korvex_firewall_config" "example" {
  project_id = korvex_project.example.id
  enabled    = true

  managed_rulesets {
    owasp {
      xss  = { action = "deny" }
      sqli = { action = "log" }
    }
  }

  rules {
    rule {
      name        = "Rate limit the API"
      description = "At most 100 requests a minute per client address"
      condition_group = [{
        conditions = [{
          type  = "path"
          op    = "pre"
          value = "/api"
        }]
      }]
      action = {
        action = "rate_limit"
        rate_limit = {
          action = "deny"
          algo   = "fixed_window"
          keys   = ["ip"]
          limit  = 100
          window = 60
        }
      }
    }
  }

  ip_rules {
    rule {
      action   = "deny"
      hostname = "example-project.example.com"
      ip       = "198.51.100.0/24"
      notes    = "Abusive range"
    }
  }
}
