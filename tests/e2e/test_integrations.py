"""Integrations and microfrontends end to end over the real binary: log drains,
webhooks, the endpoint verification code, integration access to projects,
microfrontend groups and their memberships."""

import copy

import pytest

from tfharness import TerraformError

TEAM = "team_local"
PROVIDER = {"team": "local-team"}
PRJ_A, PRJ_B, PRJ_C = "prj_int0001", "prj_int0002", "prj_int0003"


def seed_projects(platform, team=TEAM):
    platform.seed(projects=[
        {"id": PRJ_A, "name": "front", "accountId": team},
        {"id": PRJ_B, "name": "docs", "accountId": team},
        {"id": PRJ_C, "name": "blog", "accountId": team},
    ])


def config(resources=None, data=None, provider=None):
    cfg = {"provider": {"korvex": PROVIDER if provider is None else provider}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def managed(tf):
    return {a for a in tf.state if not a.startswith("data.")}


def requests(platform, method, path):
    return platform.requests(method=method, path=path)


def api(platform, token, method, path, body=None):
    """One call to the platform's API outside Terraform; its decoded answer."""
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


# ---------------------------------------------------------------- log drains

DRAIN_SECRET = "drain-secret-0123456789abcdefghijKLMN"


def drain_config():
    plain = {"delivery_format": "json", "environments": ["production", "preview"], "sources": ["edge", "lambda"],
             "endpoint": "https://logs.example.com/in", "project_ids": [PRJ_A, PRJ_B],
             "headers": {"X-Source": "korvex"}, "sampling_rate": 0.5}
    signed = {"delivery_format": "ndjson", "environments": ["production"], "sources": ["build"],
              "endpoint": "https://logs.example.com/signed", "secret": DRAIN_SECRET, "sampling_rate": 0}
    read = {"id": "${korvex_log_drain.plain.id}", "endpoint": "https://logs.example.com/in"}
    return config({"korvex_log_drain": {"plain": plain, "signed": signed}}, {"korvex_log_drain": {"plain": read}})


def test_log_drain_cycle(tf, make_tf, platform, token):
    seed_projects(platform)
    cfg = drain_config()
    tf.apply(cfg)
    drains = platform.store("log_drains")
    plain, signed = tf["korvex_log_drain.plain"], tf["korvex_log_drain.signed"]
    # The platform generated the first secret; the state keeps it (sensitive).
    assert plain["secret"] == drains[plain["id"]]["secret"] and len(plain["secret"]) >= 32
    assert signed["secret"] == DRAIN_SECRET
    assert plain["team_id"] == TEAM and plain["headers"] == {"X-Source": "korvex"}
    bodies = {r["json"]["url"]: r["json"] for r in requests(platform, "POST", r"^/v1/log-drains$")}
    assert "secret" not in bodies["https://logs.example.com/in"]
    assert bodies["https://logs.example.com/signed"]["samplingRate"] == 0
    assert "headers" not in bodies["https://logs.example.com/signed"]
    assert "projectIds" not in bodies["https://logs.example.com/signed"]
    ds = tf.values()["data.korvex_log_drain.plain"]
    assert ds["sources"] == ["edge", "lambda"] and ds["sampling_rate"] == 0.5 and "secret" not in ds
    assert DRAIN_SECRET not in tf.logs() and plain["secret"] not in tf.logs()
    assert tf.plan_is_empty()

    # A read never takes the secret from the platform's answer.
    changed = dict(drains[plain["id"]], secret="rotated-outside-0123456789abcdefghij")
    platform.seed(log_drains=[changed])
    tf.refresh()
    assert tf["korvex_log_drain.plain"]["secret"] == plain["secret"]

    # Every change replaces the drain; un-setting the secret does not.
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_log_drain"]["plain"]["environments"] = ["production"]
    del cfg2["resource"]["korvex_log_drain"]["signed"]["secret"]
    actions = tf.plan(cfg2).actions()
    assert actions["korvex_log_drain.plain"] == "replace" and actions["korvex_log_drain.signed"] == "noop"
    tf.apply(cfg2)
    assert tf["korvex_log_drain.plain"]["id"] != plain["id"]
    assert plain["id"] not in platform.store("log_drains")
    assert tf.plan_is_empty(cfg2)

    # Import by drain ID alone, under the provider's team: the secret comes from the platform.
    fresh = make_tf(cfg)
    fresh.import_resource("korvex_log_drain.signed", signed["id"])
    state = fresh["korvex_log_drain.signed"]
    assert state["team_id"] == TEAM and state["secret"] == DRAIN_SECRET and state["sampling_rate"] == 0
    imported = [r for r in requests(platform, "GET", r"^/v1/log-drains/") if r["query"].get("teamId") == TEAM]
    assert imported

    # Drift: a drain deleted outside is planned again.
    new_id = tf["korvex_log_drain.plain"]["id"]
    api(platform, token, "DELETE", f"/v1/log-drains/{new_id}?teamId={TEAM}")
    assert tf.plan(cfg2).actions()["korvex_log_drain.plain"] == "create"

    # Deleting a drain the platform no longer knows succeeds.
    platform.fault(r"^/v1/log-drains/", method="DELETE", status=404, count=-1)
    tf.destroy(cfg2)
    assert managed(tf) == set()


def test_log_drain_checks(tf, platform):
    base = {"delivery_format": "json", "environments": ["production"], "sources": ["edge"],
            "endpoint": "https://logs.example.com/in"}
    bad = [
        ({"headers": {f"H{i}": "v" for i in range(6)}}, "Invalid Attribute Value"),
        ({"sources": ["edge", "console"]}, "Invalid Attribute Value Match"),
        ({"environments": ["development"]}, "Invalid Attribute Value Match"),
        ({"environments": []}, "Invalid Attribute Value"),
        ({"secret": "too-short"}, "Invalid Attribute Value Length"),
        ({"sampling_rate": 1.5}, "Invalid Attribute Value"),
        ({"delivery_format": "xml"}, "Invalid Attribute Value Match"),
    ]
    for change, summary in bad:
        with pytest.raises(TerraformError) as exc:
            tf.validate(config({"korvex_log_drain": {"d": {**base, **change}}}))
        assert any(d.summary.startswith(summary) for d in exc.value.diagnostics), (change, exc.value)
    assert platform.requests(path=r"^/v1/log-drains") == []

    # A log drain data source that finds nothing reports it.
    with pytest.raises(TerraformError) as exc:
        tf.plan(config(data={"korvex_log_drain": {"d": {"id": "ld_missing", "endpoint": "https://x.example"}}}))
    assert exc.value.summary == "Error reading Log Drain"
    assert "ld_missing" in exc.value.detail

    # Update is never called: every attribute replaces.
    seed_projects(platform)
    tf.apply(config({"korvex_log_drain": {"d": base}}))

    # The data source's endpoint must be the drain's.
    other = {"id": tf["korvex_log_drain.d"]["id"], "endpoint": "https://elsewhere.example.com"}
    with pytest.raises(TerraformError) as exc:
        tf.plan(config({"korvex_log_drain": {"d": base}}, {"korvex_log_drain": {"o": other}}))
    assert exc.value.summary == "Error reading Log Drain"
    assert "not to the configured endpoint https://elsewhere.example.com" in exc.value.detail
    plan = tf.plan(config({"korvex_log_drain": {"d": {**base, "headers": {"A": "b"}}}}))
    assert plan.actions()["korvex_log_drain.d"] == "replace"
    tf.destroy()


# ---------------------------------------------------------------- webhooks and endpoint verification

def test_webhook_cycle(tf, make_tf, platform, token):
    seed_projects(platform)
    hook = {"events": ["deployment.created", "project.removed"], "endpoint": "https://hooks.example.com/k"}
    scoped = {"events": ["deployment.error"], "endpoint": "https://hooks.example.com/p", "project_ids": [PRJ_A]}
    cfg = config({"korvex_webhook": {"all": hook, "scoped": scoped}})
    tf.apply(cfg)
    stored = platform.store("webhooks")
    first = tf["korvex_webhook.all"]
    assert first["secret"] == stored[first["id"]]["_secret"]
    assert first["team_id"] == TEAM and first["project_ids"] is None
    assert tf["korvex_webhook.scoped"]["project_ids"] == [PRJ_A]
    bodies = {r["json"]["url"]: r["json"] for r in requests(platform, "POST", r"^/v1/webhooks$")}
    assert "projectIds" not in bodies["https://hooks.example.com/k"]
    assert bodies["https://hooks.example.com/p"]["projectIds"] == [PRJ_A]
    assert first["secret"] not in tf.logs() and "hooks.example.com" not in tf.logs()
    assert tf.plan_is_empty()

    # The platform never answers the secret again; the state keeps the one from creation.
    tf.refresh()
    assert tf["korvex_webhook.all"]["secret"] == first["secret"]

    # A new event set replaces the webhook, with a new secret.
    cfg["resource"]["korvex_webhook"]["all"]["events"] = ["deployment.succeeded"]
    assert tf.plan(cfg).actions() == {"korvex_webhook.all": "replace", "korvex_webhook.scoped": "noop"}
    tf.apply(cfg)
    second = tf["korvex_webhook.all"]
    assert second["id"] != first["id"] and second["secret"] != first["secret"]
    assert first["id"] not in platform.store("webhooks")

    # Webhooks cannot be imported.
    with pytest.raises(TerraformError) as exc:
        make_tf(cfg).import_resource("korvex_webhook.all", second["id"])
    assert "import" in exc.value.summary.lower()

    # Drift, then a destroy that meets a webhook already gone.
    api(platform, token, "DELETE", f"/v1/webhooks/{second['id']}?teamId={TEAM}")
    assert tf.plan(cfg).actions()["korvex_webhook.all"] == "create"
    tf.apply(cfg)
    third = tf["korvex_webhook.all"]["id"]
    platform.fault(rf"^/v1/webhooks/{third}$", method="DELETE", status=404)
    tf.destroy(cfg)
    assert tf.state == {} and list(platform.store("webhooks")) == [third]


def test_webhook_checks(tf, platform):
    for events in (["deployment.created", "deployment.promoted"], []):
        with pytest.raises(TerraformError) as exc:
            tf.validate(config({"korvex_webhook": {"w": {"events": events, "endpoint": "https://h.example"}}}))
        assert exc.value.summary.startswith("Invalid Attribute Value"), events
    assert platform.requests(path=r"^/v1/webhooks") == []


def test_endpoint_verification(make_tf, platform, token):
    def verification_code(team):
        return api(platform, token, "GET", "/v1/verify-endpoint" + (f"?teamId={team}" if team else ""))[
            "verificationCode"]

    # Without a provider team: no team query at all, and team_id stays null.
    tf = make_tf()
    tf.apply(config(data={"korvex_endpoint_verification": {"v": {}}}, provider={}))
    v = tf.values()["data.korvex_endpoint_verification.v"]
    assert v == {"id": verification_code(None), "verification_code": verification_code(None), "team_id": None}
    [req] = requests(platform, "GET", r"^/v1/verify-endpoint$")[:1]
    assert "teamId" not in req["query"]

    # The provider's team scopes the call; a configured team_id is kept as given.
    tf2 = make_tf()
    tf2.apply(config(data={"korvex_endpoint_verification": {"d": {}, "t": {"team_id": TEAM}}}))
    values = tf2.values()
    assert values["data.korvex_endpoint_verification.d"]["verification_code"] == verification_code(TEAM)
    assert values["data.korvex_endpoint_verification.d"]["team_id"] is None
    assert values["data.korvex_endpoint_verification.t"]["team_id"] == TEAM

    platform.fault(r"^/v1/verify-endpoint$", status=500)
    with pytest.raises(TerraformError) as exc:
        make_tf().plan(config(data={"korvex_endpoint_verification": {"v": {}}}))
    assert exc.value.summary == "Failed to get verification code"


# ---------------------------------------------------------------- integration project access

ICFG = "icfg_int0001"


def access_path(project):
    return rf"^/v1/integrations/configuration/{ICFG}/project/{project}$"


def test_integration_project_access_cycle(tf, platform, token):
    seed_projects(platform)
    platform.seed(integration_configurations=[{"id": ICFG, "ownerId": TEAM, "projectSelection": "selected"}])
    cfg = config({"korvex_integration_project_access": {"a": {"integration_id": ICFG, "project_id": PRJ_A}}})
    tf.apply(cfg)
    assert tf["korvex_integration_project_access.a"] == {"integration_id": ICFG, "project_id": PRJ_A,
                                                         "team_id": TEAM}
    [grant] = requests(platform, "POST", access_path(PRJ_A))
    assert grant["body"] == '{ "allowed": true }' and grant["query"]["teamId"] == TEAM
    assert tf.plan_is_empty()

    # Access withdrawn outside Terraform: the read drops it and the plan grants it again.
    api(platform, token, "POST", f"/v1/integrations/configuration/{ICFG}/project/{PRJ_A}?teamId={TEAM}",
        {"allowed": False})
    assert tf.plan().actions()["korvex_integration_project_access.a"] == "create"
    tf.apply()

    # Another project replaces the access: revoke, then grant.
    platform.clear_requests()
    cfg["resource"]["korvex_integration_project_access"]["a"]["project_id"] = PRJ_B
    assert tf.plan(cfg).actions()["korvex_integration_project_access.a"] == "replace"
    tf.apply(cfg)
    [revoke] = requests(platform, "POST", access_path(PRJ_A))
    assert revoke["body"] == '{ "allowed": false }'
    assert [r["body"] for r in requests(platform, "POST", access_path(PRJ_B))] == ['{ "allowed": true }']

    # The project deleted outside Terraform: its access is gone with it.
    api(platform, token, "DELETE", f"/v8/projects/{PRJ_B}?teamId={TEAM}")
    tf.refresh(cfg)
    assert "korvex_integration_project_access.a" not in tf.state


def test_integration_project_access_refusals(tf, platform):
    seed_projects(platform)
    cfg = config({"korvex_integration_project_access": {"a": {"integration_id": "icfg_none",
                                                               "project_id": PRJ_A}}})
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg)
    assert exc.value.summary == "Error granting integration project access"
    assert exc.value.detail.startswith("Could not grant integration project access, unexpected error: ")

    platform.seed(integration_configurations=[{"id": ICFG, "ownerId": TEAM, "projectSelection": "selected"}])
    ok_cfg = config({"korvex_integration_project_access": {"a": {"integration_id": ICFG, "project_id": PRJ_A}}})
    tf.apply(ok_cfg)
    platform.fault(access_path(PRJ_A), method="POST", status=500)
    with pytest.raises(TerraformError) as exc:
        tf.destroy(ok_cfg)
    assert exc.value.summary == "Error revoking integration project access"
    tf.destroy(ok_cfg)
    assert platform.store("integration_project_access") == {}


