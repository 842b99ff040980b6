"""A large apply under the platform's rate limit, through the real terraform
CLI: the client's one gate paces every call, so nothing fails and the apply
takes little more than the floor the limit sets."""

import time

import pytest

from plancheck import assert_empty_plan

RATE, BURST = 5, 10
PROJECTS = 60


def many_projects(n):
    return {
        "provider": {"korvex": {"team": "local-team"}},
        "resource": {
            "korvex_project": {f"p{i}": {"name": f"limited-{i:02d}"} for i in range(n)},
            "korvex_project_environment_variable": {f"v{i}": {
                "project_id": f"${{korvex_project.p{i}.id}}", "key": "KEY", "value": f"value-{i:02d}",
                "target": ["production"]} for i in range(n)},
        },
    }


@pytest.fixture
def limited(platform):
    platform.control("POST", "config", {"rate_limit": {"rate": RATE, "burst": BURST}})
    yield platform
    platform.control("POST", "config", {"rate_limit": None})


@pytest.mark.cli
def test_large_apply_under_the_rate_limit(make_tf_cli, limited):
    tf = make_tf_cli()
    cfg = many_projects(PROJECTS)
    tf.set_config(cfg)
    tf.init()
    limited.clear_requests()
    start = time.monotonic()
    tf.run("apply", "-input=false", "-no-color", "-auto-approve", "-parallelism=20")
    took = time.monotonic() - start

    sent = limited.requests()
    allowed = [r for r in sent if r["status"] != 429]
    floor = max(0, len(allowed) - BURST) / RATE
    assert took <= 1.25 * floor + 8, (took, floor, len(allowed), len(sent))
    projects = [p for p in limited.store("projects").values() if p["name"].startswith("limited-")]
    assert len(projects) == PROJECTS
    assert limited.control("GET", "config")["rate_limit"]["limited"] > 0   # the limit was met
    assert_empty_plan(tf, cfg)
