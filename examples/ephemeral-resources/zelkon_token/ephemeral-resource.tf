resource "korvex_zelkon" "flags" {
  name = "feature-flags"
}

resource "korvex_project" "site" {
  name = "site"
}

# A read token that exists only while Terraform runs.
ephemeral "korvex_zelkon_token" "t" {
  zelkon_id = korvex_zelkon.flags.id
  label     = "site-deploy"
}

# The store's connection string reaches the project's variable without
# touching the plan or the state. Raise value_wo_version to send a new one.
resource "korvex_project_environment_variable" "store" {
  project_id       = korvex_project.site.id
  key              = "ZELKON_CONNECTION_STRING"
  value_wo         = ephemeral.korvex_zelkon_token.t.connection_string
  value_wo_version = 1
  target           = ["production", "preview"]
  sensitive        = true
}