# ---------------------------------------------------------------- microfrontend groups and memberships

def mfe_config(name="Storefront", route=None, default_project=PRJ_A, observability=None, data=True):
    default_app = {"project_id": default_project}
    if route is not None:
        default_app["default_route"] = route
    member = {"project_id": PRJ_B, "microfrontend_group_id": "${korvex_microfrontend_group.g.id}",
              "default_route": "/docs"}
    if observability is not None:
        member["route_observability_to_this_project"] = observability
    resources = {"korvex_microfrontend_group": {"g": {"name": name, "default_app": default_app}},
                 "korvex_microfrontend_group_membership": {"b": member}}
    ds = None
    if data:
        ds = {"korvex_microfrontend_group": {"g": {"id": "${korvex_microfrontend_group.g.id}"}},
              "korvex_microfrontend_group_membership": {"b": {
                  "project_id": "${korvex_microfrontend_group_membership.b.project_id}",
                  "microfrontend_group_id": "${korvex_microfrontend_group.g.id}"}}}
    return config(resources, ds)


def membership_bodies(platform, project):
    return [r["json"] for r in requests(platform, "PATCH", rf"^/projects/{project}/microfrontends$")]


def test_microfrontend_group_cycle(tf, make_tf, platform, token):
    seed_projects(platform)
    cfg = mfe_config()
    tf.apply(cfg)
    group = tf["korvex_microfrontend_group.g"]
    gid = group["id"]
    assert group["slug"] == "storefront" and group["team_id"] == TEAM
    # Without a route the default app takes the one the platform gives.
    assert group["default_app"] == {"project_id": PRJ_A, "default_route": "/"}
    [default_body] = membership_bodies(platform, PRJ_A)
    assert default_body["isDefaultApp"] is True and "defaultRoute" not in default_body
    member = tf["korvex_microfrontend_group_membership.b"]
    assert member == {"project_id": PRJ_B, "microfrontend_group_id": gid, "team_id": TEAM,
                      "default_route": "/docs", "route_observability_to_this_project": True}
    [member_body] = membership_bodies(platform, PRJ_B)
    assert member_body["routeObservabilityToThisProject"] is True and "isDefaultApp" not in member_body
    values = tf.values()
    assert values["data.korvex_microfrontend_group.g"]["default_app"] == {"project_id": PRJ_A, "default_route": "/"}
    assert values["data.korvex_microfrontend_group_membership.b"]["default_route"] == "/docs"
    assert tf.plan_is_empty()

    # A new name and a new default route are updates in place, and the route reaches the platform.
    platform.clear_requests()
    cfg = mfe_config(name="Shop front", route="/shop", observability=False)
    actions = tf.plan(cfg).actions()
    assert actions["korvex_microfrontend_group.g"] == "update"
    assert actions["korvex_microfrontend_group_membership.b"] == "update"
    tf.apply(cfg)
    group = tf["korvex_microfrontend_group.g"]
    assert group["id"] == gid and group["name"] == "Shop front" and group["slug"] == "shop-front"
    assert group["default_app"] == {"project_id": PRJ_A, "default_route": "/shop"}
    assert platform.store("microfrontend_memberships")[PRJ_A]["defaultRoute"] == "/shop"
    [member_body] = membership_bodies(platform, PRJ_B)
    assert "routeObservabilityToThisProject" not in member_body
    assert tf["korvex_microfrontend_group_membership.b"]["route_observability_to_this_project"] is False
    assert tf.plan_is_empty(cfg)

    # Import: the group by its ID alone, the membership as "group/project", both under the provider's team.
    fresh = make_tf(mfe_config(name="Shop front", route="/shop", observability=False, data=False))
    fresh.import_resource("korvex_microfrontend_group.g", gid)
    fresh.import_resource("korvex_microfrontend_group_membership.b", f"{gid}/{PRJ_B}")
    assert fresh["korvex_microfrontend_group.g"]["team_id"] == TEAM
    assert fresh["korvex_microfrontend_group_membership.b"]["default_route"] == "/docs"
    assert fresh.plan_is_empty()

    # The member project taken out of the group outside Terraform: the membership is planned again.
    api(platform, token, "PATCH", f"/projects/{PRJ_B}/microfrontends?teamId={TEAM}",
        {"projectId": PRJ_B, "enabled": False})
    tf.refresh(cfg)
    assert "korvex_microfrontend_group_membership.b" not in tf.state
    assert tf.plan(cfg).actions()["korvex_microfrontend_group_membership.b"] == "create"
    tf.apply(cfg)
    assert tf.plan_is_empty(cfg)

    # Another default project replaces the group: its default app leaves, it is deleted, a new one made.
    platform.clear_requests()
    cfg = mfe_config(name="Shop front", route="/shop", observability=False, default_project=PRJ_C)
    assert tf.plan(cfg).actions()["korvex_microfrontend_group.g"] == "replace"
    tf.apply(cfg)
    assert tf["korvex_microfrontend_group.g"]["id"] != gid
    assert gid not in platform.store("microfrontend_groups")
    assert PRJ_A not in platform.store("microfrontend_memberships")
    assert tf.plan_is_empty(cfg)

    tf.destroy(cfg)
    assert managed(tf) == set()
    assert platform.store("microfrontend_groups") == {} and platform.store("microfrontend_memberships") == {}


