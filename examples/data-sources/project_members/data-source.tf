data "korvex_project_members" "example" {
  project_id = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
}

output "member_emails" {
  value = [for m in data.korvex_project_members.example.members : m.email]
}
