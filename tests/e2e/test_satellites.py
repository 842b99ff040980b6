"""The resources around a project, end to end over the real binary: domains,
custom environments, deployment retention, project environment variables
(single and batched) and shared environment variables with their links."""

import copy

import pytest

from tfharness import TerraformError

PROJECT_ID = "prj_sat0001"
OTHER_ID = "prj_sat0002"


def seed_projects(platform, team=None, **extra):
    platform.seed(projects=[
        {"id": PROJECT_ID, "name": "satellites", "accountId": team, **extra},
        {"id": OTHER_ID, "name": "satellites-two", "accountId": team},
    ])


def config(resources=None, data=None, provider=None):
    cfg = {"provider": {"korvex": provider or {}}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def requests(platform, method, path):
    return [r for r in platform.requests(method=method, path=path)]


def api(platform, token, method, path, body=None):
    """One call to the platform's API outside Terraform; its decoded answer."""
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


# ---------------------------------------------------------------- domains

def test_project_domain_cycle(tf, make_tf, platform):
    seed_projects(platform)
    www = {"project_id": PROJECT_ID, "domain": "www.example.com"}
    old = {"project_id": PROJECT_ID, "domain": "old.example.com", "redirect": "www.example.com",
           "redirect_status_code": 308}
    cfg = config({"korvex_project_domain": {"www": www, "old": old}})

    tf.apply(cfg)
    assert tf["korvex_project_domain.www"]["id"] == "www.example.com"
    assert tf["korvex_project_domain.old"]["redirect_status_code"] == 308
    assert tf["korvex_project_domain.www"]["team_id"] is None
    assert tf.plan_is_empty()

    # Dropping the redirect clears it on the platform.
    platform.clear_requests()
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_project_domain"]["old"] = {"project_id": PROJECT_ID, "domain": "old.example.com",
                                                       "git_branch": "staging"}
    assert tf.plan(cfg2).actions()["korvex_project_domain.old"] == "update"
    tf.apply(cfg2)
    [patch] = requests(platform, "PATCH", r"/v8/projects/prj_sat0001/domains/old\.example\.com$")
    assert patch["json"] == {"gitBranch": "staging", "redirect": None, "redirectStatusCode": None}
    assert tf["korvex_project_domain.old"]["redirect"] is None
    assert tf.plan_is_empty()

    # Import by "project_id/domain", under the provider's (empty) default team.
    fresh = make_tf(cfg2)
    fresh.import_resource("korvex_project_domain.www", f"{PROJECT_ID}/www.example.com")
    fresh.import_resource("korvex_project_domain.old", f"{PROJECT_ID}/old.example.com")
    assert fresh["korvex_project_domain.old"]["git_branch"] == "staging"
    assert fresh.plan_is_empty()

    tf.destroy()
    assert tf.state == {}
    assert platform.store("project_domains") == {}


def test_project_domain_refusals(tf, platform):
    seed_projects(platform, link={"type": "github", "org": "acme", "repo": "app", "projectId": "1",
                                  "productionBranch": "main", "deployHooks": []})
    both = {"project_id": PROJECT_ID, "domain": "a.example.com", "git_branch": "dev",
            "custom_environment_id": "env_x"}
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_project_domain": {"d": both}}))
    assert exc.value.has("Invalid Attribute Combination")

    platform.clear_requests()
    prod = {"project_id": PROJECT_ID, "domain": "a.example.com", "git_branch": "main"}
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_project_domain": {"d": prod}}))
    assert exc.value.summary == "Error adding domain to project"
    assert "the git_branch specified is the production branch" in exc.value.detail
    assert requests(platform, "POST", r"/domains$") == []

    gone = {"project_id": "prj_missing", "domain": "b.example.com"}
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_project_domain": {"d": gone}}))
    assert exc.value.summary == "Error creating project domain"
    assert exc.value.detail.startswith("Could not find project")


# ---------------------------------------------------------------- custom environments

