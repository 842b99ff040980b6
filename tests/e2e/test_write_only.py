"""Secrets that never reach the state: write-only arguments (value_wo,
password_wo, secret_wo with their *_wo_version) and the ephemeral
korvex_zelkon_token, through the real terraform CLI (1.11 or later) and
through the harness at the protocol level."""

import copy
import json
import os

import pytest

from tfharness import TerraformError

TEAM = "team_local"
VAR_SECRET = "wo-shared-value-0001"
VAR_SECRET_2 = "wo-shared-value-0002"
PASSWORD = "wo-passw0rd-0001"
DRAIN_SECRET = "wo-drain-secret-0123456789abcdefghijklmn"
PLAIN_VALUE = "plain-value-kept-01"


def chain_config(shared_value=VAR_SECRET, shared_version=1, extra=None):
    project = "${korvex_project.p.id}"
    cfg = {
        "provider": {"korvex": {"team": "local-team"}},
        "ephemeral": {"korvex_zelkon_token": {"t": {"zelkon_id": "${korvex_zelkon.store.id}", "label": "ci"}}},
        "resource": {
            "korvex_zelkon": {"store": {"name": "flags"}},
            "korvex_project": {"p": {
                "name": "write-only",
                "password_protection": {"deployment_type": "standard_protection",
                                        "password_wo": PASSWORD, "password_wo_version": 1},
            }},
            "korvex_project_environment_variable": {
                "conn": {"project_id": project, "key": "STORE_URL", "target": ["production"],
                         "value_wo": "${ephemeral.korvex_zelkon_token.t.connection_string}",
                         "value_wo_version": 1},
                # An existing configuration with `value` keeps working.
                "plain": {"project_id": project, "key": "PLAIN", "target": ["production"], "value": PLAIN_VALUE},
            },
            "korvex_shared_environment_variable": {"s": {
                "key": "SHARED_WO", "target": ["production"], "project_ids": [project],
                "value_wo": shared_value, "value_wo_version": shared_version}},
            "korvex_log_drain": {"d": {
                "delivery_format": "json", "environments": ["production"], "sources": ["edge"],
                "endpoint": "https://logs.example.com/wo", "secret_wo": DRAIN_SECRET, "secret_wo_version": 1}},
        },
    }
    for path, value in (extra or {}).items():
        node = cfg["resource"]
        *head, last = path
        for step in head:
            node = node[step]
        node[last] = value
    return cfg


def tokens_on_platform(platform):
    return [t for z in platform.store("zelkon").values() for t in z.get("_tokens", [])]


def one(collection, key):
    found = [v for v in collection.values() if v.get("key") == key]
    assert len(found) == 1, found
    return found[0]


