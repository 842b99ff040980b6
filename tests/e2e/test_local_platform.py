"""The local platform that stands in for the korvex API: answers, token
check, request log and fault injection that the other tests rely on."""

import http.client
import json
import time
import urllib.parse

import pytest

AUTH = {"Authorization": "Bearer some-token"}


def raw_get(platform, path, headers=AUTH):
    """(status, headers, body bytes) over a fresh connection; raises on broken answers."""
    u = urllib.parse.urlsplit(platform.url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=10)
    try:
        conn.request("GET", path, headers=headers)
        r = conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        conn.close()


def test_teams_by_slug_or_id_and_not_found(platform):
    for key in ("local-team", "team_local"):
        status, team, _ = platform.request("GET", f"/v2/teams/{key}", token="t")
        assert status == 200 and (team["id"], team["slug"], team["name"]) == ("team_local", "local-team", "Local Team")
    status, body, _ = platform.request("GET", "/v2/teams/nope", token="t")
    assert (status, body) == (404, {"error": {"code": "not_found", "message": "Team not found"}})


def test_token_check(platform):
    assert platform.request("GET", "/v2/teams/local-team")[0] == 403
    platform.set_token("right-token")
    assert platform.request("GET", "/v2/teams/local-team", token="wrong")[0] == 403
    assert platform.request("GET", "/v2/teams/local-team", token="right-token")[0] == 200
    platform.reset()
    assert platform.request("GET", "/v2/teams/local-team", token="wrong")[0] == 200


def test_rate_limit_is_a_token_bucket(platform):
    assert platform.control("GET", "config")["rate_limit"] is None          # off by default
    platform.control("POST", "config", {"rate_limit": {"rate": 1, "burst": 3}})
    answers = [platform.request("GET", "/v2/teams/local-team", token="t") for _ in range(4)]
    assert [a[0] for a in answers] == [200, 200, 200, 429]
    assert [a[2]["X-RateLimit-Remaining"] for a in answers] == ["2", "1", "0", "0"]
    status, body, headers = answers[3]
    assert body == {"error": {"code": "rate_limited", "message": "Too many requests, try again later"}}
    assert headers["Retry-After"] == "1" and headers["X-RateLimit-Limit"] == "3"
    assert int(headers["X-RateLimit-Reset"]) >= int(time.time())
    assert platform.request("GET", "/v1/frameworks")[0] == 200            # the public lists are not limited
    assert [r["status"] for r in platform.requests(path="^/v2/teams/")] == [200, 200, 200, 429]   # logged as answered
    with pytest.raises(Exception):
        platform.control("POST", "config", {"rate_limit": {"rate": 0}})
    platform.reset()                                                        # a reset turns it off again
    assert platform.control("GET", "config")["rate_limit"] is None
    assert all(platform.request("GET", "/v2/teams/local-team", token="t")[0] == 200 for _ in range(5))


def test_public_lists_need_no_token(platform):
    status, frameworks, _ = platform.request("GET", "/v1/frameworks")
    slugs = {f["slug"] for f in frameworks}
    assert status == 200 and {"solidstart", "vite", "remix", "astro", "other"} <= slugs and len(slugs) >= 20
    status, regions, _ = platform.request("GET", "/v1/regions")
    assert status == 200 and "V2_DEPLOYMENT_CREATE" in regions["iad1"]["caps"]
    assert "V2_DEPLOYMENT_CREATE" not in regions["kix1"]["caps"]


def test_seed_reset_and_request_log(platform):
    platform.seed(teams=[{"id": "team_two", "slug": "two", "name": "Two",
                          "sensitiveEnvironmentVariablePolicy": "on"}])
    status, team, _ = platform.request("GET", "/v2/teams/two?teamId=x", token="t", headers={"User-Agent": "ua/1"})
    assert team["sensitiveEnvironmentVariablePolicy"] == "on"
    (entry,) = platform.requests(path="^/v2/teams/two$")
    assert (entry["method"], entry["query"], entry["status"]) == ("GET", {"teamId": "x"}, 200)
    assert entry["headers"]["user-agent"] == "ua/1" and entry["headers"]["authorization"] == "Bearer t"
    platform.fault("^/x$", status=500)
    platform.reset()
    assert platform.requests() == [] and platform.faults() == []
    assert platform.request("GET", "/v2/teams/two", token="t")[0] == 404


@pytest.mark.parametrize("rule,expect", [
    ({"status": 429, "headers": {"Retry-After": "2"}, "body": {"error": {"code": "rate_limited", "message": "slow"}}},
     (429, "2", b'{"error":{"code":"rate_limited","message":"slow"}}')),
    ({"status": 503}, (503, None, b'{"error":{"code":"injected_fault","message":"Injected fault 503"}}')),
    ({"status": 404, "empty": True}, (404, None, b"")),
    ({"malformed": True}, (200, None, b'{"error": {"code": "bad')),
    ({"status": 200, "body": "plain text"}, (200, None, b"plain text")),
    ({"delay": 0.01}, (200, None, None)),
])
def test_fault_answers_then_normal_again(platform, rule, expect):
    platform.fault("^/v2/teams/", method="GET", **rule)
    status, headers, body = raw_get(platform, "/v2/teams/local-team")
    assert status == expect[0]
    if expect[1]:
        assert headers["Retry-After"] == expect[1]
    if expect[2] is not None:
        assert body == expect[2]
    assert raw_get(platform, "/v2/teams/local-team")[0] == 200   # count defaults to 1
    assert platform.requests()[0]["fault"]["fired"] == 1


def test_fault_skip_count_and_broken_connections(platform):
    platform.fault("^/v1/regions$", status=500, skip=1, count=2)
    assert [raw_get(platform, "/v1/regions")[0] for _ in range(4)] == [200, 500, 500, 200]
    platform.fault("^/v1/regions$", close=True)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        raw_get(platform, "/v1/regions")
    platform.fault("^/v1/regions$", truncated=True)
    with pytest.raises(http.client.IncompleteRead):
        raw_get(platform, "/v1/regions")
    assert raw_get(platform, "/v1/regions")[0] == 200


def test_bad_fault_rules_are_refused(platform):
    for rule in ({"path": "("}, {"path": "x", "count": 0}, {"path": "x", "bogus": 1},
                 {"path": "x", "close": True, "empty": True}):
        status, body, _ = platform.request("POST", "/_control/faults", [rule])
        assert status == 400 and body["error"]["code"] == "bad_request"


def test_unknown_routes(platform):
    assert platform.request("GET", "/v9/nothing", token="t")[0] == 404
    status, body, _ = platform.request("DELETE", "/v1/frameworks", token="t")
    assert status == 405 and body["error"]["code"] == "method_not_allowed"
    status, body, _ = platform.request("POST", "/_control/seed", b"{not json")
    assert status == 400 and "not valid JSON" in body["error"]["message"]
    assert json.loads(json.dumps(platform.store("teams")))["team_local"]["slug"] == "local-team"
