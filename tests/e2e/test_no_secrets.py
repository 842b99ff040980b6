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


# ---------------------------------------------------------------- sensitive attributes

# Attribute names that hold a secret wherever they appear ...
SECRET_NAMES = {"api_token", "token", "secret", "password", "connection_string", "headers", "invite_code",
                "protection_bypass_for_automation_secret"}
# ... and attributes whose name alone does not say so: values of variables,
# hook URLs, the addresses a deployment protection lets through.
PROJECT_SECRETS = ["environment.value", "git_repository.deploy_hooks.url", "trusted_ips.addresses.value"]
SECRET_PATHS = {
    ("resource", "korvex_project"): PROJECT_SECRETS,
    ("data", "korvex_project"): PROJECT_SECRETS,
    ("resource", "korvex_deployment"): ["environment"],
    ("resource", "korvex_project_environment_variable"): ["value"],
    ("resource", "korvex_project_environment_variables"): ["variables.value"],
    ("resource", "korvex_shared_environment_variable"): ["value"],
    ("data", "korvex_shared_environment_variable"): ["value"],
}


def attributes(block, prefix=""):
    """(dotted path, attribute) of every attribute of a block, nested ones included."""
    for name, a in block.attributes.items():
        yield prefix + name, a
        if a.nested is not None:
            yield from attributes(a.nested, prefix + name + ".")
    for name, b in getattr(block, "block_types", {}).items():
        yield from attributes(b.block, prefix + name + ".")


def test_every_secret_attribute_is_sensitive(tf):
    with tf.session() as s:
        groups = {"resource": s.schemas.resources, "data": s.schemas.data_sources}
    problems = []
    for kind, group in groups.items():
        for type_name, schema in group.items():
            paths = dict(attributes(schema.block))
            listed = SECRET_PATHS.get((kind, type_name), [])
            problems += [f"{kind} {type_name}: no attribute {p}" for p in listed if p not in paths]
            problems += [f"{kind} {type_name}: {p} is not sensitive" for p, a in paths.items()
                         if (p.rsplit(".", 1)[-1] in SECRET_NAMES or p in listed) and not a.sensitive]
    assert problems == []


CLI_SECRETS = {"project": "pl41n-project-env-value", "drain": "Bearer dr41n-header-t0ken",
               "deployment": "depl0y-env-s3cret"}


@pytest.mark.cli
def test_cli_output_and_logs_hide_the_secrets(make_tf_cli, platform, tmp_path):
    """Through the real CLI at TF_LOG_PROVIDER=debug: a deployment's
    environment, a log drain's headers and a project variable read by the data
    source appear in no plan, apply or log, and an output that shows one must
    be marked sensitive."""
    site = tmp_path / "site"
    site.mkdir()
    (site / "index.html").write_bytes(b"<p>secret-free</p>")
    log = tmp_path / "provider.log"
    tf = make_tf_cli(env={"TF_LOG_PROVIDER": "debug", "TF_LOG_PATH": str(log)})
    config = {
        "provider": {"korvex": {"team": "local-team"}},
        "data": {"korvex_project_directory": {"site": {"path": str(site)}}},
        "resource": {
            "korvex_project": {"p": {"name": "secret-outputs", "environment": [
                {"key": "PLAIN", "value": CLI_SECRETS["project"], "target": ["production"]}]}},
            "korvex_log_drain": {"l": {"delivery_format": "json", "environments": ["production"],
                                       "sources": ["edge"], "endpoint": "https://logs.example.com/in",
                                       "headers": {"Authorization": CLI_SECRETS["drain"]}}},
            "korvex_deployment": {"d": {"project_id": "${korvex_project.p.id}",
                                        "files": "${data.korvex_project_directory.site.files}",
                                        "path_prefix": str(site),
                                        "environment": {"DEPLOY_SECRET": CLI_SECRETS["deployment"]}}},
        },
    }
    tf.set_config(config)
    tf.init()
    shown = [tf.run("plan", "-no-color").stdout, tf.run("apply", "-auto-approve", "-no-color").stdout]

    config["data"]["korvex_project"] = {"p": {"name": "secret-outputs"}}
    for name, ref in [("env", "${data.korvex_project.p.environment}"),
                      ("headers", "${korvex_log_drain.l.headers}"),
                      ("deploy_env", "${korvex_deployment.d.environment}")]:
        config["output"] = {name: {"value": ref}}
        with pytest.raises(TerraformError) as exc:
            tf.plan(config)
        assert exc.value.summary == "Output refers to sensitive values", name
        config["output"][name]["sensitive"] = True
        tf.set_config(config)
        shown.append(tf.run("apply", "-auto-approve", "-no-color").stdout)
        shown.append(tf.run("output", "-no-color").stdout)
    env = tf.values()["data.korvex_project.p"]["environment"]
    assert [e["value"] for e in env] == [CLI_SECRETS["project"]]    # read, and only hidden
    shown.append(tf.run("destroy", "-auto-approve", "-no-color").stdout)

    logs = log.read_text()
    assert "created deployment" in logs and "creating log drain" in logs
    text = "\n".join(shown) + logs
    assert "(sensitive value)" in text
    for s in CLI_SECRETS.values():
        assert s not in text, s
    sent = " ".join(r["body"] for r in platform.requests())
    assert all(s in sent for s in CLI_SECRETS.values())  # the values did travel to the API
