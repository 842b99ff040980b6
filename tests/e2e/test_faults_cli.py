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


def test_lost_creation_answer_is_adopted_by_import(tf_cli, platform):
    tf_cli.set_config(world())
    # The platform makes the project, then the connection is reset before any answer.
    platform.fault(r"^/v8/projects$", method="POST", abort=True, handle=True)
    err = failing_apply(tf_cli)
    assert err.summary == "Error creating project"
    assert "error doing http request: " in err.detail and '"http://127.0.0.1' in err.detail
    assert "teamId" not in err.detail
    assert len(platform.requests("POST", r"^/v8/projects$")) == 1   # never resent
    assert tf_cli.values() == {}

    err = failing_apply(tf_cli)
    assert err.summary == "Error creating project"
    assert "A project with the name faults-cli already exists." in err.detail
    m = re.search(r"terraform import (korvex_project)\.<resource name> (\S+)$", err.detail)
    assert m, err.detail
    tf_cli.import_resource("korvex_project.p", m.group(2))
    tf_cli.apply()
    settled(tf_cli, platform)
