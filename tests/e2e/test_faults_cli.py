"""The fault cases that matter most, through the real terraform CLI: a project
made before a later step failed is kept (tainted) and replaced, and a project
whose creation answer was lost is adopted with the import command its
conflict error names. The exhaustive table is test_faults.py."""

import re

import pytest

from tfharness import TerraformError

pytestmark = pytest.mark.cli

SECRETS = ["f4ults-cli-var-s3cret", "F4ultsCliBypassSecret0123456789a"]


def world():
    return {
        "provider": {"korvex": {}},
        "resource": {
            "korvex_project": {"p": {
                "name": "faults-cli",
                "protection_bypass_for_automation": True,
                "protection_bypass_for_automation_secret": SECRETS[1],
            }},
            "korvex_project_environment_variable": {"v": {
                "project_id": "${korvex_project.p.id}", "key": "SINGLE", "value": SECRETS[0],
                "target": ["production"]}},
            "korvex_project_environment_variables": {"b": {
                "project_id": "${korvex_project.p.id}",
                "variables": [{"key": "BATCH_A", "value": "a", "target": ["preview"]},
                              {"key": "BATCH_B", "value": "b", "target": ["preview"]}]}},
        },
    }


def failing_apply(tf_cli):
    with pytest.raises(TerraformError) as exc:
        tf_cli.apply()
    errors = exc.value.errors
    assert len(errors) == 1, exc.value
    text = f"{errors[0].summary} {errors[0].detail}"
    assert all(s not in text for s in SECRETS)
    return errors[0]


def settled(tf_cli, platform):
    projects = [p for p in platform.store("projects").values() if p["name"] == "faults-cli"]
    assert len(projects) == 1
    pid = projects[0]["id"]
    assert tf_cli["korvex_project.p"]["id"] == pid
    env = sorted(e["key"] for e in platform.store("env").values() if e.get("projectId") == pid)
    assert env == ["BATCH_A", "BATCH_B", "SINGLE"]
    assert tf_cli.plan_is_empty()


def tainted(tf_cli, address):
    for r in ((tf_cli.show().get("values") or {}).get("root_module") or {}).get("resources") or []:
        if r["address"] == address:
            return r.get("tainted", False)
    return None


def test_created_project_is_kept_when_a_later_step_fails(tf_cli, platform):
    tf_cli.set_config(world())
    # The project is made; reading its variables back fails.
    platform.fault(r"^/v8/projects/[^/]+/env$", method="GET", status=500,
                   body={"error": {"code": "internal", "message": "down"}})
    err = failing_apply(tf_cli)
    assert err.summary == "Error reading project environment variables"
    assert err.detail == "Could not create project, unexpected error: internal - down"
    assert tainted(tf_cli, "korvex_project.p") is True
    first = tf_cli["korvex_project.p"]["id"]

    platform.clear_faults()
    tf_cli.apply()
    assert tf_cli["korvex_project.p"]["id"] != first      # replaced, the tainted one deleted
    settled(tf_cli, platform)


# Answers lost after the platform made the object: the creation finds it by
# its name, made since the request went out, and records it.
LOST_ANSWERS = {
    "reset after creating": {"abort": True, "handle": True},
    "reset mid-body after creating": {"reset": True, "handle": True},
    "empty 200 after creating": {"empty": True, "handle": True},
    "cut-short 200 after creating": {"truncated": True, "handle": True},
    "malformed 200 after creating": {"malformed": True, "handle": True},
}

NAME_UNIQUE = {
    "korvex_project.p": (r"^/v8/projects$", "projects", None),
    "korvex_access_group.g": (r"^/v1/access-groups$", "access_groups", {"korvex_access_group": {"g": {
        "name": "lost-group"}}}),
    "korvex_zelkon.z": (r"^/v1/zelkon$", "zelkon", {"korvex_zelkon": {"z": {"name": "lost-store"}}}),
    "korvex_custom_environment.e": (r"^/v1/projects/[^/]+/custom-environments$", "custom_environments", {
        "korvex_project": {"p": {"name": "lost-envs"}},
        "korvex_custom_environment": {"e": {"project_id": "${korvex_project.p.id}", "name": "lost-env"}}}),
    "korvex_project_domain.d": (r"^/v10/projects/[^/]+/domains$", "project_domains", {
        "korvex_project": {"p": {"name": "lost-domains"}},
        "korvex_project_domain": {"d": {"project_id": "${korvex_project.p.id}", "domain": "lost.example.com"}}}),
}


@pytest.mark.parametrize("fault", LOST_ANSWERS)
@pytest.mark.parametrize("address", NAME_UNIQUE)
def test_lost_creation_answer_is_recorded(tf_cli, platform, address, fault):
    post, collection, resources = NAME_UNIQUE[address]
    tf_cli.set_config(world() if resources is None else {"provider": {"korvex": {"team": "local-team"}},
                                                        "resource": resources})
    platform.fault(post, method="POST", **LOST_ANSWERS[fault])
    tf_cli.apply()
    assert any(w.summary.startswith("Recovered ") and w.summary.endswith(" after a lost answer")
               for w in tf_cli.warnings), tf_cli.warnings
    assert len(platform.requests("POST", post)) == 1        # never resent
    state = tf_cli[address]
    name = state.get("name") or state["domain"]
    made = [(k, o) for k, o in platform.store(collection).items() if name in (o.get("name"), o.get("slug"))]
    assert len(made) == 1                                    # no duplicate
    key, obj = made[0]
    assert state["id"] in (key, obj.get("id"), obj.get("name"))   # the state holds it
    if resources is None:
        settled(tf_cli, platform)                            # no duplicate, nothing to plan
    else:
        assert tf_cli.plan_is_empty()