def test_microfrontend_group_gone_outside(tf, platform, token):
    seed_projects(platform)
    cfg = mfe_config(data=False)
    tf.apply(cfg)
    gid = tf["korvex_microfrontend_group.g"]["id"]
    for project in (PRJ_B, PRJ_A):
        api(platform, token, "PATCH", f"/projects/{project}/microfrontends?teamId={TEAM}",
            {"projectId": project, "enabled": False})
    api(platform, token, "DELETE", f"/teams/{TEAM}/microfrontends/{gid}")

    # Both the group and its membership leave the state; the next plan creates them again.
    tf.refresh(cfg)
    assert tf.state == {}
    assert tf.plan(cfg).actions() == {"korvex_microfrontend_group.g": "create",
                                      "korvex_microfrontend_group_membership.b": "create"}

    # Deleting what is already gone succeeds.
    tf.apply(cfg)
    platform.fault(r"^/teams/[^/]+/microfrontends/", method="DELETE", status=404)
    platform.fault(rf"^/projects/{PRJ_B}/microfrontends$", method="PATCH", status=404)
    tf.destroy(cfg)
    assert tf.state == {}


def test_microfrontend_refusals(tf, make_tf, platform):
    seed_projects(platform)
    # A group data source that finds nothing reports it, as does a membership of a project outside the group.
    with pytest.raises(TerraformError) as exc:
        tf.plan(config(data={"korvex_microfrontend_group": {"g": {"id": "mfe_missing"}}}))
    assert exc.value.summary == "Error reading microfrontend group"
    assert "mfe_missing" in exc.value.detail

    tf.apply(mfe_config(data=False))
    gid = tf["korvex_microfrontend_group.g"]["id"]
    with pytest.raises(TerraformError) as exc:
        tf.plan(config(data={"korvex_microfrontend_group_membership": {"m": {
            "project_id": PRJ_C, "microfrontend_group_id": gid}}}))
    assert exc.value.summary == "Error reading microfrontend group membership"

    # A second group with the same default app is refused; nothing of it reaches the state.
    other = mfe_config(data=False)
    other["resource"]["korvex_microfrontend_group"]["h"] = {"name": "Other", "default_app": {"project_id": PRJ_A}}
    with pytest.raises(TerraformError) as exc:
        tf.apply(other)
    assert exc.value.summary == "Error creating microfrontend default app group membership"
    assert "korvex_microfrontend_group.h" not in tf.state
    assert list(platform.store("microfrontend_groups")) == [gid]  # the half-made group is not left behind

    # Without any team every group call stops before reaching the platform.
    platform.clear_requests()
    with pytest.raises(TerraformError) as exc:
        make_tf().plan(config(data={"korvex_microfrontend_group": {"g": {"id": gid}}}, provider={}))
    assert "team_id is required" in exc.value.detail
    assert platform.requests(path=r"^/v1/microfrontends/") == []