def test_custom_environment_cycle(tf, make_tf, platform):
    seed_projects(platform)
    env = {"project_id": PROJECT_ID, "name": "qa", "description": "Quality",
           "branch_tracking": {"pattern": "release/", "type": "startsWith"}}
    read = {"project_id": PROJECT_ID, "name": "${korvex_custom_environment.qa.name}"}
    cfg = config({"korvex_custom_environment": {"qa": env}}, {"korvex_custom_environment": {"qa": read}})

    tf.apply(cfg)
    state = tf["korvex_custom_environment.qa"]
    env_id = state["id"]
    assert state["team_id"] == ""  # written even when empty
    assert state["branch_tracking"] == {"pattern": "release/", "type": "startsWith"}
    assert tf.plan_is_empty(cfg)

    # A rename is an update on the old name's path; the ID stays.
    platform.clear_requests()
    cfg["resource"]["korvex_custom_environment"]["qa"]["name"] = "qa-two"
    assert tf.plan(cfg).actions()["korvex_custom_environment.qa"] == "update"
    tf.apply(cfg)
    [patch] = requests(platform, "PATCH", r"/custom-environments/")
    assert patch["path"] == f"/v1/projects/{PROJECT_ID}/custom-environments/qa"
    assert patch["json"]["slug"] == "qa-two"
    assert tf["korvex_custom_environment.qa"]["id"] == env_id
    assert tf.values()["data.korvex_custom_environment.qa"]["id"] == env_id

    # Dropping branch_tracking from the configuration keeps the prior tracking.
    del cfg["resource"]["korvex_custom_environment"]["qa"]["branch_tracking"]
    assert tf.plan_is_empty(cfg)

    fresh = make_tf(config({"korvex_custom_environment": {"qa": cfg["resource"]["korvex_custom_environment"]["qa"]}}))
    fresh.import_resource("korvex_custom_environment.qa", f"{PROJECT_ID}/qa-two")
    assert fresh["korvex_custom_environment.qa"]["id"] == env_id
    assert fresh.plan_is_empty()

    platform.clear_requests()
    tf.destroy(cfg)
    [delete] = requests(platform, "DELETE", r"/custom-environments/qa-two$")
    assert delete["json"] == {"deleteUnassignedEnvironmentVariables": True}
    assert delete["headers"]["content-type"] == "application/json"


def test_custom_environment_name_checks(tf):
    for name, summary in (("a" * 33, "Invalid Attribute Value Length"), ("QA", "Invalid Attribute Value Match")):
        with pytest.raises(TerraformError) as exc:
            tf.validate(config({"korvex_custom_environment": {"e": {"project_id": PROJECT_ID, "name": name}}}))
        assert exc.value.has(summary), name


# ---------------------------------------------------------------- deployment retention

def test_deployment_retention_cycle(tf, make_tf, platform):
    seed_projects(platform)
    retention = {"project_id": PROJECT_ID, "expiration_preview": "1m"}
    cfg = config({"korvex_project_deployment_retention": {"r": retention}},
                 {"korvex_project_deployment_retention": {"r": {
                     "project_id": "${korvex_project_deployment_retention.r.project_id}"}}})

    tf.apply(cfg)
    state = tf["korvex_project_deployment_retention.r"]
    assert state["expiration_preview"] == "1m"
    assert state["expiration_errored"] == "unlimited"
    assert state["team_id"] is None
    [patch] = requests(platform, "PATCH", r"/deployment-expiration$")
    assert patch["json"]["expiration"] == "1m"
    assert tf.plan_is_empty(cfg)

    cfg["resource"]["korvex_project_deployment_retention"]["r"].update(expiration_preview="3m",
                                                                        expiration_errored="1y")
    tf.apply(cfg)
    assert tf["korvex_project_deployment_retention.r"]["expiration_errored"] == "1y"
    assert tf.values()["data.korvex_project_deployment_retention.r"]["expiration_preview"] == "3m"
    assert tf.values()["data.korvex_project_deployment_retention.r"]["id"] == PROJECT_ID
    assert tf.plan_is_empty(cfg)

    fresh = make_tf(config({"korvex_project_deployment_retention": {"r": cfg["resource"][
        "korvex_project_deployment_retention"]["r"]}}))
    fresh.import_resource("korvex_project_deployment_retention.r", PROJECT_ID)
    assert fresh["korvex_project_deployment_retention.r"]["expiration_preview"] == "3m"
    assert fresh.plan_is_empty()

    tf.destroy(cfg)
    days = platform.store("projects")[PROJECT_ID]["deploymentExpiration"]
    assert set(days.values()) == {36500}


