# By ID...
data "korvex_shared_environment_variable" "by_id" {
  id = "env_xxxxxxxxxxxxxxxxxxxxxxxx"
}

# ...or by key and targets.
data "korvex_shared_environment_variable" "by_key" {
  key    = "SENTRY_DSN"
  target = ["production", "preview"]
}