# ---------------------------------------------------------------- whole cycles, real CLI and harness

@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf, tmp_path):
    """The real terraform CLI (skipped without terraform on the PATH), with
    the provider's log kept in a file, or the harness."""
    if request.param == "cli":
        log = tmp_path / "terraform.log"
        cli = request.getfixturevalue("make_tf_cli")(env={"TF_LOG_PROVIDER": "TRACE", "TF_LOG_PATH": str(log)})
        cli.provider_log = lambda: log.read_text(errors="replace") if log.exists() else ""
        return cli
    tf = make_tf()
    tf.provider_log = tf.logs
    return tf


def changes(plan):
    return {a: act for a, act in plan.actions().items() if act not in ("noop", "read") and not a.startswith("data.")}


def forget(runner, address):
    if hasattr(runner, "state_rm"):
        runner.state_rm(address)
    else:
        del runner.state[address]


def managed_values(runner):
    return {a: v for a, v in runner.values().items() if not a.startswith("data.")}


def integrations_config(sources=("edge",), events=("deployment.created",), project=PRJ_A):
    return config(
        {
            "korvex_log_drain": {"d": {"delivery_format": "json", "environments": ["production"],
                                       "sources": list(sources), "endpoint": "https://logs.example.com/cycle",
                                       "project_ids": [PRJ_A, PRJ_B], "headers": {"X-Cycle": "yes"}}},
            "korvex_webhook": {"w": {"events": list(events), "endpoint": "https://hooks.example.com/cycle"}},
            "korvex_integration_project_access": {"a": {"integration_id": ICFG, "project_id": project}},
        },
        {
            "korvex_endpoint_verification": {"v": {}},
            "korvex_log_drain": {"d": {"id": "${korvex_log_drain.d.id}", "endpoint": "https://logs.example.com/cycle"}},
        })


