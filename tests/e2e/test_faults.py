"""When the platform fails half-way: every fault ends in one clear error (or in
success where the pipeline retries), no crash, no hang, no secret in a
diagnostic or the provider's log; once the fault is gone, a refresh and a new
apply leave the platform with exactly the objects the configuration describes
and a state whose next plan is empty.

The faults are injected through the local platform's fault rules; "handle"
lets the platform make the object before the answer is lost.
"""

import hashlib
import re
import threading
import time

import pytest

from tfharness import TerraformError
from tfharness import core

SECRETS = ["f4ults-single-var-s3cret", "f4ults-batch-var-s3cret", "F4ultsBypassSecret0123456789abcd"]

PROJECT = r"^/v8/projects$"
PROJECT_GET = r"^/v10/projects/[^/]+$"
PROJECT_ENV_GET = r"^/v8/projects/[^/]+/env$"
BYPASS = r"^/v10/projects/[^/]+/protection-bypass$"
ENV = r"^/v10/projects/[^/]+/env$"
ENV_ONE = r"^/v10/projects/[^/]+/env/[^/]+$"
DEPLOY = r"^/v12/dakto/deployments$"
DEPLOY_GET = r"^/v13/deployments/"

INJECTED = {"error": {"code": "injected_fault", "message": "Injected fault"}}

# The faults of the table: rule effect, and what the failing call reports
# (None: the call succeeds, after a retry or a wait).
FAULTS = {
    "429 with Retry-After": ({"status": 429, "headers": {"Retry-After": "1"}, "body": INJECTED}, None),
    "429 without Retry-After": ({"status": 429, "body": INJECTED}, None),
    "500": ({"status": 500, "body": INJECTED}, "injected_fault - Injected fault"),
    "502 empty body": ({"status": 502, "body": ""}, "502 - Bad Gateway"),
    "503": ({"status": 503, "body": INJECTED}, "injected_fault - Injected fault"),
    "slow answer": ({"delay": 1.5}, None),
    "truncated body": ({"truncated": True}, "error reading response body: "),
    "malformed JSON": ({"malformed": True, "handle": True}, "error unmarshaling response: status 200, content type "),
    "empty 200": ({"empty": True, "handle": True}, "error unmarshaling response: status 200, content type none, an "
                                                    "empty answer"),
    "HTML error page": ({"html": True}, "error performing API request: 502 "),
    "reset mid-body": ({"reset": True}, "error reading response body: "),
    "reset before any answer": ({"abort": True, "handle": True}, "error doing http request: "),
}


# Faults a read (GET) gets past: it is sent again after a lost connection,
# an answer cut short or a gateway error.
READ_RETRIED = {"502 empty body", "503", "truncated body", "HTML error page", "reset mid-body",
                "reset before any answer"}


def world(name="faults"):
    """A project with its automation bypass, one variable and a batch of two."""
    return {
        "provider": {"korvex": {}},
        "resource": {
            "korvex_project": {"p": {
                "name": name,
                "protection_bypass_for_automation": True,
                "protection_bypass_for_automation_secret": SECRETS[2],
            }},
            "korvex_project_environment_variable": {"v": {
                "project_id": "${korvex_project.p.id}", "key": "SINGLE", "value": SECRETS[0],
                "target": ["production"]}},
            "korvex_project_environment_variables": {"b": {
                "project_id": "${korvex_project.p.id}",
                "depends_on": ["korvex_project_environment_variable.v"],
                "variables": [{"key": "BATCH_A", "value": SECRETS[1], "target": ["preview"]},
                              {"key": "BATCH_B", "value": "plain", "target": ["preview"]}]}},
        },
    }


