"""What a user is told: errors that say what to do next, checks made at
validation instead of at apply, and plans that name the team they will use."""

import http.server
import threading

import pytest

from tfharness import TerraformError, is_unknown

TEAM = "team_local"
PROVIDER = {"team": "local-team"}
PRJ = "prj_guide0001"


def config(resources=None, data=None, provider=None):
    cfg = {"provider": {"korvex": PROVIDER if provider is None else provider}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def drain(endpoint):
    return {"korvex_log_drain": {"d": {"delivery_format": "json", "environments": ["production"],
                                       "sources": ["edge"], "endpoint": endpoint}}}


def webhook(endpoint):
    return {"korvex_webhook": {"w": {"events": ["deployment.created"], "endpoint": endpoint}}}


# Each case: how the user gets there, the error's summary, and what its detail
# must say after the text it has always had.
CASES = [
    ("no token", dict(env={"KORVEX_API_TOKEN": None}), config(data={"korvex_endpoint_verification": {"v": {}}},
                                                              provider={}),
     "Unable to find api_token",
     "api_token cannot be an empty string. Set `api_token` in the provider block or the KORVEX_API_TOKEN environment "
     "variable"),
    ("refused token", dict(token="another-token-entirely-0123"), config(data={"korvex_endpoint_verification": {"v": {}}}),
     "Unexpected error reading Korvex Team",
     "The api_token may be wrong or expired, or may lack access to the team local-team."),
    ("unreachable API", dict(env={"KORVEX_API_URL": "http://127.0.0.1:9"}),
     config(data={"korvex_endpoint_verification": {"v": {}}}),
     "Unexpected error reading Korvex Team",
     "The Korvex API could not be reached; its URL comes from the KORVEX_API_URL environment variable "
     "(http://127.0.0.1:9)."),
    ("project not found in the provider's team", {}, config(data={"korvex_project": {"p": {"name": "nowhere"}}}),
     "Error reading project",
     "It was looked for in the provider's team local-team (team_local); set team_id to look in another team."),
    ("project not found in a configured team", {},
     config(data={"korvex_project": {"p": {"name": "nowhere", "team_id": TEAM}}}),
     "Error reading project", "It was looked for in the team team_local (the data source's team_id)."),
    ("log drain endpoint refused", dict(verify=True), config(drain("http://127.0.0.1:9/logs")),
     "Error creating Log Drain",
     "The endpoint must answer the platform's request with the `x-korvex-verify` header, whose value the data source "
     "`korvex_endpoint_verification` gives"),
    ("webhook endpoint refused", dict(verify=True), config(webhook("http://127.0.0.1:9/hook")),
     "Error creating Webhook", "with the `x-korvex-verify` header"),
]


@pytest.mark.parametrize("name,setup,cfg,summary,says", CASES, ids=[c[0] for c in CASES])
def test_errors_say_what_to_do(make_tf, platform, name, setup, cfg, summary, says):
    if "token" in setup:
        platform.set_token(setup["token"])
    if setup.get("verify"):
        platform.seed(platform_settings=[{"id": "integrations", "verifyEndpoints": True}])
    tf = make_tf(env=setup.get("env"))
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg)
    assert exc.value.summary == summary, exc.value
    assert says in exc.value.detail, exc.value.detail
    assert "  " not in exc.value.detail                 # no double blank where an ID is missing


def test_refused_token_keeps_the_original_text(make_tf, platform):
    platform.set_token("another-token-entirely-0123")
    with pytest.raises(TerraformError) as exc:
        make_tf().apply(config(data={"korvex_endpoint_verification": {"v": {}}}))
    assert exc.value.detail.startswith("Could not read Korvex Team local-team, unexpected error: forbidden - ")


def test_endpoint_that_answers_the_verification_is_accepted(tf, platform):
    code = {}

    class Endpoint(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            self.send_response(200)
            self.send_header("x-korvex-verify", code["value"])
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Endpoint)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        tf.apply(config(data={"korvex_endpoint_verification": {"v": {}}}))
        code["value"] = tf["data.korvex_endpoint_verification.v"]["verification_code"]
        platform.seed(platform_settings=[{"id": "integrations", "verifyEndpoints": True}])
        tf.apply(config(webhook(f"http://127.0.0.1:{server.server_port}/hook"),
                        data={"korvex_endpoint_verification": {"v": {}}}))
        assert tf["korvex_webhook.w"]["id"]
        tf.destroy()
    finally:
        server.shutdown()