def test_deployment_retention_of_a_vanished_project(tf, platform, token):
    seed_projects(platform)
    cfg = config({"korvex_project_deployment_retention": {"r": {"project_id": PROJECT_ID}}})
    tf.apply(cfg)
    assert tf["korvex_project_deployment_retention.r"]["expiration_preview"] == "unlimited"
    api(platform, token, "DELETE", f"/v8/projects/{PROJECT_ID}")
    tf.refresh(cfg)
    assert "korvex_project_deployment_retention.r" not in tf.state


# ---------------------------------------------------------------- single project variables

def test_project_environment_variable_cycle(tf, make_tf, platform):
    seed_projects(platform)
    api = {"project_id": PROJECT_ID, "key": "API_URL", "value": "https://api.example.com/v1",
           "target": ["production", "preview"], "comment": "the API"}
    secret = {"project_id": PROJECT_ID, "key": "SECRET_TOKEN", "value": "sup3r-s3cret-t0ken",
              "target": ["production"], "sensitive": True}
    cfg = config({"korvex_project_environment_variable": {"api": api, "secret": secret}})

    tf.apply(cfg)
    created = [r["json"] for r in requests(platform, "POST", r"/v10/projects/prj_sat0001/env$")]
    assert {b["key"]: b["type"] for b in created} == {"API_URL": "encrypted", "SECRET_TOKEN": "sensitive"}
    assert tf["korvex_project_environment_variable.api"]["sensitive"] is False
    assert tf["korvex_project_environment_variable.secret"]["value"] == "sup3r-s3cret-t0ken"
    assert tf.plan_is_empty()

    # A new value is an update in place, with `sensitive` left out of the configuration too.
    api_id = tf["korvex_project_environment_variable.api"]["id"]
    cfg["resource"]["korvex_project_environment_variable"]["api"]["value"] = "https://api.example.com/v2"
    cfg["resource"]["korvex_project_environment_variable"]["secret"]["value"] = "an0ther-s3cret-t0ken"
    assert tf.plan(cfg).actions() == {"korvex_project_environment_variable.api": "update",
                                      "korvex_project_environment_variable.secret": "update"}
    tf.apply(cfg)
    assert tf["korvex_project_environment_variable.api"]["id"] == api_id
    assert tf["korvex_project_environment_variable.secret"]["value"] == "an0ther-s3cret-t0ken"
    assert tf.plan_is_empty()

    # Import: an encrypted variable reads back whole; a sensitive one without its value.
    fresh = make_tf(config({"korvex_project_environment_variable": {"api": api}}))
    fresh.import_resource("korvex_project_environment_variable.api", f"{PROJECT_ID}/{api_id}")
    assert fresh.plan_is_empty(config({"korvex_project_environment_variable": {
        "api": cfg["resource"]["korvex_project_environment_variable"]["api"]}}))
    secret_id = tf["korvex_project_environment_variable.secret"]["id"]
    fresh.import_resource("korvex_project_environment_variable.secret", f"{PROJECT_ID}/{secret_id}",
                          config=cfg)
    assert fresh["korvex_project_environment_variable.secret"]["value"] is None

    # A second variable with the same key and target names the one to import.
    clash = dict(api, value="https://clash.example.com")
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_project_environment_variable": {
            **cfg["resource"]["korvex_project_environment_variable"], "clash": clash}}))
    assert exc.value.summary == "Error creating project environment variable"
    assert exc.value.detail.endswith(f"the conflicting environment variable ID is {PROJECT_ID}/{api_id}")

    tf.destroy(cfg)
    assert tf.state == {}
    assert platform.store("env") == {}