@pytest.mark.cli
def test_write_only_chain_through_the_cli(make_tf_cli, platform, tmp_path):
    log_path = tmp_path / "provider.log"
    cli = make_tf_cli(env={"TF_LOG_PROVIDER": "TRACE", "TF_LOG_PATH": str(log_path)})
    cli.apply(chain_config())

    # Every value reached the platform ...
    env = platform.store("env")
    conn = one(env, "STORE_URL")
    assert conn["value"].startswith("https://zelkon.korvex.com/") and "token=zk_" in conn["value"]
    assert one(platform.store("env_shared"), "SHARED_WO")["value"] == VAR_SECRET
    assert one(env, "PLAIN")["value"] == PLAIN_VALUE
    project = next(p for p in platform.store("projects").values() if p["name"] == "write-only")
    assert project["_password"] == PASSWORD
    drain = next(d for d in platform.store("log_drains").values() if d["url"] == "https://logs.example.com/wo")
    assert drain["secret"] == DRAIN_SECRET
    # ... the read token lived only while terraform ran ...
    assert tokens_on_platform(platform) == []
    # ... and the state holds none of them.
    state = cli.run("state", "pull").stdout
    for secret in (VAR_SECRET, PASSWORD, DRAIN_SECRET, conn["value"], conn["value"].split("token=")[1]):
        assert secret not in state
    assert "zk_" not in state
    resources = {r["type"] + "." + r["name"]: r["instances"][0]["attributes"]
                 for r in json.loads(state)["resources"] if r["mode"] == "managed"}
    assert resources["korvex_project_environment_variable.conn"]["value"] is None
    assert resources["korvex_project_environment_variable.conn"]["value_wo"] is None
    assert resources["korvex_project_environment_variable.conn"]["value_wo_version"] == 1
    assert resources["korvex_project_environment_variable.plain"]["value"] == PLAIN_VALUE
    assert resources["korvex_shared_environment_variable.s"]["value"] is None
    assert resources["korvex_project.p"]["password_protection"]["password"] is None
    assert resources["korvex_log_drain.d"]["secret"] is None

    # The token is opened again by every run (a new connection string each
    # time) and a changed value_wo alone plans nothing.
    assert cli.plan_is_empty(chain_config(shared_value=VAR_SECRET_2))
    assert tokens_on_platform(platform) == []
    assert one(platform.store("env_shared"), "SHARED_WO")["value"] == VAR_SECRET

    # A new version sends the new value, in place.
    bumped = chain_config(shared_value=VAR_SECRET_2, shared_version=2)
    plan = cli.plan(bumped)
    assert plan.actions()["korvex_shared_environment_variable.s"] == "update"
    cli.apply(bumped, plan=plan)
    assert one(platform.store("env_shared"), "SHARED_WO")["value"] == VAR_SECRET_2
    assert VAR_SECRET_2 not in cli.run("state", "pull").stdout
    # A new drain secret version replaces the drain.
    rotated = chain_config(shared_value=VAR_SECRET_2, shared_version=2,
                           extra={("korvex_log_drain", "d", "secret_wo_version"): 2})
    assert cli.plan(rotated).actions()["korvex_log_drain.d"] == "replace"
    assert tokens_on_platform(platform) == []

    cli.destroy()
    assert tokens_on_platform(platform) == []
    logs = log_path.read_text()
    assert "OpenEphemeralResource" in logs and "CloseEphemeralResource" in logs
    for secret in (VAR_SECRET, VAR_SECRET_2, PASSWORD, DRAIN_SECRET, conn["value"]):
        assert secret not in logs
    assert "token=zk_" not in logs


@pytest.mark.cli
@pytest.mark.parametrize("variable", [{"value": "a-plain-value-01", "value_wo": "a-write-only-01"}, {}])
def test_value_and_value_wo_exactly_one(make_tf_cli, platform, variable):
    cli = make_tf_cli()
    cfg = {"provider": {"korvex": {"team": "local-team"}}, "resource": {
        "korvex_project": {"p": {"name": "exactly-one"}},
        "korvex_project_environment_variable": {"v": dict(
            {"project_id": "${korvex_project.p.id}", "key": "K", "target": ["production"]}, **variable)},
    }}
    with pytest.raises(TerraformError) as exc:
        cli.plan(cfg)
    assert exc.value.has("Invalid Attribute Combination", "[value,value_wo]")


# ---------------------------------------------------------------- the protocol, through the harness

def literal_config(shared_value=VAR_SECRET, version=1):
    """The chain without the ephemeral token (the harness has no ephemeral blocks)."""
    cfg = chain_config(shared_value=shared_value, shared_version=version)
    del cfg["ephemeral"]
    cfg["resource"]["korvex_project_environment_variable"]["conn"]["value_wo"] = "wo-project-value-0001"
    return cfg