@pytest.fixture
def ftf(make_tf):
    # A hang fails the call instead of the session.
    return make_tf(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"}, rpc_timeout=60)


def assert_clean(tf, diags=()):
    text = tf.logs() + "".join(f"{d.summary} {d.detail}" for d in diags)
    for s in SECRETS:
        assert s not in text, s


def fail(tf, config, summary, detail_part):
    """Applies, expecting exactly one error with this summary."""
    with pytest.raises(TerraformError) as exc:
        tf.apply(config)
    errors = exc.value.errors
    assert [e.summary for e in errors] == [summary], exc.value
    assert detail_part in errors[0].detail, errors[0].detail
    assert_clean(tf, exc.value.diagnostics)
    return errors[0]


def adopt_lost_project(tf, config, error):
    """A project whose creation answer was lost is in the way of the next
    apply; the conflict error names it and the import command that adopts it."""
    m = re.search(r"terraform import korvex_project\.<resource name> (\S+)$", error.detail)
    assert m, error.detail
    tf.import_resource("korvex_project.p", m.group(1), config)


def converge(tf, platform, config, name="faults"):
    """Fault gone: apply again (refreshing first); the platform holds exactly
    what the configuration describes and the next plan is empty."""
    platform.clear_faults()
    try:
        tf.apply(config)
    except TerraformError as exc:
        # Only a project whose creation answer was lost may be in the way.
        assert exc.summary == "Error creating project" and "already exists" in exc.detail, exc
        adopt_lost_project(tf, config, exc.errors[0])
        tf.apply(config)
    projects = [p for p in platform.store("projects").values() if p["name"] == name]
    assert len(projects) == 1
    pid = projects[0]["id"]
    assert tf["korvex_project.p"]["id"] == pid
    env = sorted(e["key"] for e in platform.store("env").values() if e.get("projectId") == pid)
    assert env == ["BATCH_A", "BATCH_B", "SINGLE"]
    bypass = projects[0].get("protectionBypass") or {}
    assert list(bypass) == [SECRETS[2]]
    assert tf.plan_is_empty()
    assert_clean(tf)


@pytest.mark.parametrize("fault", FAULTS, ids=list(FAULTS))
def test_project_create(ftf, platform, fault):
    effect, expect = FAULTS[fault]
    platform.fault(PROJECT, method="POST", **effect)
    config = world()
    if expect is None:
        ftf.apply(config)
        if "Retry-After" in fault:
            assert [r["status"] for r in platform.requests("POST", PROJECT)] == [429, 200]
    elif effect.get("handle") or effect.get("truncated") or effect.get("reset"):
        # Made, and the answer lost or cut short: the project of its name,
        # made since the request went out, is recorded.
        ftf.apply(config)
        assert [w.summary for w in ftf.warnings] == ["Recovered project after a lost answer"]
        assert len(platform.requests("POST", PROJECT)) == 1
    else:
        fail(ftf, config, "Error creating project", "Could not create project, unexpected error: " + expect)
        assert "korvex_project.p" not in ftf.state
        # Never sent again behind the caller's back.
        assert len(platform.requests("POST", PROJECT)) == 1
    converge(ftf, platform, config)


@pytest.mark.parametrize("path,method,summary", [
    (PROJECT_ENV_GET, "GET", "Error reading project environment variables"),
    (BYPASS, "PATCH", "Error adding protection bypass for automation"),
])
@pytest.mark.parametrize("fault", ["500", "truncated body", "reset mid-body"])
def test_project_created_then_follow_up_fails(ftf, platform, path, method, summary, fault):
    effect, expect = FAULTS[fault]
    if method == "GET":
        effect = {**effect, "count": -1}   # lasting, so that the read's retries do not get past it
    platform.fault(path, method=method, **effect)
    config = world()
    fail(ftf, config, summary, expect)
    platform.clear_faults()
    # The project was made: it is in state, tainted, and replaced next time.
    made = ftf.state["korvex_project.p"]
    assert made.tainted and made.value["id"] and made.value["name"] == "faults"
    assert ftf.plan(config).actions()["korvex_project.p"] == "replace"
    converge(ftf, platform, config)
    assert [p["id"] for p in platform.store("projects").values()] != [made.value["id"]]


@pytest.mark.parametrize("fault", FAULTS, ids=list(FAULTS))
def test_project_refresh_then_variable_update(ftf, platform, fault):
    config = world()
    ftf.apply(config)
    effect, expect = FAULTS[fault]

    platform.fault(PROJECT_GET, method="GET", **effect)
    if expect is None or fault in READ_RETRIED:
        ftf.refresh(config)
    else:
        with pytest.raises(TerraformError) as exc:
            ftf.refresh(config)
        assert [e.summary for e in exc.value.errors] == ["Error reading project"]
        assert expect in exc.value.detail
        assert_clean(ftf, exc.value.diagnostics)
    platform.clear_faults()

    config["resource"]["korvex_project_environment_variable"]["v"]["comment"] = "changed"
    platform.fault(ENV_ONE, method="PATCH", **effect)
    if expect is None:
        ftf.apply(config)
    else:
        fail(ftf, config, "Error updating project environment variable", expect)
    converge(ftf, platform, config)
    env = [e for e in platform.store("env").values() if e["key"] == "SINGLE"]
    assert [e.get("comment") for e in env] == ["changed"]


@pytest.mark.parametrize("fault", FAULTS, ids=list(FAULTS))
def test_batch_create(ftf, platform, fault):
    effect, expect = FAULTS[fault]
    # The batch is the second variable POST (the single variable is the first).
    platform.fault(ENV, method="POST", skip=1, **effect)
    config = world()
    if expect is None:
        ftf.apply(config)
    else:
        fail(ftf, config, "Error creating project environment variables", expect)
    converge(ftf, platform, config)


def test_transport_errors_name_what_failed_and_where(make_tf, platform):
    # Nothing listens on the port: the error says so, with the URL but not its query.
    tf = make_tf(env={"KORVEX_API_URL": "http://127.0.0.1:9"}, rpc_timeout=60)
    config = world()
    config["resource"]["korvex_project"]["p"]["team_id"] = "team_local"
    err = fail(tf, config, "Error creating project", 'error doing http request: POST "http://127.0.0.1:9/v8/projects": ')
    assert "onnect" in err.detail and "teamId" not in err.detail


# ---------------------------------------------------------------- deployments

def deployment_world(tmp_path):
    """A project and one deployment of one local file, deleted on destroy."""
    page = tmp_path / "index.html"
    page.write_bytes(b"<h1>faults</h1>")
    digest = hashlib.sha1(page.read_bytes()).hexdigest()
    return {
        "provider": {"korvex": {}},
        "resource": {
            "korvex_project": {"p": {"name": "deploys"}},
            "korvex_deployment": {"d": {
                "project_id": "${korvex_project.p.id}",
                "files": {str(page): f"{page.stat().st_size}~{digest}"},
                "path_prefix": str(tmp_path),
                "delete_on_destroy": True,
            }},
        },
    }


def deployments_settle(tf, platform, config):
    platform.clear_faults()
    tf.apply(config)
    (project,) = [p["id"] for p in platform.store("projects").values() if p["name"] == "deploys"]
    deployments = [d["id"] for d in platform.store("deployments").values() if d.get("projectId") == project]
    assert deployments == [tf["korvex_deployment.d"]["id"]]
    assert tf.plan_is_empty()


@pytest.mark.parametrize("fault", FAULTS, ids=list(FAULTS))
def test_deployment_create(ftf, platform, tmp_path, fault):
    # The first creation call is refused with the missing files either way,
    # so a lost answer here loses no deployment.
    effect, expect = FAULTS[fault]
    platform.fault(DEPLOY, method="POST", **effect)
    config = deployment_world(tmp_path)
    if expect is None:
        ftf.apply(config)
    else:
        fail(ftf, config, "Error creating deployment", expect)
    deployments_settle(ftf, platform, config)


# A failed poll is logged and polling goes on: one deployment, no error.
@pytest.mark.parametrize("fault", [
    "429 with Retry-After", "429 without Retry-After", "500", "502 empty body", "503", "slow answer",
    "truncated body", "malformed JSON", "empty 200", "HTML error page", "reset mid-body"])
def test_deployment_poll(ftf, platform, tmp_path, fault):
    effect, _ = FAULTS[fault]
    platform.fault(DEPLOY_GET, method="GET", **effect)
    config = deployment_world(tmp_path)
    ftf.apply(config)
    assert_clean(ftf)
    deployments_settle(ftf, platform, config)


# Polls that keep failing end the creation with the last failure; the
# deployment is kept tainted and replaced.
@pytest.mark.parametrize("fault", ["500", "malformed JSON"])
def test_deployment_poll_failing_throughout(ftf, platform, tmp_path, fault):
    effect, expect = FAULTS[fault]
    platform.fault(DEPLOY_GET, method="GET", **{**effect, "count": -1})
    config = deployment_world(tmp_path)
    err = fail(ftf, config, "Error creating deployment", "5 polls in a row failed, the last: ")
    assert expect in err.detail
    assert ftf.state["korvex_deployment.d"].tainted
    deployments_settle(ftf, platform, config)


def test_stop_provider_during_a_deployment_poll(ftf, platform, tmp_path, monkeypatch):
    sessions = []

    class Recorded(core.Session):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            sessions.append(self)

    monkeypatch.setattr(core, "Session", Recorded)
    platform.fault(DEPLOY_GET, method="GET", delay=30)     # the poll hangs until stopped
    config = deployment_world(tmp_path)
    outcome = {}

    def run():
        try:
            ftf.apply(config)
        except TerraformError as exc:
            outcome["error"] = exc

    t = threading.Thread(target=run)
    t.start()
    for _ in range(400):
        if platform.requests("GET", DEPLOY_GET):
            break
        time.sleep(0.05)
    started = time.monotonic()
    assert sessions[-1].walk == "apply" and sessions[-1].client.stop_provider() == ""
    t.join(20)
    assert not t.is_alive() and time.monotonic() - started < 10   # the stop ends the wait
    err = outcome["error"]
    assert [e.summary for e in err.errors] == ["Error creating deployment"], err
    assert "cancel" in err.detail
    assert_clean(ftf, err.diagnostics)
    assert ftf.state["korvex_deployment.d"].tainted
    deployments_settle(ftf, platform, config)


# ---------------------------------------------------------------- lost answers of name-unique creates

CREATE_SUMMARY = {"korvex_access_group": "Error creating Access Group", "korvex_zelkon": "Error creating Zelkon",
                  "korvex_custom_environment": "Error creating custom environment"}

NAME_UNIQUE = [
    ("korvex_project.p", PROJECT, {"korvex_project": {"p": {"name": "lost-project"}}}),
    ("korvex_access_group.g", r"^/v1/access-groups$",
     {"korvex_access_group": {"g": {"name": "lost-group"}}}),
    ("korvex_zelkon.z", r"^/v1/zelkon$",
     {"korvex_zelkon": {"z": {"name": "lost-store"}}}),
    ("korvex_custom_environment.e", r"^/v1/projects/[^/]+/custom-environments$",
     {"korvex_project": {"p": {"name": "lost-envs"}},
      "korvex_custom_environment": {"e": {"project_id": "${korvex_project.p.id}", "name": "lost-env"}}}),
    ("korvex_project_domain.d", r"^/v10/projects/[^/]+/domains$",
     {"korvex_project": {"p": {"name": "lost-domains"}},
      "korvex_project_domain": {"d": {"project_id": "${korvex_project.p.id}", "domain": "lost.example.com"}}}),
]
CREATE_SUMMARY["korvex_project"] = "Error creating project"
CREATE_SUMMARY["korvex_project_domain"] = "Error adding domain to project"
OBJECT = {"korvex_project": "project", "korvex_access_group": "access group", "korvex_zelkon": "Zelkon",
          "korvex_custom_environment": "custom environment", "korvex_project_domain": "project domain"}


def seed_older(platform, address, config):
    """The object of the configuration's name, made long before this apply."""
    kind = address.split(".")[0]
    attrs = config["resource"][kind][address.split(".")[1]]
    if kind == "korvex_project":
        platform.seed(projects=[{"id": "prj_older01", "name": attrs["name"], "accountId": "team_local",
                                 "createdAt": 1, "updatedAt": 1}])
    elif kind == "korvex_access_group":
        platform.seed(access_groups=[{"id": "ag_older01", "accessGroupId": "ag_older01", "teamId": "team_local",
                                      "name": attrs["name"], "createdAt": 1, "updatedAt": 1}])
    elif kind == "korvex_zelkon":
        platform.seed(zelkon=[{"id": "zlk_older01", "slug": attrs["name"], "ownerId": "team_local",
                                "createdAt": 1, "updatedAt": 1, "_items": {}, "_tokens": []}])
    else:
        return False
    return True


@pytest.mark.parametrize("address,post,resources", NAME_UNIQUE)
def test_lost_creation_answer_is_recorded(ftf, platform, address, post, resources):
    """A creation whose answer was lost finds the object it made by its name
    and records it, with a warning; one made before the request went out is
    not taken: the conflict names it and how to import it."""
    config = {"provider": {"korvex": {"team": "local-team"}}, "resource": resources}
    platform.fault(post, method="POST", abort=True, handle=True)
    ftf.apply(config)
    kind = address.split(".")[0]
    assert [w.summary for w in ftf.warnings] == [f"Recovered {OBJECT[kind]} after a lost answer"]
    assert address in ftf.state
    assert len(platform.requests("POST", post)) == 1
    assert ftf.plan_is_empty(config)

    platform.reset()
    ftf.state.clear()
    if not seed_older(platform, address, config):
        return
    # Not made by this request (the fault drops it unhandled): not taken.
    platform.fault(post, method="POST", abort=True)
    err = fail(ftf, config, CREATE_SUMMARY[kind], "error doing http request: ")
    m = re.search(rf"terraform import {kind}\.<resource name> (\S+)$", err.detail)
    assert m, err.detail
    assert address not in ftf.state


# ---------------------------------------------------------------- other creates of several calls

def test_other_creates_keep_what_they_made(ftf, platform):
    (pid,) = platform.seed(projects=[{"name": "front", "accountId": "team_local"}])["projects"]
    platform.seed(users=[{"id": "usr_ann", "email": "ann@example.com", "username": "ann", "name": "Ann"}],
                  team_members=[{"id": "team_local/usr_ann", "teamId": "team_local", "uid": "usr_ann",
                                 "role": "DEVELOPER", "confirmed": True, "accessGroups": []}],
                  platform_settings=[{"id": "members", "propagationReads": 0}])
    config = {"provider": {"korvex": {"team": "local-team"}}, "resource": {
        "korvex_microfrontend_group": {"g": {"name": "Storefront", "default_app": {"project_id": pid}}}}}
    # The group is made, its default app refused, and taking the group away fails too.
    platform.fault(rf"^/projects/{pid}/microfrontends$", method="PATCH", status=500, body=INJECTED)
    platform.fault(r"^/teams/[^/]+/microfrontends/", method="DELETE", status=500, body=INJECTED)
    fail(ftf, config, "Error creating microfrontend default app group membership", "could not be deleted")
    assert ftf.state["korvex_microfrontend_group.g"].tainted
    platform.clear_faults()
    ftf.apply(config)
    assert list(platform.store("microfrontend_groups")) == [ftf["korvex_microfrontend_group.g"]["id"]]
    assert ftf.plan_is_empty(config)

    # Members are added, reading them back fails: they are kept, tainted, and added again.
    config["resource"] = {"korvex_project_members": {"m": {
        "project_id": pid, "members": [{"user_id": "usr_ann", "role": "PROJECT_DEVELOPER"}]}}}
    platform.fault(rf"^/v1/projects/{pid}/members$", method="GET", status=500, body=INJECTED)
    fail(ftf, config, "Error reading Project Members", "injected_fault")
    assert ftf.state["korvex_project_members.m"].tainted
    converge_members = ftf.apply(config)
    assert converge_members["korvex_project_members.m"]["members"][0]["user_id"] == "usr_ann"
    assert ftf.plan_is_empty(config)
