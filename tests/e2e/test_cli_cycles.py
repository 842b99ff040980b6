"""A whole configuration of today's resource types through the real
terraform CLI (and through the harness, which also covers it where terraform
is not installed): create, an empty plan, an in-place update, import of one
resource followed by an empty plan, destroy."""

import copy

import pytest

from conftest import TOKEN
from tfharness import TerraformError
from plancheck import assert_empty_plan

DEPLOYMENT_ENV = {"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"}


@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf):
    """The real CLI (skipped without terraform on the PATH) or the harness."""
    if request.param == "cli":
        return request.getfixturevalue("make_tf_cli")(env=DEPLOYMENT_ENV)
    return make_tf(env=DEPLOYMENT_ENV)


@pytest.fixture
def site(tmp_path):
    root = tmp_path / "site"
    (root / "css").mkdir(parents=True)
    (root / "index.html").write_bytes(b"<h1>cycle</h1>")
    (root / "css" / "site.css").write_bytes(b"body { margin: 0 }")
    return root


def shared_variable(platform):
    """A shared variable made outside Terraform, for the link to use."""
    status, data, _ = platform.request("POST", "/v1/env?teamId=team_local", {
        "type": "encrypted", "projectId": [], "target": ["production"],
        "evs": [{"key": "OUTSIDE", "value": "outside-value-01", "comment": ""}]}, token=TOKEN)
    assert status < 300, (status, data)
    return data["created"][0]["id"]


def cycle_config(site, outside_id):
    # The project with an environment owns every variable of its own, so the
    # variable resources go to a second project.
    project = "${korvex_project.app.id}"
    return {
        "provider": {"korvex": {"team": "local-team"}},
        "data": {"korvex_project_directory": {"site": {"path": str(site)}}},
        "resource": {
            "korvex_project": {
                "p": {
                    "name": "cycle",
                    "build_command": "npm run build",
                    "environment": [{"key": "IN_PROJECT", "value": "in-project-value", "target": ["production"]}],
                    "git_repository": {"type": "github", "repo": "acme/cycle",
                                       "deploy_hooks": [{"name": "ci", "ref": "main"}]},
                },
                "app": {"name": "cycle-app"},
            },
            "korvex_project_domain": {"www": {"project_id": project, "domain": "www.cycle.example.com"}},
            "korvex_custom_environment": {"qa": {"project_id": project, "name": "qa", "description": "QA"}},
            "korvex_project_environment_variable": {"one": {
                "project_id": project, "key": "SINGLE", "value": "single-value-01", "target": ["preview"]}},
            "korvex_project_environment_variables": {"batch": {"project_id": project, "variables": [
                {"key": "BATCH_A", "value": "batch-value-a", "target": ["development"]},
                {"key": "BATCH_QA", "value": "batch-value-qa",
                 "custom_environment_ids": ["${korvex_custom_environment.qa.id}"]},
            ]}},
            "korvex_shared_environment_variable": {"shared": {
                "key": "SHARED", "value": "shared-value-01", "target": ["production", "preview"],
                "project_ids": [project]}},
            "korvex_shared_environment_variable_project_link": {"link": {
                "shared_environment_variable_id": outside_id, "project_id": project}},
            "korvex_project_deployment_retention": {"keep": {"project_id": project, "expiration_preview": "1m"}},
            "korvex_deployment": {"site": {
                "project_id": project,
                "files": "${data.korvex_project_directory.site.files}",
                "path_prefix": str(site),
            }},
            "korvex_alias": {"site": {"alias": "cycle.example.com",
                                      "deployment_id": "${korvex_deployment.site.id}"}},
        },
    }


def managed(values):
    return {a: v for a, v in values.items() if not a.startswith("data.")}


