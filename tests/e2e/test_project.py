"""korvex_project end to end over the real binary: create with everything,
updates of variables, repository, branch and hooks, import, destroy; the
sensitive-variable policy at plan time; the data source; conflicts; and
variables that name only some of their environments."""

import copy

import pytest

from tfharness import TerraformError, is_unknown

SECRETS = ["s3cr3t-env-value", "plain-value-one", "pa55word-secret", "changed-plain-value", "fresh-value"]


def config(project=None, provider=None, data=None):
    cfg = {"provider": {"korvex": provider or {}}, "resource": {}}
    if project is not None:
        cfg["resource"]["korvex_project"] = {"p": project}
    if data:
        cfg["data"] = data
    return cfg


def env_by_key(state):
    return {e["key"]: e for e in state["environment"] or []}


def paths(platform, method, path):
    return [r["path"] for r in platform.requests(method=method, path=path)]


def api(platform, token, method, path, body=None):
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


FULL = {
    "name": "demo",
    "build_command": "npm run build",
    "framework": "solidstart",
    "environment": [
        {"key": "API_URL", "value": "plain-value-one", "target": ["production", "preview"]},
        {"key": "SECRET", "value": "s3cr3t-env-value", "target": ["production"], "sensitive": True},
        {"key": "BRANCHY", "value": "b", "target": ["preview"], "git_branch": "feature", "comment": "c"},
    ],
    "git_repository": {"type": "github", "repo": "acme/app", "production_branch": "release",
                       "deploy_hooks": [{"name": "hook1", "ref": "main"}]},
    "password_protection": {"password": "pa55word-secret", "deployment_type": "all_deployments"},
    "trusted_ips": {"addresses": [{"value": "10.0.0.0/8", "note": "office"}, {"value": "192.168.1.1"}],
                    "deployment_type": "only_production_deployments"},
    "options_allowlist": {"paths": [{"value": "/api"}]},
    "protection_bypass_for_automation": True,
    "git_comments": {"on_pull_request": True, "on_commit": False},
    "skew_protection": "1 day",
    "resource_config": {"function_default_timeout": 60},
}