def test_integrations_whole_cycle(runner, platform, token):
    seed_projects(platform)
    platform.seed(integration_configurations=[{"id": ICFG, "ownerId": TEAM, "projectSelection": "selected"}])
    cfg = integrations_config()
    values = runner.apply(cfg)
    drain, hook = values["korvex_log_drain.d"], values["korvex_webhook.w"]
    assert drain["secret"] == platform.store("log_drains")[drain["id"]]["secret"]
    assert hook["secret"] == platform.store("webhooks")[hook["id"]]["_secret"]
    assert values["data.korvex_log_drain.d"]["headers"] == {"X-Cycle": "yes"}
    assert values["data.korvex_endpoint_verification.v"]["verification_code"]
    assert values["korvex_integration_project_access.a"]["team_id"] == TEAM
    assert runner.plan_is_empty(cfg)
    secrets = {drain["secret"], hook["secret"]}

    # Every attribute of these types replaces.
    cfg2 = integrations_config(sources=("edge", "build"), events=("deployment.created", "deployment.error"),
                               project=PRJ_B)
    plan = runner.plan(cfg2)
    assert changes(plan) == {"korvex_log_drain.d": "replace", "korvex_webhook.w": "replace",
                             "korvex_integration_project_access.a": "replace"}
    values = runner.apply(cfg2, plan=plan)
    assert values["korvex_log_drain.d"]["id"] != drain["id"] and values["korvex_webhook.w"]["id"] != hook["id"]
    assert list(platform.store("integration_project_access")) == [f"{ICFG}/{PRJ_B}"]
    secrets |= {values["korvex_log_drain.d"]["secret"], values["korvex_webhook.w"]["secret"]}
    assert runner.plan_is_empty(cfg2)

    # Import of the drain by its ID alone, then an empty plan.
    drain_id = values["korvex_log_drain.d"]["id"]
    forget(runner, "korvex_log_drain.d")
    runner.import_resource("korvex_log_drain.d", drain_id, config=cfg2)
    assert runner.plan_is_empty(cfg2)

    # Drift: the webhook deleted and the access revoked outside Terraform are planned again.
    api(platform, token, "DELETE", f"/v1/webhooks/{values['korvex_webhook.w']['id']}?teamId={TEAM}")
    api(platform, token, "POST", f"/v1/integrations/configuration/{ICFG}/project/{PRJ_B}?teamId={TEAM}",
        {"allowed": False})
    assert changes(runner.plan(cfg2)) == {"korvex_webhook.w": "create", "korvex_integration_project_access.a": "create"}
    values = runner.apply(cfg2)
    secrets.add(values["korvex_webhook.w"]["secret"])
    assert runner.plan_is_empty(cfg2)

    runner.destroy(cfg2)
    assert managed_values(runner) == {}
    assert platform.store("log_drains") == {} and platform.store("webhooks") == {}
    assert platform.store("integration_project_access") == {}

    # The secrets live in the state only.
    log = runner.provider_log()
    assert "creating log drain" in log
    for secret in secrets:
        assert secret not in log