def test_project_environment_variable_checks(tf, platform):
    platform.seed(teams=[{"id": "team_strict", "slug": "strict", "name": "Strict",
                          "sensitiveEnvironmentVariablePolicy": "on"}])
    platform.seed(projects=[{"id": PROJECT_ID, "name": "satellites", "accountId": "team_strict"}])
    plain = {"project_id": PROJECT_ID, "team_id": "team_strict", "key": "K", "value": "value-of-k",
             "target": ["production"], "sensitive": False}
    with pytest.raises(TerraformError) as exc:
        tf.plan(config({"korvex_project_environment_variable": {"v": plain}}))
    assert exc.value.summary == "Project Environment Variable Invalid"

    # With `sensitive` left out the policy does not block the plan.
    unset = {k: v for k, v in plain.items() if k != "sensitive"}
    tf.plan(config({"korvex_project_environment_variable": {"v": unset}}))

    nothing = {"project_id": PROJECT_ID, "key": "K", "value": "value-of-k"}
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_project_environment_variable": {"v": nothing}}))
    assert exc.value.has("Invalid Attribute Combination")
    empty = dict(nothing, custom_environment_ids=[])
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_project_environment_variable": {"v": empty}}))
    assert exc.value.has("Invalid Attribute Value")


# ---------------------------------------------------------------- batches of project variables

def batch_config(variables):
    return config({
        "korvex_custom_environment": {"staging": {"project_id": PROJECT_ID, "name": "staging"}},
        "korvex_project_environment_variables": {"all": {"project_id": PROJECT_ID, "variables": variables}},
    })


def by_key(tf):
    return {v["key"]: v for v in tf["korvex_project_environment_variables.all"]["variables"]}


