data "korvex_access_group_project" "example" {
  access_group_id = "ag_xxxxxxxxxxxxxxxxxxxxxxxx"
  project_id      = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
}

output "role" {
  value = data.korvex_access_group_project.example.role
}