def microfrontends_config(name="Cycle", route=None, default_project=PRJ_A, observability=None):
    cfg = mfe_config(name=name, route=route, default_project=default_project, observability=observability)
    return cfg


def test_microfrontends_whole_cycle(runner, platform, token):
    seed_projects(platform)
    cfg = microfrontends_config()
    values = runner.apply(cfg)
    gid = values["korvex_microfrontend_group.g"]["id"]
    assert values["korvex_microfrontend_group.g"]["default_app"] == {"project_id": PRJ_A, "default_route": "/"}
    assert values["data.korvex_microfrontend_group_membership.b"]["route_observability_to_this_project"] is True
    assert runner.plan_is_empty(cfg)

    # Updates in place: the group's name and default route, the member's observability.
    cfg = microfrontends_config(name="Cycle two", route="/home", observability=False)
    plan = runner.plan(cfg)
    assert changes(plan) == {"korvex_microfrontend_group.g": "update",
                             "korvex_microfrontend_group_membership.b": "update"}
    values = runner.apply(cfg, plan=plan)
    assert values["korvex_microfrontend_group.g"]["id"] == gid
    assert values["korvex_microfrontend_group.g"]["slug"] == "cycle-two"
    assert platform.store("microfrontend_memberships")[PRJ_A]["defaultRoute"] == "/home"
    assert runner.plan_is_empty(cfg)

    # Import of the membership as "group/project", then an empty plan.
    forget(runner, "korvex_microfrontend_group_membership.b")
    runner.import_resource("korvex_microfrontend_group_membership.b", f"{gid}/{PRJ_B}", config=cfg)
    assert runner.plan_is_empty(cfg)

    # Drift: the member taken out of the group outside Terraform joins again.
    api(platform, token, "PATCH", f"/projects/{PRJ_B}/microfrontends?teamId={TEAM}",
        {"projectId": PRJ_B, "enabled": False})
    assert changes(runner.plan(cfg)) == {"korvex_microfrontend_group_membership.b": "create"}
    runner.apply(cfg)
    assert runner.plan_is_empty(cfg)

    # Another default app replaces the group, and with it the membership.
    cfg = microfrontends_config(name="Cycle two", route="/home", observability=False, default_project=PRJ_C)
    assert changes(runner.plan(cfg)) == {"korvex_microfrontend_group.g": "replace",
                                         "korvex_microfrontend_group_membership.b": "replace"}
    values = runner.apply(cfg)
    assert values["korvex_microfrontend_group.g"]["id"] != gid
    assert runner.plan_is_empty(cfg)

    runner.destroy(cfg)
    assert managed_values(runner) == {}
    assert platform.store("microfrontend_groups") == {} and platform.store("microfrontend_memberships") == {}