def test_project_cycle(tf, make_tf, platform):
    cfg = config(FULL, provider={"team": "local-team"})
    plan = tf.plan(cfg)
    assert plan.actions() == {"korvex_project.p": "create"}
    assert is_unknown(plan["korvex_project.p"].planned["id"])

    platform.clear_requests()
    tf.apply(cfg)
    p = tf["korvex_project.p"]
    assert p["team_id"] == "team_local"
    assert p["korvex_authentication"] == {"deployment_type": "standard_protection"}
    assert p["oidc_token_config"] == {"enabled": False, "issuer_mode": "global"}
    assert p["trusted_ips"]["protection_mode"] == "trusted_ip_required"
    assert p["git_repository"]["production_branch"] == "release"
    [hook] = p["git_repository"]["deploy_hooks"]
    assert hook["name"] == "hook1" and hook["url"].startswith("https://")
    assert len(p["protection_bypass_for_automation_secret"]) == 32
    assert p["skew_protection"] == "1 day"
    assert p["resource_config"]["function_default_timeout"] == 60
    env = env_by_key(p)
    assert env["SECRET"]["value"] == "s3cr3t-env-value" and env["SECRET"]["sensitive"] is True
    assert env["BRANCHY"]["git_branch"] == "feature"
    assert env["API_URL"]["custom_environment_ids"] is None

    # Every step of a creation, in order.
    steps = [(r["method"], r["path"]) for r in platform.requests() if "/projects" in r["path"]]
    pid = p["id"]
    assert steps == [
        ("POST", "/v8/projects"),
        ("GET", f"/v8/projects/{pid}/env"),
        ("POST", f"/v2/projects/{pid}/deploy-hooks"),
        ("PATCH", f"/v9/projects/{pid}"),
        ("PATCH", f"/v10/projects/{pid}/protection-bypass"),
        ("PATCH", f"/v9/projects/{pid}/branch"),
    ]
    [update] = platform.requests(method="PATCH", path=f"^/v9/projects/{pid}$")
    assert update["json"]["skewProtectionMaxAge"] == 86400
    assert update["json"]["ssoProtection"] == {"deploymentType": "prod_deployment_urls_and_all_previews"}
    assert "name" not in update["json"]
    assert tf.plan_is_empty()

    # Updates: a changed, a removed and a new variable; another repository,
    # branch and hook; another build command.
    cfg2 = copy.deepcopy(cfg)
    project = cfg2["resource"]["korvex_project"]["p"]
    project["build_command"] = "make"
    project["environment"] = [
        {"key": "API_URL", "value": "changed-plain-value", "target": ["production", "preview"]},
        {"key": "SECRET", "value": "s3cr3t-env-value", "target": ["production"], "sensitive": True},
        {"key": "NEW", "value": "fresh-value", "target": ["development"]},
    ]
    project["git_repository"] = {"type": "gitlab", "repo": "grp/other", "production_branch": "main",
                                 "deploy_hooks": [{"name": "hook2", "ref": "release"}]}
    assert tf.plan(cfg2).actions() == {"korvex_project.p": "update"}
    platform.clear_requests()
    tf.apply(cfg2)
    p = tf["korvex_project.p"]
    assert p["build_command"] == "make"
    assert p["git_repository"]["repo"] == "grp/other"
    assert p["git_repository"]["production_branch"] == "main"
    assert [h["name"] for h in p["git_repository"]["deploy_hooks"]] == ["hook2"]
    env = env_by_key(p)
    assert sorted(env) == ["API_URL", "NEW", "SECRET"]
    assert env["API_URL"]["value"] == "changed-plain-value"
    assert env["SECRET"]["value"] == "s3cr3t-env-value"
    assert len(paths(platform, "DELETE", rf"^/v9/projects/{pid}/link$")) == 1
    assert len(paths(platform, "POST", rf"^/v9/projects/{pid}/link$")) == 1
    assert len(paths(platform, "PATCH", rf"^/v9/projects/{pid}/branch$")) == 1
    assert paths(platform, "DELETE", r"/deploy-hooks/")  # the old hook went with the link or here
    live = api(platform, "t" * 24, "GET", f"/v8/projects/{pid}/env?decrypt=true&teamId=team_local")
    assert sorted(e["key"] for e in live["envs"]) == ["API_URL", "NEW", "SECRET"]
    assert tf.plan_is_empty()

    # Only the production branch: only the project update and the branch call.
    cfg3 = copy.deepcopy(cfg2)
    cfg3["resource"]["korvex_project"]["p"]["git_repository"]["production_branch"] = "develop"
    platform.clear_requests()
    tf.apply(cfg3)
    git_calls = [r["path"] for r in platform.requests() if "/link" in r["path"] or "/branch" in r["path"]]
    assert git_calls == [f"/v9/projects/{pid}/branch"]
    assert tf["korvex_project.p"]["git_repository"]["production_branch"] == "develop"
    assert tf.plan_is_empty()

    # Removing the repository unlinks twice.
    cfg4 = copy.deepcopy(cfg3)
    del cfg4["resource"]["korvex_project"]["p"]["git_repository"]
    platform.clear_requests()
    tf.apply(cfg4)
    assert len(paths(platform, "DELETE", rf"^/v9/projects/{pid}/link$")) == 2
    assert tf["korvex_project.p"]["git_repository"] is None
    assert tf.plan_is_empty()

    # Import by "team_id/project_id" and by "project_id" (the provider's team), then plan.
    for import_id in (f"team_local/{pid}", pid):
        fresh = make_tf(cfg4)
        fresh.import_resource("korvex_project.p", import_id)
        imported = fresh["korvex_project.p"]
        assert imported["id"] == pid and imported["team_id"] == "team_local"
        # No environment (its variables may belong to other resources); git
        # comments as the platform holds them.
        assert imported["environment"] is None
        assert imported["git_comments"] == {"on_commit": False, "on_pull_request": True}
        assert imported["password_protection"]["password"] == ""
        fresh.plan(cfg4)  # Terraform accepts the plan
        fresh.apply(cfg4)
        assert fresh.plan_is_empty()

    logs = tf.logs()
    for secret in SECRETS + [p["protection_bypass_for_automation_secret"], hook["url"]]:
        assert secret not in logs

    tf.destroy()
    assert tf.state == {}
    assert platform.store("projects") == {}


