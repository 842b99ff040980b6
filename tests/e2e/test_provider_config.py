"""The provider block: token check, default team, and what reaches the API."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from tfharness import UNKNOWN


def configure(tf, api_token=None, team=None):
    """ValidateProviderConfig + ConfigureProvider in one fresh process; all diagnostics."""
    with tf.session() as s:
        schema = s.schemas.provider
        value = {"api_token": api_token, "team": team}
        diags = s.client.validate_provider_config(schema, value)
        diags += s.client.configure_provider(schema, value, "1.15.1")
    return [(d.severity, d.summary, d.detail) for d in diags]


def test_team_by_slug_resolves_with_the_environment_token(tf, platform, token):
    assert configure(tf, team="local-team") == []
    (req,) = platform.requests()
    assert (req["method"], req["path"], req["query"]) == ("GET", "/v2/teams/local-team", {})
    h = req["headers"]
    assert h["authorization"] == f"Bearer {token}"
    assert h["user-agent"] == "terraform-provider-korvex/2.15.1"
    assert "content-type" not in h and req["body"] == ""
    assert token not in tf.logs()


def test_no_team_means_no_request(tf, platform):
    assert configure(tf) == []
    assert configure(tf, team="") == []
    assert platform.requests() == []


INVALID = ("error", "Invalid api_token",
           "api_token (KORVEX_API_TOKEN) must be 24 characters and only contain characters 0-9 and a-f "
           "(all lowercased)")
EMPTY = ("error", "Unable to find api_token",
         "api_token cannot be an empty string. Set `api_token` in the provider block or the KORVEX_API_TOKEN "
         "environment variable to a token from your Korvex account settings.")


@pytest.mark.parametrize("api_token,env_token,expect", [
    ("", "kvxLocalTestToken0123456789abcdef", [EMPTY]),   # configured empty: no fallback
    (None, None, [EMPTY]),
    (None, "", [EMPTY]),
    ("a" * 23, None, [INVALID]),
    ("abcdefghijkl-mnopqrstuvwx", None, [INVALID]),
    ("A" * 24, None, []),
    ("x" * 40, None, []),
    ("abcdefghijklmnopqrstuvwxy-1234", None, []),        # a 24-character run remains
    (None, "abcdefghijklmnopqrstuvwx", []),
])
def test_token_check(make_tf, api_token, env_token, expect):
    tf = make_tf(env={"KORVEX_API_TOKEN": env_token})
    assert configure(tf, api_token=api_token) == expect
    for secret in filter(None, (api_token, env_token)):
        assert secret not in tf.logs()


def test_unknown_token_only_warns_and_makes_no_call(tf, platform):
    assert configure(tf, api_token=UNKNOWN, team="local-team") == [
        ("warning", "Unable to create client", "Cannot use unknown value as api_token")]
    assert platform.requests() == []


def test_team_that_does_not_exist(tf):
    assert configure(tf, team="nope") == [(
        "error", "Korvex Team not found",
        "You provided a `team` field on the Korvex provider, but the team could not be found. Please check the "
        "team slug or ID is correct and that your api_token has access to the team.")]


def test_team_read_failure_and_refused_token(tf, platform):
    platform.fault("^/v2/teams/", status=500, body={"error": {"code": "boom", "message": "down"}})
    assert configure(tf, team="local-team") == [
        ("error", "Unexpected error reading Korvex Team",
         "Could not read Korvex Team local-team, unexpected error: boom - down")]
    platform.set_token("another-token-entirely-0123")
    (diag,) = configure(tf, team="local-team")
    assert diag[1] == "Unexpected error reading Korvex Team" and "forbidden - Not authorized" in diag[2]


def test_rate_limited_team_read_is_retried(tf, platform):
    platform.fault("^/v2/teams/", status=429, headers={"Retry-After": "1"},
                   body={"error": {"code": "rate_limited", "message": "Too many requests"}})
    assert configure(tf, team="team_local") == []
    assert [r["status"] for r in platform.requests()] == [429, 200]


def test_stop_provider_cancels_a_call_in_flight_and_not_later_ones(tf, platform):
    platform.fault("^/v2/teams/", delay=20)
    value = {"api_token": None, "team": "local-team"}
    with tf.session() as s:
        out = {}
        t = threading.Thread(target=lambda: out.update(d=s.client.configure_provider(s.schemas.provider, value, "1.15.1")))
        t.start()
        for _ in range(600):                       # wait until the request is held by the platform
            if platform.requests():
                break
            time.sleep(0.05)
        assert s.client.stop_provider() == ""
        t.join()
        (diag,) = out["d"]
        assert diag.summary == "Unexpected error reading Korvex Team" and "cancel" in diag.detail
        assert s.client.configure_provider(s.schemas.provider, value, "1.15.1") == []


def test_concurrent_calls_in_one_process(tf, platform):
    value = {"api_token": None, "team": "local-team"}
    with tf.session() as s:
        calls = [lambda: s.client.configure_provider(s.schemas.provider, value, "1.15.1"),
                 lambda: s.client.validate_provider_config(s.schemas.provider, value),
                 lambda: s.client.get_provider_schema().diagnostics]
        with ThreadPoolExecutor(max_workers=10) as pool:
            results = list(pool.map(lambda i: calls[i % 3](), range(30)))
    assert results == [[]] * 30
    assert len(platform.requests(path="^/v2/teams/local-team$")) == 10


def test_provider_block_token_and_team_scope_every_call(make_tf, platform, token):
    # Only the token of the provider block is accepted; the environment has none.
    platform.set_token(token)
    tf = make_tf(env={"KORVEX_API_TOKEN": None})
    config = {
        "provider": {"korvex": {"api_token": token, "team": "local-team"}},
        "resource": {"korvex_project": {"p": {"name": "scoped-by-provider"}}},
    }
    tf.apply(config)
    assert tf["korvex_project.p"]["team_id"] == "team_local"      # the slug resolved to the team's ID
    project_calls = platform.requests(path="^/v9/projects")
    assert project_calls and all(r["query"].get("teamId") == "team_local" for r in project_calls)
    assert all(r["headers"]["authorization"] == f"Bearer {token}" for r in platform.requests())
    assert token not in tf.logs()

    tf.destroy()
    assert tf.state == {}


def test_without_a_team_calls_carry_no_team_query(tf, platform):
    tf.apply({"provider": {"korvex": {}},
              "resource": {"korvex_project": {"p": {"name": "no-team"}}}})
    assert tf["korvex_project.p"]["team_id"] is None
    assert platform.requests(path="^/v2/teams/") == []
    assert all("teamId" not in r["query"] for r in platform.requests(path="^/v9/projects"))


@pytest.mark.parametrize("effect,expect", [
    ({"malformed": True}, "error unmarshaling response: status 200, content type \"application/json\", 23 bytes that "
                          "are not JSON (parsing stopped at byte 24)"),
    ({"empty": True}, "error unmarshaling response: status 200, content type "),
    # A read is sent again after these: only lasting ones fail it.
    ({"truncated": True, "count": -1}, "error reading response body: "),
    ({"close": True, "count": -1}, "error doing http request: "),
    ({"status": 404}, None),                                  # empty 404: the team is gone
    ({"status": 404, "body": {"message": "no error object"}}, "error performing API request: 404 "),
    ({"status": 503, "body": "<html>unavailable</html>", "count": -1},
     "error performing API request: 503 Service Unavailable: status 503, content type "),
])
def test_team_answers_the_client_cannot_use(tf, platform, token, effect, expect):
    platform.fault("^/v2/teams/", **effect)
    (diag,) = configure(tf, team="local-team")
    if expect is None:
        assert diag[1] == "Korvex Team not found"
    else:
        assert diag[:2] == ("error", "Unexpected error reading Korvex Team")
        assert diag[2].startswith("Could not read Korvex Team local-team, unexpected error: " + expect), diag[2]
        assert "<html>" not in diag[2]                         # an answer that is not JSON is never quoted
    assert token not in diag[2] and token not in tf.logs()
