# The output of a local build, deployed without building again. `korvex build`
# wrote it into app/.korvex/output:
#
#   app/
#     api/handler.js            used by the function, kept outside the output
#     .korvex/output/
#       builds.json             {"target": "production", ...}
#       static/index.html       the static files
#       functions/api.func/
#         .kx-config.json       {"filePathMap": {"api/handler.js": "api/handler.js"}}
#
# `output` holds every file under .korvex/output and every filePathMap key
# (a path relative to app/). With path_prefix set to the data source's path,
# they are deployed as .korvex/output/... and api/handler.js. The build's
# target is "production", so the deployment is a production one.
data "korvex_prebuilt_project" "example" {
  path = "${path.module}/app"
}

resource "korvex_deployment" "example" {
  project_id  = "prj_xxxxxxxxxxxxxxxxxxxxxxxx"
  files       = data.korvex_prebuilt_project.example.output
  path_prefix = data.korvex_prebuilt_project.example.path
}