def test_project_environment_variables_cycle(tf, platform, token):
    seed_projects(platform)
    staging = "${korvex_custom_environment.staging.id}"
    variables = [
        {"key": "ONLY_TARGET", "value": "value-only-target", "target": ["production"]},
        {"key": "ONLY_CUSTOM", "value": "value-only-custom", "custom_environment_ids": [staging]},
        {"key": "SENSITIVE_ONE", "value": "value-sensitive-one", "target": ["preview"], "sensitive": True},
    ]
    tf.apply(batch_config(variables))
    vars_ = by_key(tf)
    # Sets the configuration leaves out read back as null, not empty, so
    # Terraform matches every element with its prior one...
    assert vars_["ONLY_TARGET"]["custom_environment_ids"] is None
    assert vars_["ONLY_CUSTOM"]["target"] is None
    assert vars_["SENSITIVE_ONE"]["value"] == "value-sensitive-one"
    # ...and the next plan shows no change.
    assert tf.plan_is_empty()

    # Change one value, drop one variable, add one: the untouched one keeps its ID.
    before = {k: v["id"] for k, v in vars_.items()}
    platform.clear_requests()
    variables = [
        {"key": "ONLY_TARGET", "value": "value-only-target-2", "target": ["production"]},
        {"key": "ONLY_CUSTOM", "value": "value-only-custom", "custom_environment_ids": [staging]},
        {"key": "ADDED", "value": "value-added-now", "target": ["development"]},
    ]
    tf.apply(batch_config(variables))
    after = {k: v["id"] for k, v in by_key(tf).items()}
    assert set(after) == {"ONLY_TARGET", "ONLY_CUSTOM", "ADDED"}
    assert after["ONLY_CUSTOM"] == before["ONLY_CUSTOM"]
    assert after["ONLY_TARGET"] != before["ONLY_TARGET"]
    deleted = {r["path"].rsplit("/", 1)[1] for r in requests(platform, "DELETE", r"/env/")}
    assert deleted == {before["ONLY_TARGET"], before["SENSITIVE_ONE"]}
    assert tf.plan_is_empty()

    # A remote change of targets shows as drift; a remote change of a value does not.
    api(platform, token, "PATCH", f"/v10/projects/{PROJECT_ID}/env/{after['ADDED']}",
        {"value": "changed-remotely", "target": ["development"], "type": "encrypted", "comment": ""})
    assert tf.plan_is_empty()
    api(platform, token, "PATCH", f"/v10/projects/{PROJECT_ID}/env/{after['ADDED']}",
        {"value": "value-added-now", "target": ["preview"], "type": "encrypted", "comment": ""})
    assert tf.plan().actions()["korvex_project_environment_variables.all"] == "update"

    # A variable deleted on the platform leaves the state at the next refresh.
    api(platform, token, "DELETE", f"/v8/projects/{PROJECT_ID}/env/{after['ONLY_TARGET']}")
    tf.refresh()
    assert set(by_key(tf)) == {"ONLY_CUSTOM", "ADDED"}

    # A key that already exists outside this resource is an error naming the
    # key and the variable to import; what exists stays recorded.
    outside = api(platform, token, "POST", f"/v10/projects/{PROJECT_ID}/env",
                  {"key": "OUTSIDE", "value": "made-elsewhere", "target": ["production"], "type": "encrypted"})
    kept = {k: v["id"] for k, v in by_key(tf).items()}
    with pytest.raises(TerraformError) as exc:
        tf.apply(batch_config([
            {"key": "ONLY_CUSTOM", "value": "value-only-custom", "custom_environment_ids": [staging]},
            {"key": "ADDED", "value": "value-added-now", "target": ["preview"]},
            {"key": "OUTSIDE", "value": "made-here", "target": ["production", "preview"]},
        ]))
    assert exc.value.summary == "Error updating project environment variables"
    assert "environment variable OUTSIDE" in exc.value.detail
    assert exc.value.detail.endswith(
        f"terraform import korvex_project_environment_variable.<name> {PROJECT_ID}/{outside['created']['id']}")
    assert "made-" not in exc.value.detail
    recorded = by_key(tf)
    assert set(recorded) == {"ONLY_CUSTOM", "ADDED"}
    assert recorded["ONLY_CUSTOM"]["id"] == kept["ONLY_CUSTOM"]

    tf.destroy()
    assert tf.state == {}
    assert [v["key"] for v in platform.store("env").values()] == ["OUTSIDE"]


def test_project_environment_variables_policy(tf, platform):
    platform.seed(teams=[{"id": "team_strict", "slug": "strict", "name": "Strict",
                          "sensitiveEnvironmentVariablePolicy": "on"}])
    cfg = config({"korvex_project_environment_variables": {"all": {
        "project_id": PROJECT_ID, "team_id": "team_strict", "variables": [
            {"key": "A", "value": "value-of-a", "target": ["production"], "sensitive": False},
            {"key": "B", "value": "value-of-b", "target": ["preview"], "sensitive": False},
            {"key": "C", "value": "value-of-c", "target": ["preview"]},
        ]}}})
    with pytest.raises(TerraformError) as exc:
        tf.plan(cfg)
    errors = [d for d in exc.value.errors if d.summary == "Project Environment Variables Invalid"]
    assert len(errors) == 2


# ---------------------------------------------------------------- shared variables

TEAM = {"team": "local-team"}