def test_bypass_secret_and_rename(tf, platform):
    secret = "A" * 16 + "b" * 16
    cfg = config({"name": "bypass", "protection_bypass_for_automation": True,
                  "protection_bypass_for_automation_secret": secret})
    tf.apply(cfg)
    assert tf["korvex_project.p"]["protection_bypass_for_automation_secret"] == secret
    assert tf["korvex_project.p"]["team_id"] is None
    assert tf.plan_is_empty()

    # Disabling revokes the secret; a new name is sent.
    cfg2 = config({"name": "renamed", "protection_bypass_for_automation": False})
    platform.clear_requests()
    tf.apply(cfg2)
    [revoke] = platform.requests(method="PATCH", path="protection-bypass$")
    assert revoke["json"] == {"revoke": {"regenerate": False, "secret": secret}}
    [update] = platform.requests(method="PATCH", path=r"^/v9/projects/[^/]+$")
    assert update["json"]["name"] == "renamed"
    p = tf["korvex_project.p"]
    assert p["protection_bypass_for_automation"] is False
    assert p["protection_bypass_for_automation_secret"] is None
    assert tf.plan_is_empty()
    assert secret not in tf.logs()


def test_elements_that_name_only_some_environments(tf, platform, token):
    """Elements that leave out target or custom_environment_ids read back
    with null there, so the next plan matches them and changes nothing."""
    cfg = config({"name": "targets", "environment": [
        {"key": "ONE", "value": "1", "target": ["production"]},
        {"key": "TWO", "value": "2", "target": ["preview", "development"], "sensitive": True},
    ]})
    tf.apply(cfg)
    for e in tf["korvex_project.p"]["environment"]:
        assert e["custom_environment_ids"] is None
    assert tf.plan_is_empty()
    assert tf.plan_is_empty()  # and again, after a refresh

    # A custom environment, then an element that names only it.
    pid = tf["korvex_project.p"]["id"]
    [env_id] = platform.seed(custom_environments=[{"projectId": pid, "slug": "staging", "description": "",
                                                   "branchMatcher": None, "createdAt": 1,
                                                   "updatedAt": 1}])["custom_environments"]
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_project"]["p"]["environment"].append(
        {"key": "THREE", "value": "3", "custom_environment_ids": [env_id]})
    tf.apply(cfg2)
    three = env_by_key(tf["korvex_project.p"])["THREE"]
    assert three["target"] is None and three["custom_environment_ids"] == [env_id]
    assert tf.plan_is_empty()

    # Changing one element leaves the others as they are in state.
    cfg3 = copy.deepcopy(cfg2)
    cfg3["resource"]["korvex_project"]["p"]["environment"][0]["value"] = "one again"
    tf.apply(cfg3)
    env = env_by_key(tf["korvex_project.p"])
    assert env["ONE"]["value"] == "one again" and env["TWO"]["value"] == "2"
    assert tf.plan_is_empty()


def test_sensitive_policy_at_plan_time(tf, platform):
    platform.seed(teams=[{"id": "team_strict", "slug": "strict", "name": "Strict",
                          "sensitiveEnvironmentVariablePolicy": "on"}])
    base = {"name": "strict", "team_id": "team_strict"}
    bad = dict(base, environment=[{"key": "K", "value": "v", "target": ["production"], "sensitive": False}])
    platform.clear_requests()
    with pytest.raises(TerraformError) as exc:
        tf.plan(config(bad))
    assert exc.value.summary == "Project Invalid"
    assert "forces all environment variables to be sensitive" in exc.value.detail
    assert len(platform.requests(path="^/v2/teams/")) == 1

    # Leaving `sensitive` out needs no team read, and the platform makes it sensitive.
    ok = dict(base, environment=[{"key": "K", "value": "v", "target": ["production"]}])
    platform.clear_requests()
    tf.plan(config(ok))
    assert platform.requests(path="^/v2/teams/") == []
    tf.apply(config(ok))
    [e] = tf["korvex_project.p"]["environment"]
    assert e["sensitive"] is True and e["value"] == "v"
    assert tf.plan_is_empty()