def test_write_only_values_are_null_in_every_plan_and_state(tf, platform):
    plan = tf.plan(literal_config())
    for address, path in [("korvex_project_environment_variable.conn", ("value_wo",)),
                          ("korvex_shared_environment_variable.s", ("value_wo",)),
                          ("korvex_log_drain.d", ("secret_wo",)),
                          ("korvex_project.p", ("password_protection", "password_wo"))]:
        planned = plan[address].planned
        for step in path:
            planned = planned[step]
        assert planned is None, address
    tf.apply()
    assert one(platform.store("env"), "STORE_URL")["value"] == "wo-project-value-0001"
    state = json.dumps(tf.values())
    for secret in (VAR_SECRET, PASSWORD, DRAIN_SECRET, "wo-project-value-0001"):
        assert secret not in state
    assert tf["korvex_project.p"]["password_protection"] == {
        "deployment_type": "standard_protection", "password": None, "password_wo": None, "password_wo_version": 1}
    assert tf.plan_is_empty()
    tf.refresh()
    assert tf["korvex_log_drain.d"]["secret"] is None          # the platform returns it; the state keeps none
    assert tf.plan_is_empty(literal_config(shared_value=VAR_SECRET_2))
    tf.apply(literal_config(shared_value=VAR_SECRET_2, version=2))
    assert one(platform.store("env_shared"), "SHARED_WO")["value"] == VAR_SECRET_2
    assert VAR_SECRET_2 not in json.dumps(tf.values())


def test_write_only_arguments_need_the_client_capability(tf):
    cfg = literal_config()["resource"]
    with tf.session() as s:
        for type_name, config, argument in [
                ("korvex_shared_environment_variable", cfg["korvex_shared_environment_variable"]["s"], "value_wo"),
                ("korvex_project", cfg["korvex_project"]["p"], "password_protection.password_wo")]:
            schema = s.schemas.resources[type_name]
            full = {n: None for n in schema.block.attributes}
            full.update(config)
            if type_name == "korvex_project":
                full["password_protection"] = dict(
                    {n: None for n in schema.block.attributes["password_protection"].nested.attributes},
                    **config["password_protection"])
            errors = [d for d in s.client.validate_resource_config_without_write_only(type_name, schema, full)
                      if d.is_error]
            assert [d.summary for d in errors] == ["Write-only Argument Not Supported"], errors
            assert argument in errors[0].detail and "Terraform 1.11 or later" in errors[0].detail
            # Terraform 1.11 announces the capability: no such error.
            assert not any(d.summary == "Write-only Argument Not Supported"
                           for d in s.client.validate_resource_config(type_name, schema, full))


def test_ephemeral_token_opens_and_closes(tf, platform, token):
    status, store, _ = platform.request("POST", "/v1/zelkon?teamId=team_local", {"slug": "eph"}, token=token)
    assert status < 300, store
    with tf.session() as s:
        assert "korvex_zelkon_token" in s.schemas.ephemeral_resources
        meta = s.client.call("GetMetadata", s.client.pb.ProviderMetadata.Request())
        assert [e.type_name for e in meta.ephemeral_resources] == ["korvex_zelkon_token"]
        schema = s.schemas.ephemeral_resources["korvex_zelkon_token"]
        assert schema.block.attributes["token"].sensitive and schema.block.attributes["connection_string"].sensitive
        s.client.configure_provider(s.schemas.provider, {"api_token": None, "team": "local-team"}, "1.11.4")
        config = {n: None for n in schema.block.attributes}
        config.update({"zelkon_id": store["id"], "label": "ci"})
        assert not any(d.is_error for d in s.client.validate_ephemeral_resource_config(
            "korvex_zelkon_token", schema, config))
        result, private, renew_at, diags = s.client.open_ephemeral_resource("korvex_zelkon_token", schema, config)
        assert not any(d.is_error for d in diags) and renew_at is None
        assert result["token"].startswith("zk_") and result["team_id"] == TEAM
        assert result["connection_string"].endswith("token=" + result["token"])
        assert [t["id"] for t in tokens_on_platform(platform)] == [result["id"]]
        assert s.client.close_ephemeral_resource("korvex_zelkon_token", private) == []
        assert tokens_on_platform(platform) == []
        # Closing what is already gone is done.
        assert s.client.close_ephemeral_resource("korvex_zelkon_token", private) == []
        errors = s.client.close_ephemeral_resource("korvex_zelkon_token", b"not json")
        assert [d.summary for d in errors] == ["Error deleting Zelkon Token"]
        unknown = s.client.close_ephemeral_resource("korvex_nothing", private)
        assert [d.summary for d in unknown] == ["Ephemeral Resource Type Not Found"]
