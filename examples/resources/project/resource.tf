resource "korvex_project" "example" {
  name             = "example-project"
  framework        = "vite"
  build_command    = "npm run build"
  output_directory = "dist"

  git_repository = {
    type              = "github"
    repo              = "example-org/example-project"
    production_branch = "main"
  }

  environment = [
    {
      key    = "API_URL"
      value  = "https://api.example.com"
      target = ["production", "preview"]
    },
  ]
}
