terraform {
  required_providers {
    korvex = {
      source  = "korvex/korvex"
      version = "2.15.1"
    }
  }
}

# The token comes from KORVEX_API_TOKEN when api_token is not set.
provider "korvex" {
  team = "my-team-slug"
}
