"""Secrets never reach the provider's log or a diagnostic: the API token, passwords and
environment variable values, through a whole life cycle, a rate-limit retry and refused calls."""

import pytest

from tfharness import TerraformError

SECRETS = ["s3cr3t-project-env-value", "pr0tect10n-passw0rd", "st4ndalone-env-s3cret"]


def config(token):
    return {
        "provider": {"korvex": {"api_token": token, "team": "local-team"}},
        "resource": {
            "korvex_project": {"p": {
                "name": "secretive",
                "environment": [{"key": "DB_PASSWORD", "value": SECRETS[0], "target": ["production"],
                                 "sensitive": True}],
                "password_protection": {"password": SECRETS[1], "deployment_type": "all_deployments"},
            }},
            "korvex_project_environment_variable": {"v": {
                "project_id": "${korvex_project.p.id}", "key": "API_KEY", "value": SECRETS[2],
                "target": ["production", "preview"]}},
        },
    }


def assert_clean(text, token):
    assert token not in text
    for s in SECRETS:
        assert s not in text, s


def test_life_cycle_with_a_rate_limit_retry(make_tf, platform, token):
    tf = make_tf(env={"KORVEX_API_TOKEN": None})
    platform.fault("/env$", method="POST", status=429, headers={"Retry-After": "1"},
                   body={"error": {"code": "rate_limited", "message": "Too many requests"}})
    tf.apply(config(token))
    tf.refresh(config(token))
    tf.destroy(config(token))

    logs = tf.logs()
    assert "rate limit reached, pausing requests" in logs   # the pause was logged ...
    assert_clean(logs, token)                    # ... and nothing secret was
    sent = " ".join(r["body"] for r in platform.requests())
    assert all(s in sent for s in SECRETS)       # the values did travel to the API


@pytest.mark.parametrize("fault", [
    {"status": 500, "body": {"error": {"code": "internal", "message": "Something went wrong"}}},
    {"status": 400, "body": {"unexpected": "shape"}},
    {"close": True, "count": -1},
    {"truncated": True},
])
def test_refused_calls_name_no_secret(make_tf, platform, token, fault):
    tf = make_tf(env={"KORVEX_API_TOKEN": None})
    platform.fault("/env$", method="POST", **fault)
    with pytest.raises(TerraformError) as exc:
        tf.apply(config(token))
    assert "unexpected error" in exc.value.detail
    for d in [exc.value] + list(tf.warnings):
        assert_clean(f"{d.summary} {d.detail}", token)
    assert_clean(tf.logs(), token)
