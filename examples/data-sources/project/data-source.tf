data "korvex_project" "example" {
  name = "example-project"
}

output "production_branch" {
  value = data.korvex_project.example.git_repository.production_branch
}