def test_shared_environment_variable_cycle(tf, make_tf, platform):
    seed_projects(platform, team="team_local")
    shared = {"key": "SHARED_KEY", "value": "shared-value-0001", "target": ["production", "preview"],
              "project_ids": [PROJECT_ID]}
    lookup = {"key": "SHARED_KEY", "target": ["preview", "production"],
              "team_id": "${korvex_shared_environment_variable.s.team_id}"}
    cfg = config({"korvex_shared_environment_variable": {"s": shared}},
                 {"korvex_shared_environment_variable": {"found": lookup}}, TEAM)

    tf.apply(cfg)
    state = tf["korvex_shared_environment_variable.s"]
    assert state["team_id"] == "team_local"
    assert tf.values()["data.korvex_shared_environment_variable.found"]["id"] == state["id"]
    assert tf.plan_is_empty(cfg)

    # The whole new project list is sent.
    platform.clear_requests()
    cfg["resource"]["korvex_shared_environment_variable"]["s"]["project_ids"] = [PROJECT_ID, OTHER_ID]
    cfg["resource"]["korvex_shared_environment_variable"]["s"]["value"] = "shared-value-0002"
    assert tf.plan(cfg).actions()["korvex_shared_environment_variable.s"] == "update"
    tf.apply(cfg)
    [patch] = requests(platform, "PATCH", r"^/v1/env$")
    assert sorted(patch["json"]["updates"][state["id"]]["projectId"]) == [PROJECT_ID, OTHER_ID]
    assert tf.plan_is_empty(cfg)

    fresh = make_tf(config({"korvex_shared_environment_variable": {"s": cfg["resource"][
        "korvex_shared_environment_variable"]["s"]}}, provider=TEAM))
    fresh.import_resource("korvex_shared_environment_variable.s", f"team_local/{state['id']}")
    assert fresh.plan_is_empty()
    fresh.state.clear()
    fresh.import_resource("korvex_shared_environment_variable.s", state["id"])  # the provider's team
    assert fresh["korvex_shared_environment_variable.s"]["team_id"] == "team_local"

    # A second variable with the same key and a shared target names the one in the way.
    clash = {"key": "SHARED_KEY", "value": "shared-value-0003", "target": ["preview"], "project_ids": []}
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_shared_environment_variable": {
            "s": cfg["resource"]["korvex_shared_environment_variable"]["s"], "clash": clash}}, provider=TEAM))
    assert exc.value.summary == "Error creating shared environment variable"
    # The configuration names no team; the plan's team is the provider's, and the ID names it.
    assert exc.value.detail.endswith(f"the conflicting shared environment variable ID is team_local/{state['id']}")

    tf.destroy(cfg)
    assert platform.store("env_shared") == {}


def test_shared_environment_variable_project_link(tf, platform, token):
    seed_projects(platform, team="team_local")
    existing = api(platform, token, "POST", "/v1/env?teamId=team_local", {
        "type": "encrypted", "projectId": [PROJECT_ID], "target": ["production"],
        "evs": [{"key": "LINKED", "value": "linked-value-01", "comment": ""}]})
    env_id = existing["created"][0]["id"]
    link = {"shared_environment_variable_id": env_id, "project_id": OTHER_ID}
    cfg = config({"korvex_shared_environment_variable_project_link": {"l": link}}, provider=TEAM)

    tf.apply(cfg)
    [patch] = requests(platform, "PATCH", r"^/v1/env$")
    assert patch["json"] == {"updates": {env_id: {"projectIdUpdates": {"link": [OTHER_ID]}}}}
    assert tf["korvex_shared_environment_variable_project_link.l"]["team_id"] == "team_local"
    assert tf.plan_is_empty()

    # Unlinked outside Terraform: the next refresh drops the link.
    api(platform, token, "PATCH", "/v1/env?teamId=team_local",
        {"updates": {env_id: {"projectIdUpdates": {"unlink": [OTHER_ID]}}}})
    tf.refresh()
    assert "korvex_shared_environment_variable_project_link.l" not in tf.state
    tf.apply(cfg)

    tf.destroy()
    projects = platform.store("env_shared")[env_id]["projectId"]
    assert projects == [PROJECT_ID]  # only the link's project left, the variable untouched


def test_shared_environment_variable_policy(tf, platform):
    platform.seed(teams=[{"id": "team_strict", "slug": "strict", "name": "Strict",
                          "sensitiveEnvironmentVariablePolicy": "on"}])
    shared = {"key": "K", "value": "value-of-k", "target": ["production"], "project_ids": [],
              "sensitive": False}
    with pytest.raises(TerraformError) as exc:
        tf.plan(config({"korvex_shared_environment_variable": {"s": shared}}, provider={"team": "strict"}))
    assert exc.value.summary == "Shared Environment Variable Invalid"