def test_data_source_reads_every_setting(tf, platform, token):
    created = api(platform, token, "POST", "/v8/projects?teamId=team_local", {
        "name": "ds-demo", "framework": "vite", "buildCommand": "vite build",
        "gitRepository": {"type": "github", "repo": "acme/site"},
        "environmentVariables": [
            {"key": "PLAIN", "value": "visible", "target": ["production"], "type": "encrypted"},
            {"key": "HIDDEN", "value": "never-shown", "target": ["preview"], "type": "sensitive"},
        ]})
    pid = created["id"]
    api(platform, token, "PATCH", f"/v9/projects/{pid}?teamId=team_local", {
        "passwordProtection": {"deploymentType": "all", "password": "pw-for-ds"},
        "trustedIps": {"deploymentType": "production", "protectionMode": "exclusive",
                       "addresses": [{"value": "1.2.3.4", "note": "n"}]},
        "gitComments": {"onCommit": True, "onPullRequest": False},
    })
    api(platform, token, "POST", f"/v2/projects/{pid}/deploy-hooks?teamId=team_local", {"name": "h", "ref": "main"})
    cfg = config(provider={"team": "team_local"}, data={"korvex_project": {"d": {"name": "ds-demo"}}})
    tf.apply(cfg)
    d = tf["data.korvex_project.d"]
    assert d["id"] == pid and d["team_id"] == "team_local"
    assert d["framework"] == "vite" and d["build_command"] == "vite build"
    assert d["password_protection"] == {"deployment_type": "all_deployments"}
    assert d["trusted_ips"] == {"deployment_type": "only_production_deployments",
                                "protection_mode": "trusted_ip_optional",
                                "addresses": [{"value": "1.2.3.4", "note": "n"}]}
    assert d["git_comments"] == {"on_commit": True, "on_pull_request": False}
    assert d["git_repository"]["repo"] == "acme/site"
    assert d["git_repository"]["deploy_hooks"] is None
    env = env_by_key(d)
    assert env["PLAIN"]["value"] == "visible"
    assert env["HIDDEN"]["value"] is None and env["HIDDEN"]["sensitive"] is True
    assert "never-shown" not in tf.logs() and "pw-for-ds" not in tf.logs()

    with pytest.raises(TerraformError) as exc:
        tf.apply(config(provider={"team": "team_local"}, data={"korvex_project": {"d": {"name": "no-such"}}}))
    assert exc.value.summary == "Error reading project"
    # The configured team ID (none here) and the name.
    assert exc.value.detail.startswith("Could not read project no-such, unexpected error: unable to get project: ")


def test_conflict_names_the_existing_variable(tf, platform, token):
    cfg = config({"name": "conflicts", "team_id": "team_local",
                  "environment": [{"key": "A", "value": "a", "target": ["production"]}]})
    tf.apply(cfg)
    pid = tf["korvex_project.p"]["id"]
    # A replaced by B: one variable to create. Someone creates B between plan and apply.
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_project"]["p"]["environment"] = [{"key": "B", "value": "b", "target": ["production"]}]
    plan = tf.plan(cfg2)
    made = api(platform, token, "POST", f"/v10/projects/{pid}/env?teamId=team_local",
               {"key": "B", "value": "outside", "target": ["production", "preview"], "type": "encrypted"})
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg2, plan=plan)
    assert exc.value.summary == "Error updating project"
    assert exc.value.detail.startswith(f"Could not upsert environment variables for project {pid}, unexpected error: ")
    assert exc.value.detail.endswith(
        f"the conflicting environment variable ID is team_local/{pid}/{made['created']['id']}")
    assert "outside" not in exc.value.detail and "outside" not in tf.logs()


def test_gone_project_and_failures(tf, platform, token):
    cfg = config({"name": "vanishing"})
    tf.apply(cfg)
    pid = tf["korvex_project.p"]["id"]
    api(platform, token, "DELETE", f"/v8/projects/{pid}")
    assert tf.plan(cfg).actions() == {"korvex_project.p": "create"}  # read removed it from state

    # A failed follow-up update leaves the created project in state (tainted).
    platform.fault(r"^/v9/projects/[^/]+$", method="PATCH", status=500)
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg)
    assert exc.value.summary == "Error updating project as part of creating project"
    assert tf.state["korvex_project.p"].tainted
    platform.clear_faults()
    tf.apply(cfg)
    assert tf.plan_is_empty()
    tf.destroy()


@pytest.mark.parametrize("project,summary,detail", [
    ({"name": "a" * 53}, "Invalid Attribute Value Length", "string length must be between 1 and 52, got: 53"),
    ({"name": "Demo"}, "Invalid Attribute Value Match",
     "The name of a Project can only contain up to 100 alphanumeric lowercase characters and hyphens"),
    ({"name": "demo", "environment": [{"key": "K", "value": "v"}]}, "Invalid Attribute Combination",
     'environment (key "K"): set target or custom_environment_ids'),
    ({"name": "demo", "protection_bypass_for_automation": True,
      "protection_bypass_for_automation_secret": "a" * 31}, "Invalid Attribute Value Match",
     "Specify `generate` to have the value generated automatically, or specify a 32 character secret."),
])
def test_configuration_checks(tf, platform, project, summary, detail):
    with pytest.raises(TerraformError) as exc:
        tf.validate(config(project))
    assert exc.value.has(summary, detail)
    assert [r for r in platform.requests() if "/projects" in r["path"]] == []