def test_type_without_import_names_itself(tf):
    with pytest.raises(TerraformError) as exc:
        tf.import_resource("korvex_webhook.w", "hook_1", config(webhook("https://example.com/hook")))
    assert exc.value.summary == "Resource Import Not Implemented"
    assert exc.value.detail.startswith("This resource does not support import.")
    assert "The resource type korvex_webhook has no import" in exc.value.detail


def test_empty_project_directory_warns_and_names_it(tf, tmp_path):
    site = tmp_path / "site"
    site.mkdir()
    (site / ".env.local").write_text("A=1\n")              # ignored by the built-in list
    tf.apply(config(data={"korvex_project_directory": {"s": {"path": str(site)}}}))
    (warning,) = [w for w in tf.warnings if w.summary == "Empty project directory"]
    assert f"The directory {site} has no file to deploy" in warning.detail
    assert tf["data.korvex_project_directory.s"]["files"] == {}


RECORD = {"domain": "example.com", "name": "www"}
VALIDATION = [
    ("A record with a name", {"korvex_dns_record": {"r": {**RECORD, "type": "A", "value": "www.example.com"}}},
     "must be an IPv4 address such as 203.0.113.7, got \"www.example.com\""),
    ("AAAA record with an IPv4 address", {"korvex_dns_record": {"r": {**RECORD, "type": "AAAA", "value": "203.0.113.7"}}},
     "must be an IPv6 address such as 2001:db8::7"),
    ("log drain without a scheme", drain("logs.example.com/in"), "must be an http or https URL with a host"),
    ("webhook with ftp", webhook("ftp://example.com/hook"), "Got a value with the scheme \"ftp\"."),
    ("webhook without a host", webhook("https:///hook"), "and no host"),
    ("variables: one key twice for production",
     {"korvex_project_environment_variables": {"v": {"project_id": PRJ, "variables": [
         {"key": "A", "value": "one-s3cret", "target": ["production", "preview"]},
         {"key": "A", "value": "two-s3cret", "target": ["production"]}]}}},
     "variables (key \"A\"): the key is given more than once for the environment production."),
]


@pytest.mark.parametrize("name,resources,says", VALIDATION, ids=[c[0] for c in VALIDATION])
def test_checked_at_validation(tf, platform, name, resources, says):
    with pytest.raises(TerraformError) as exc:
        tf.validate(config(resources))
    assert any(says in d.detail for d in exc.value.errors), exc.value
    assert "s3cret" not in str(exc.value)
    assert platform.requests() == []


def test_what_validation_lets_through(tf):
    tf.validate(config({
        "korvex_dns_record": {"a": {**RECORD, "type": "A", "value": "203.0.113.7"},
                              "aaaa": {**RECORD, "type": "AAAA", "value": "2001:db8::7"}},
        "korvex_project_environment_variables": {"v": {"project_id": PRJ, "variables": [
            {"key": "A", "value": "1", "target": ["production"]},
            {"key": "A", "value": "2", "target": ["preview"]},
            {"key": "A", "value": "3", "target": ["preview"], "git_branch": "feature"}]}},
        **webhook("HTTPS://example.com/hook"),
    }))


def test_plan_names_the_provider_team(tf, platform):
    platform.seed(projects=[{"id": PRJ, "name": "guide", "accountId": TEAM}])
    resources = {
        "korvex_project": {"p": {"name": "planned-team"}},
        "korvex_project_environment_variables": {"v": {"project_id": PRJ, "variables": [
            {"key": "A", "value": "1", "target": ["production"]}]}},
        "korvex_zelkon": {"z": {"name": "planned"}},
        "korvex_zelkon_token": {"t": {"zelkon_id": "${korvex_zelkon.z.id}", "label": "read"}},
    }
    plan = tf.plan(config(resources))
    for address in ("korvex_project.p", "korvex_project_environment_variables.v", "korvex_zelkon.z",
                    "korvex_zelkon_token.t"):
        assert plan[address].planned["team_id"] == TEAM, address
    tf.apply(config(resources))
    for address in ("korvex_project.p", "korvex_project_environment_variables.v", "korvex_zelkon_token.t"):
        assert tf[address]["team_id"] == TEAM, address
    assert tf.plan(config(resources)).is_empty()

    # Without a provider team nothing is known about the team at plan time.
    plan = tf.plan(config({"korvex_project": {"q": {"name": "no-team"}}}, provider={}))
    assert is_unknown(plan["korvex_project.q"].planned["team_id"])
    tf.destroy(config(resources))