def test_full_cycle(runner, platform, site):
    outside_id = shared_variable(platform)
    cfg = cycle_config(site, outside_id)

    # Create everything in one apply.
    state = managed(runner.apply(cfg))
    assert len(state) == 11
    p, app = state["korvex_project.p"], state["korvex_project.app"]
    [hook] = p["git_repository"]["deploy_hooks"]
    assert hook["url"].startswith("https://")
    assert state["korvex_alias.site"]["deployment_id"] == state["korvex_deployment.site"]["id"]
    assert state["korvex_shared_environment_variable.shared"]["project_ids"] == [app["id"]]
    assert app["id"] in platform.store("env_shared")[outside_id]["projectId"]
    assert {e["key"] for e in platform.store("env").values()} == {"IN_PROJECT", "SINGLE", "BATCH_A", "BATCH_QA"}
    assert_empty_plan(runner, cfg)

    # One apply updates several resources in place; nothing is replaced.
    cfg2 = copy.deepcopy(cfg)
    res = cfg2["resource"]
    res["korvex_project_environment_variable"]["one"]["value"] = "single-value-02"
    res["korvex_custom_environment"]["qa"]["description"] = "Quality assurance"
    res["korvex_project_deployment_retention"]["keep"]["expiration_preview"] = "3m"
    res["korvex_project_domain"]["www"]["git_branch"] = "staging"
    res["korvex_deployment"]["site"]["delete_on_destroy"] = True
    plan = runner.plan(cfg2)
    changed = {a: act for a, act in plan.actions().items() if act != "noop" and not a.startswith("data.")}
    assert changed == {a: "update" for a in (
        "korvex_project_environment_variable.one", "korvex_custom_environment.qa",
        "korvex_project_deployment_retention.keep", "korvex_project_domain.www", "korvex_deployment.site")}
    before = state
    state = managed(runner.apply(cfg2, plan=plan))
    for address in changed:
        assert state[address].get("id") == before[address].get("id"), address
    assert state["korvex_custom_environment.qa"]["description"] == "Quality assurance"
    assert state["korvex_project_domain.www"]["git_branch"] == "staging"
    assert_empty_plan(runner, cfg2)

    # Forget the domain, import it by "project_id/domain", and the plan is empty again.
    forget(runner, "korvex_project_domain.www")
    runner.import_resource("korvex_project_domain.www", f"{app['id']}/www.cycle.example.com", config=cfg2)
    assert runner["korvex_project_domain.www"]["git_branch"] == "staging"
    assert_empty_plan(runner, cfg2)

    # A refresh-only apply changes nothing either.
    runner.refresh(cfg2)
    assert managed(runner.values()).keys() == state.keys()
    assert_empty_plan(runner, cfg2)

    # Destroy: everything goes, the outside variable stays unlinked.
    runner.destroy(cfg2)
    assert managed(runner.values()) == {}
    assert platform.store("projects") == {}
    assert platform.store("deployments") == {}
    assert platform.store("env_shared")[outside_id]["projectId"] == []


def forget(runner, address):
    if hasattr(runner, "state_rm"):
        runner.state_rm(address)
    else:
        del runner.state[address]


@pytest.mark.cli
def test_cli_reports_terraform_diagnostics(tf_cli, platform):
    """Failures come back with Terraform's own summary and detail, from the
    JSON output of plan/apply and from the text of import."""
    tf_cli.init()
    init = tf_cli.run("init", "-input=false", "-no-color")
    assert "Warning" not in init.stdout + init.stderr  # a plain mirror install, no overrides

    bad_name = {"provider": {"korvex": {}}, "resource": {"korvex_project": {"p": {"name": "Demo"}}}}
    with pytest.raises(TerraformError) as exc:
        tf_cli.apply(bad_name)
    assert exc.value.has("Invalid Attribute Value Match",
                         "The name of a Project can only contain up to 100 alphanumeric lowercase characters")
    assert exc.value.address == "korvex_project.p"

    gone = {"provider": {"korvex": {}}, "resource": {"korvex_project_domain": {"d": {
        "project_id": "prj_missing", "domain": "b.example.com"}}}}
    with pytest.raises(TerraformError) as exc:
        tf_cli.apply(gone)
    assert exc.value.summary == "Error creating project domain"
    assert exc.value.detail.startswith("Could not find project")
    assert tf_cli.values() == {}

    tf_cli.set_config(bad_name)
    with pytest.raises(TerraformError) as exc:
        tf_cli.import_resource("korvex_project.p", "a/b/c", config={
            "provider": {"korvex": {}}, "resource": {"korvex_project": {"p": {"name": "demo"}}}})
    assert exc.value.summary == "Error importing project"
    assert exc.value.detail.startswith("Invalid id 'a/b/c' specified.")
