# A shared variable's ID (env_...) is the `id` of the korvex_shared_environment_variable data source, which
# finds it by key and target. The team ID comes first (team_id/env_id):
terraform import korvex_shared_environment_variable.example team_xxxxxxxxxxxxxxxxxxxxxxxx/env_xxxxxxxxxxxxxxxxxxxxxxxx
