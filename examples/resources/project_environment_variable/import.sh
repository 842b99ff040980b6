# A variable's ID (env_...) is `environment[*].id` of the korvex_project data source, which lists every
# variable of a project with its key:
#   output "env_ids" { value = { for e in data.korvex_project.example.environment : e.key => e.id... } }
# (it is also answered by the API's GET /v10/projects/<project_id>/env).
# By project ID and variable ID (project_id/env_id), in the provider's team:
terraform import korvex_project_environment_variable.example prj_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx

# Or with the team ID first (team_id/project_id/env_id):
terraform import korvex_project_environment_variable.example team_xxxxxxxxxxxxxxxxxxxxxxxx/prj_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx
