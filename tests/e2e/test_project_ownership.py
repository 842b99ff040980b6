"""What korvex_project owns, through the real terraform CLI and the harness:
its `environment` holds only its own variables next to a separate variable
resource and one made outside Terraform; an imported project keeps what the
platform holds (git comments, deploy hooks, no bypass); and a set element's
validation problem is told once, by the element's key, without its value."""

import copy

import pytest

from conftest import TOKEN
from plancheck import assert_empty_plan
from tfharness import TerraformError

TEAM = "team_local"


@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf):
    """The real CLI (skipped without terraform on the PATH) or the harness."""
    if request.param == "cli":
        return request.getfixturevalue("make_tf_cli")()
    return make_tf()


def config(resources):
    return {"provider": {"korvex": {"team": "local-team"}}, "resource": resources}


def outside_variable(platform, project_id, key, value):
    status, data, _ = platform.request("POST", f"/v10/projects/{project_id}/env?teamId={TEAM}", {
        "key": key, "value": value, "type": "encrypted", "target": ["production"]}, token=TOKEN)
    assert status < 300, (status, data)
    return data["created"]["id"]


def keys_on_platform(platform, project_id):
    return {v["key"] for v in platform.store("env").values() if v.get("projectId") == project_id}


def test_environment_holds_only_its_own_variables(runner, platform):
    project = {"name": "owner", "environment": [
        {"key": "OWN", "value": "own-value-01", "target": ["production"]}]}
    single = {"project_id": "${korvex_project.p.id}", "key": "SEPARATE", "value": "separate-value-01",
              "target": ["preview"]}
    cfg = config({"korvex_project": {"p": project}, "korvex_project_environment_variable": {"v": single}})
    state = runner.apply(cfg)
    pid = state["korvex_project.p"]["id"]
    outside_variable(platform, pid, "OUTSIDE", "outside-value-01")
    assert keys_on_platform(platform, pid) == {"OWN", "SEPARATE", "OUTSIDE"}

    # Neither the separate nor the outside variable shows in `environment`:
    # the plan is empty, and stays so after a change of the project's own.
    assert_empty_plan(runner, cfg)
    assert [e["key"] for e in runner["korvex_project.p"]["environment"]] == ["OWN"]
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_project"]["p"]["environment"].append(
        {"key": "OWN_TWO", "value": "own-value-02", "target": ["development"]})
    runner.apply(cfg2)
    assert sorted(e["key"] for e in runner["korvex_project.p"]["environment"]) == ["OWN", "OWN_TWO"]
    assert_empty_plan(runner, cfg2)

    # Removing `environment` deletes only the variables it held.
    cfg3 = copy.deepcopy(cfg2)
    del cfg3["resource"]["korvex_project"]["p"]["environment"]
    runner.apply(cfg3)
    assert keys_on_platform(platform, pid) == {"SEPARATE", "OUTSIDE"}
    assert_empty_plan(runner, cfg3)


def test_imported_project_keeps_what_the_platform_holds(runner, platform):
    pid = "prj_imported01"
    platform.seed(projects=[{
        "id": pid, "name": "imported", "accountId": TEAM, "gitComments": {"onPullRequest": False, "onCommit": True},
        "link": {"type": "github", "org": "acme", "repo": "imported", "productionBranch": "main",
                 "deployHooks": [{"id": "hook_imp01", "name": "ci", "ref": "main",
                                  "url": "https://api.example.com/hooks/imp01-s3cret"}]}}])
    cfg = config({"korvex_project": {"p": {
        "name": "imported",
        "protection_bypass_for_automation": False,
        "git_comments": {"on_pull_request": False, "on_commit": True},
        "git_repository": {"type": "github", "repo": "acme/imported", "deploy_hooks": [{"name": "ci", "ref": "main"}]},
    }}})
    runner.import_resource("korvex_project.p", f"{TEAM}/{pid}", config=cfg)
    imported = runner["korvex_project.p"]
    assert imported["git_comments"] == {"on_pull_request": False, "on_commit": True}
    assert [(h["id"], h["name"]) for h in imported["git_repository"]["deploy_hooks"]] == [("hook_imp01", "ci")]

    platform.clear_requests()
    runner.apply(cfg)
    # Nothing to revoke, no second hook, and the comments are kept.
    assert platform.requests(path="protection-bypass$") == []
    assert platform.requests(path="deploy-hooks") == []
    stored = platform.store("projects")[pid]
    assert stored["gitComments"] == {"onPullRequest": False, "onCommit": True}
    assert len(stored.get("_deployHooks", stored["link"]["deployHooks"])) == 1
    assert_empty_plan(runner, cfg)


def test_set_element_problem_is_told_once_without_its_value(runner, platform):
    secret = "from-a-file-s3cret"
    value = secret
    if hasattr(runner, "run"):
        # Terraform quotes the configuration's own lines: the value comes from a file, as users keep secrets.
        with open(f"{runner.workdir}/secret.txt", "w") as f:
            f.write(secret)
        value = '${file("secret.txt")}'
    cfg = config({"korvex_project_environment_variables": {"b": {
        "project_id": "prj_none", "variables": [{"key": "A", "value": value}]}}})
    with pytest.raises(TerraformError) as exc:
        runner.plan(cfg)
    want = 'variables (key "A"): set target or custom_environment_ids'
    assert [d.detail for d in exc.value.errors] == [want]
    assert secret not in str(exc.value)
    if hasattr(runner, "run"):  # the CLI's own text, as a user reads it
        proc = runner.run("plan", "-input=false", "-no-color", check=False)
        out = proc.stdout + proc.stderr
        assert out.count(want) == 1, out
        assert secret not in out
