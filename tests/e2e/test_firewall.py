"""The project firewall end to end over the real binary: the firewall
configuration document, firewall bypass rules and attack challenge mode."""

import copy

import pytest

from plancheck import assert_empty_plan
from tfcli import changed_paths
from tfharness import TerraformError, is_unknown

PROJECT_ID = "prj_fw0001"
TEAM_PROJECT_ID = "prj_fw0002"
TEAM = "team_local"
DOMAIN = "www.example.com"


def seed(platform, **extra):
    platform.seed(projects=[
        {"id": PROJECT_ID, "name": "firewalled", "accountId": None, **extra},
        {"id": TEAM_PROJECT_ID, "name": "firewalled-team", "accountId": TEAM},
    ])


def config(resources=None, data=None, provider=None):
    cfg = {"provider": {"korvex": provider or {}}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def api(platform, token, method, path, body=None):
    """One call to the platform's API outside Terraform; its decoded answer."""
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


def bodies(platform, method, path):
    return [r["json"] for r in platform.requests(method=method, path=path)]


def changes(plan):
    """The planned actions of managed resources other than no-op."""
    return {a: x for a, x in plan.actions().items() if x != "noop" and not a.startswith("data.")}


def stored_config(platform, token, project=PROJECT_ID, team=""):
    return api(platform, token, "GET", f"/v1/security/firewall/config/active?projectId={project}&teamId={team}")


# ---------------------------------------------------------------- firewall configuration

RATE_LIMITED = {
    "name": "limit-api",
    "action": {"action": "rate_limit", "action_duration": "1h",
               "rate_limit": {"algo": "fixed_window", "window": 60, "limit": 100, "keys": ["ip"],
                              "action": "deny"}},
    "condition_group": [
        {"conditions": [
            {"type": "path", "op": "pre", "value": "/api"},
            {"type": "header", "op": "ex", "key": "x-debug"},      # an operator without a value
        ]},
        {"conditions": [{"type": "method", "op": "inc", "values": ["POST", "PUT"]}]},
    ],
}
REDIRECTED = {
    "name": "old-docs", "description": "Moved", "active": False,
    "action": {"action": "redirect", "redirect": {"location": "/docs", "permanent": True}},
    "condition_group": [{"conditions": [{"type": "path", "op": "eq", "value": "/old-docs"}]}],
}
FULL = {
    "project_id": PROJECT_ID,
    "managed_rulesets": {"owasp": {"xss": {"action": "deny"}, "sqli": {"active": False, "action": "deny"}}},
    "rules": {"rule": [RATE_LIMITED, REDIRECTED]},
    "ip_rules": {"rule": [
        {"hostname": DOMAIN, "ip": "198.51.100.7", "action": "deny", "notes": "scraper"},
        {"hostname": DOMAIN, "ip": "203.0.113.0/24", "action": "bypass"},
    ]},
}

FULL_BODY = {
    "firewallEnabled": True,
    "managedRules": {"owasp": {"active": True}},
    "crs": {"xss": {"active": True, "action": "deny"}, "sqli": {"active": False, "action": "deny"}},
    "rules": [
        {"name": "limit-api", "active": True,
         "conditionGroup": [
             {"conditions": [{"type": "path", "op": "pre", "neg": False, "key": "", "value": "/api"},
                             {"type": "header", "op": "ex", "neg": False, "key": "x-debug", "value": ""}]},
             {"conditions": [{"type": "method", "op": "inc", "neg": False, "key": "", "value": ["POST", "PUT"]}]},
         ],
         "action": {"mitigate": {"action": "rate_limit", "actionDuration": "1h",
                                 "rateLimit": {"algo": "fixed_window", "window": 60, "limit": 100,
                                               "keys": ["ip"], "action": "deny"}}}},
        {"name": "old-docs", "description": "Moved", "active": False,
         "conditionGroup": [{"conditions": [{"type": "path", "op": "eq", "neg": False, "key": "",
                                             "value": "/old-docs"}]}],
         "action": {"mitigate": {"action": "redirect", "redirect": {"location": "/docs", "permanent": True}}}},
    ],
    "ips": [{"hostname": DOMAIN, "ip": "198.51.100.7", "notes": "scraper", "action": "deny"},
            {"hostname": DOMAIN, "ip": "203.0.113.0/24", "action": "bypass"}],
}


def without_ids(body):
    body = copy.deepcopy(body)
    for r in body.get("rules", []) + body.get("ips", []):
        r.pop("id", None)
    return body


def fw(cfg):
    return config({"korvex_firewall_config": {"f": cfg}})


def test_firewall_config_cycle(tf, make_tf, platform, token):
    seed(platform)
    cfg = fw(FULL)
    plan = tf.plan(cfg)
    assert plan.actions() == {"korvex_firewall_config.f": "create"}

    tf.apply(cfg)
    [put] = bodies(platform, "PUT", r"/v1/security/firewall/config$")
    assert put == FULL_BODY
    state = tf["korvex_firewall_config.f"]
    assert state["enabled"] is True and state["team_id"] == ""
    limit, docs = state["rules"]["rule"]
    assert limit["id"].startswith("rule_") and docs["id"].startswith("rule_")
    assert limit["active"] is None and limit["description"] is None
    path_cond, header_cond = limit["condition_group"][0]["conditions"]
    assert path_cond == {"type": "path", "op": "pre", "neg": None, "key": None, "value": "/api", "values": None}
    # The platform answers "" for the value of "ex": the state keeps the configured null.
    assert header_cond == {"type": "header", "op": "ex", "neg": None, "key": "x-debug", "value": None,
                           "values": None}
    assert limit["condition_group"][1]["conditions"][0]["values"] == ["POST", "PUT"]
    assert limit["action"]["rate_limit"]["keys"] == ["ip"] and limit["action"]["redirect"] is None
    assert docs["active"] is False and docs["action"]["redirect"] == {"location": "/docs", "permanent": True}
    owasp = state["managed_rulesets"]["owasp"]
    assert owasp["xss"] == {"active": None, "action": "deny"}
    assert owasp["sqli"] == {"active": False, "action": "deny"}
    assert owasp["lfi"] is None
    assert [r["notes"] for r in state["ip_rules"]["rule"]] == ["scraper", None]
    assert tf.plan_is_empty()

    # An update sends the whole document again; every rule keeps its ID, the
    # edited one too (it keeps its name).
    platform.clear_requests()
    cfg2 = copy.deepcopy(cfg)
    cfg2["resource"]["korvex_firewall_config"]["f"]["rules"]["rule"][1]["action"] = {"action": "deny"}
    del cfg2["resource"]["korvex_firewall_config"]["f"]["ip_rules"]["rule"][0]
    plan = tf.plan(cfg2)
    assert plan.actions() == {"korvex_firewall_config.f": "update"}
    planned = plan["korvex_firewall_config.f"].planned
    assert [r["id"] for r in planned["rules"]["rule"]] == [limit["id"], docs["id"]]
    assert planned["ip_rules"]["rule"][0]["id"] == state["ip_rules"]["rule"][1]["id"]
    tf.apply(cfg2)
    [put] = bodies(platform, "PUT", r"/v1/security/firewall/config$")
    assert put["rules"][1]["action"] == {"mitigate": {"action": "deny"}}
    assert [ip["ip"] for ip in put["ips"]] == ["203.0.113.0/24"]
    assert [r["id"] for r in tf["korvex_firewall_config.f"]["rules"]["rule"]] == [limit["id"], docs["id"]]
    assert tf.plan_is_empty()

    # A renamed rule is another rule: it gets a new ID.
    cfg3 = copy.deepcopy(cfg2)
    cfg3["resource"]["korvex_firewall_config"]["f"]["rules"]["rule"][1]["name"] = "older-docs"
    planned = tf.plan(cfg3)["korvex_firewall_config.f"].planned
    assert planned["rules"]["rule"][0]["id"] == limit["id"]
    assert is_unknown(planned["rules"]["rule"][1]["id"])

    # Drift on the platform is seen and undone by the next apply.
    live = stored_config(platform, token)
    live["firewallEnabled"] = False
    live["rules"][0]["active"] = False
    live["ips"][0]["action"] = "log"
    api(platform, token, "PUT", f"/v1/security/firewall/config?projectId={PROJECT_ID}&teamId=", live)
    plan = tf.plan(cfg2)
    assert plan.actions() == {"korvex_firewall_config.f": "update"}
    assert plan["korvex_firewall_config.f"].prior["enabled"] is False
    tf.apply(cfg2)
    live = stored_config(platform, token)
    assert live["firewallEnabled"] is True and live["rules"][0]["active"] is True
    assert live["ips"][0]["action"] == "bypass"
    assert tf.plan_is_empty()

    # Destroying leaves the firewall empty and disabled.
    platform.clear_requests()
    tf.destroy()
    assert tf.state == {}
    assert bodies(platform, "PUT", r"/v1/security/firewall/config$") == [{"firewallEnabled": False}]
    live = stored_config(platform, token)
    assert live["firewallEnabled"] is False and live["rules"] == [] and live["ips"] == []
    assert not live["managedRules"]["owasp"]["active"]
    assert not any(f["active"] for f in live["crs"].values())


def test_firewall_config_import(tf, make_tf, platform, token):
    seed(platform)
    tf.apply(fw(FULL))
    applied = tf["korvex_firewall_config.f"]

    # Import by bare project ID: what the configuration leaves unset reads as null.
    fresh = make_tf(fw(FULL))
    fresh.import_resource("korvex_firewall_config.f", PROJECT_ID)
    imported = fresh["korvex_firewall_config.f"]
    assert imported == applied
    assert fresh.plan_is_empty()

    # Under a team, by "team_id/project_id".
    team_cfg = dict(FULL, project_id=TEAM_PROJECT_ID)
    tf2 = make_tf()
    tf2.apply(config({"korvex_firewall_config": {"f": team_cfg}}, provider={"team": TEAM}))
    assert tf2["korvex_firewall_config.f"]["team_id"] == TEAM
    fresh = make_tf(config({"korvex_firewall_config": {"f": team_cfg}}))
    fresh.import_resource("korvex_firewall_config.f", f"{TEAM}/{TEAM_PROJECT_ID}")
    assert fresh["korvex_firewall_config.f"]["team_id"] == TEAM
    assert fresh.plan_is_empty()

    with pytest.raises(TerraformError) as exc:
        make_tf(fw(FULL)).import_resource("korvex_firewall_config.f", f"a/b/{PROJECT_ID}")
    assert exc.value.summary == "Error importing Firewall Config"
    assert exc.value.detail == (f"Invalid id 'a/b/{PROJECT_ID}' specified. should be in format "
                                "\"team_id/project_id\" or \"project_id\"")


def test_firewall_config_empty_blocks_stay_as_configured(tf, platform):
    """Blocks written without content send nothing and stay in state as written."""
    seed(platform)
    cfg = fw({"project_id": PROJECT_ID, "enabled": False, "managed_rulesets": {}, "rules": {}, "ip_rules": {}})
    tf.apply(cfg)
    [put] = bodies(platform, "PUT", r"/v1/security/firewall/config$")
    assert put == {"firewallEnabled": False}
    state = tf["korvex_firewall_config.f"]
    assert state["managed_rulesets"] == {"owasp": None}
    assert state["rules"] == {"rule": []} and state["ip_rules"] == {"rule": []}
    assert tf.plan_is_empty()

    # An empty owasp block turns the managed rule set on with no family configured.
    cfg["resource"]["korvex_firewall_config"]["f"]["managed_rulesets"] = {"owasp": {}}
    tf.apply(cfg)
    assert bodies(platform, "PUT", r"/v1/security/firewall/config$")[-1] == {
        "firewallEnabled": False, "managedRules": {"owasp": {"active": True}}}
    assert tf.plan_is_empty()

    # Without any block, none is sent and none is read back.
    cfg["resource"]["korvex_firewall_config"]["f"] = {"project_id": PROJECT_ID}
    tf.apply(cfg)
    assert bodies(platform, "PUT", r"/v1/security/firewall/config$")[-1] == {"firewallEnabled": True}
    state = tf["korvex_firewall_config.f"]
    assert state["managed_rulesets"] is None and state["rules"] is None and state["ip_rules"] is None
    assert tf.plan_is_empty()


def _rule(**over):
    r = {"name": "rule-one", "action": {"action": "deny"},
         "condition_group": [{"conditions": [{"type": "path", "op": "eq", "value": "/x"}]}]}
    r.update(over)
    return r


@pytest.mark.parametrize("rules,summary,detail", [
    ([_rule(name="abc")], "Invalid Attribute Value Length", "4"),
    ([_rule(name="n" * 161)], "Invalid Attribute Value Length", "160"),
    ([_rule(description="d" * 261)], "Invalid Attribute Value Length", "260"),
    ([_rule(), _rule()], "Duplicate List Value", None),
    ([_rule(condition_group=[{"conditions": [{"type": "path", "op": "inc", "value": "/x", "values": ["/y"]}]}])],
     "Invalid Attribute Combination", None),
    ([_rule(condition_group=[{"conditions": [{"type": "body", "op": "eq", "value": "/x"}]}])],
     "Invalid Attribute Value Match", None),
    ([_rule(action={"action": "deny", "rate_limit": {"algo": "fixed_window", "window": 60, "limit": 1,
                                                      "keys": ["ip"], "action": "deny"}})],
     None, "rate_limit"),
    ([_rule(action={"action": "rate_limit"})], None, "rate_limit"),
    ([_rule(action={"action": "redirect"})], None, "redirect"),
])
def test_firewall_config_validation(tf, platform, rules, summary, detail):
    with pytest.raises(TerraformError) as exc:
        tf.validate(fw({"project_id": PROJECT_ID, "rules": {"rule": rules}}))
    text = " ".join(f"{d.summary} {d.detail}" for d in exc.value.errors)
    if summary:
        assert exc.value.has(summary), text
    if detail:
        assert detail in text, text


def test_firewall_config_operator_values(tf, platform):
    """An operator and its values must agree: refused at validation, naming the
    rule and the zero-based group and condition, before any call."""
    seed(platform)
    for cond, message in (
            ({"type": "method", "op": "inc", "value": "GET"},
             "rule rule-one conditionGroup.0.condition.1, operator requires list values"),
            ({"type": "method", "op": "eq", "values": ["GET"]},
             "rule rule-one conditionGroup.0.condition.1, operator does not allow values")):
        rule = _rule(condition_group=[{"conditions": [{"type": "path", "op": "eq", "value": "/x"}, cond]}])
        platform.clear_requests()
        with pytest.raises(TerraformError) as exc:
            tf.apply(fw({"project_id": PROJECT_ID, "rules": {"rule": [rule]}}))
        assert any(d.detail == message for d in exc.value.errors), exc.value
        assert platform.requests(path=r"/firewall/config") == []


def test_firewall_config_project_gone(tf, platform, token):
    seed(platform)
    tf.apply(fw({"project_id": PROJECT_ID, "ip_rules": {"rule": [
        {"hostname": DOMAIN, "ip": "198.51.100.7", "action": "deny"}]}}))
    api(platform, token, "DELETE", f"/v8/projects/{PROJECT_ID}")
    # The configuration went with its project: the next plan creates it again,
    # and a destroy of it counts as done.
    plan = tf.plan()
    assert plan.actions() == {"korvex_firewall_config.f": "create"}
    tf.destroy()
    assert tf.state == {}

    with pytest.raises(TerraformError) as exc:
        tf.apply(fw({"project_id": "prj_missing"}))
    assert exc.value.summary == "failed to create firewall config"
    assert "not_found" in exc.value.detail


def test_firewall_config_large_document(tf, platform):
    seed(platform)
    rules = [{"name": f"rule-{i:04d}", "description": f"rule number {i}",
              "action": {"action": "deny" if i % 2 else "log"},
              "condition_group": [{"conditions": [
                  {"type": "path", "op": "pre", "value": f"/p{i}"},
                  {"type": "header", "op": "eq", "key": "x-client", "value": f"c{i}", "neg": i % 3 == 0},
              ]}, {"conditions": [{"type": "geo_country", "op": "inc", "values": ["DE", "FR", str(i)]}]}]}
             for i in range(300)]
    ips = [{"hostname": DOMAIN, "ip": f"198.51.{i // 250}.{i % 250}", "action": "deny",
            **({"notes": f"n{i}"} if i % 2 else {})} for i in range(200)]
    owasp = {k: {"action": "deny"} for k in ("xss", "sqli", "lfi", "rfi", "rce", "sd", "ma", "php", "gen", "java")}
    cfg = fw({"project_id": PROJECT_ID, "managed_rulesets": {"owasp": owasp},
              "rules": {"rule": rules}, "ip_rules": {"rule": ips}})
    tf.apply(cfg)
    state = tf["korvex_firewall_config.f"]
    assert len(state["rules"]["rule"]) == 300 and len(state["ip_rules"]["rule"]) == 200
    assert tf.plan_is_empty()


# ---------------------------------------------------------------- bypass rules

def add_domain(platform, token, project=PROJECT_ID, domain=DOMAIN, team=""):
    query = f"?teamId={team}" if team else ""
    api(platform, token, "POST", f"/v10/projects/{project}/domains{query}", {"name": domain})


def bypass(domain, ip, project=PROJECT_ID):
    return {"project_id": project, "domain": domain, "source_ip": ip}


def test_firewall_bypass_cycle(tf, make_tf, platform, token):
    seed(platform)
    add_domain(platform, token)
    cfg = config({"korvex_firewall_bypass": {
        "all": bypass("*", "203.0.113.0/24"),
        "www": bypass(DOMAIN, "198.51.100.7"),
    }})
    tf.apply(cfg)
    posts = sorted(bodies(platform, "POST", r"/v1/security/firewall/bypass$"), key=lambda b: b["sourceIp"])
    assert posts == [{"domain": DOMAIN, "sourceIp": "198.51.100.7"},
                     {"sourceIp": "203.0.113.0/24", "projectScope": True}]
    whole = tf["korvex_firewall_bypass.all"]
    assert whole == {"id": f"{PROJECT_ID}#203.0.113.0/24", "project_id": PROJECT_ID, "team_id": None,
                     "domain": "*", "source_ip": "203.0.113.0/24"}
    assert tf["korvex_firewall_bypass.www"]["id"] == f"{PROJECT_ID}#{DOMAIN}#198.51.100.7"
    # The owner of a personal project is a user: it never travels as the team.
    assert all("teamId" not in r["query"] for r in platform.requests(path=r"/firewall/bypass"))
    assert tf.plan_is_empty()

    # Every attribute replaces; no update call exists.
    platform.clear_requests()
    cfg["resource"]["korvex_firewall_bypass"]["www"]["source_ip"] = "198.51.100.8"
    plan = tf.plan(cfg)
    assert changes(plan) == {"korvex_firewall_bypass.www": "replace"}
    tf.apply(cfg)
    assert [r["method"] for r in platform.requests(path=r"/firewall/bypass$") if r["method"] != "GET"] == \
        ["DELETE", "POST"]
    assert tf.plan_is_empty()

    # Import, with the CIDR range's "/" kept after the first one.
    fresh = make_tf(cfg)
    fresh.import_resource("korvex_firewall_bypass.all", f"/{PROJECT_ID}#203.0.113.0/24")
    fresh.import_resource("korvex_firewall_bypass.www", f"/{PROJECT_ID}#{DOMAIN}#198.51.100.8")
    assert fresh["korvex_firewall_bypass.all"] == whole
    assert fresh.plan_is_empty()

    # A rule removed on the platform is created again.
    api(platform, token, "DELETE", f"/v1/security/firewall/bypass?projectId={PROJECT_ID}",
        {"sourceIp": "203.0.113.0/24", "projectScope": True})
    assert changes(tf.plan(cfg)) == {"korvex_firewall_bypass.all": "create"}
    tf.apply(cfg)
    assert tf.plan_is_empty()

    # The domain leaves the project and takes its rule along; the platform
    # refuses queries naming that domain, yet the rule simply reads as gone.
    api(platform, token, "DELETE", f"/v8/projects/{PROJECT_ID}/domains/{DOMAIN}")
    plan = tf.plan(cfg)
    assert changes(plan) == {"korvex_firewall_bypass.www": "create"}

    # Destroying what the platform already dropped counts as done.
    plan = tf.plan(cfg, destroy=True)
    tf.apply(cfg, plan)
    assert tf.state == {}
    assert platform.store("firewall_bypass") == {}


def test_firewall_bypass_team(make_tf, platform, token):
    seed(platform)
    add_domain(platform, token, TEAM_PROJECT_ID, team=TEAM)
    cfg = config({"korvex_firewall_bypass": {"www": bypass(DOMAIN, "198.51.100.7", TEAM_PROJECT_ID)}},
                 provider={"team": TEAM})
    tf = make_tf(cfg)
    tf.apply()
    assert tf["korvex_firewall_bypass.www"]["team_id"] == TEAM
    assert all(r["query"].get("teamId") == TEAM for r in platform.requests(path=r"/firewall/bypass"))
    fresh = make_tf(cfg)
    fresh.import_resource("korvex_firewall_bypass.www", f"{TEAM}/{TEAM_PROJECT_ID}#{DOMAIN}#198.51.100.7")
    assert fresh["korvex_firewall_bypass.www"] == tf["korvex_firewall_bypass.www"]
    assert fresh.plan_is_empty()
    tf.destroy()
    assert platform.store("firewall_bypass") == {}


def test_firewall_bypass_refusals(tf, make_tf, platform, token):
    seed(platform)
    cfg = config({"korvex_firewall_bypass": {"x": bypass("*", "198.51.100.7")}})
    for bad in (f"{PROJECT_ID}#198.51.100.7", "team/prj", "team/a#b#c#d"):
        with pytest.raises(TerraformError) as exc:
            make_tf(cfg).import_resource("korvex_firewall_bypass.x", bad)
        assert exc.value.summary == "Error importing Firewall Bypass Rule"
        assert exc.value.detail == f"Invalid id '{bad}' specified. should be in format \"team_id/bypass_rule_id\""

    platform.fault(r"/v1/security/firewall/bypass$", method="POST", status=200, body={"result": []})
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg)
    assert exc.value.summary == "Error creating firewall bypass"
    assert exc.value.detail == "Could not create Firewall Bypass, unexpected error: no result returned"

    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_firewall_bypass": {"x": bypass("nope.example.com", "198.51.100.7")}}))
    assert exc.value.summary == "Error creating firewall bypass"
    assert "invalid_domain" in exc.value.detail


# ---------------------------------------------------------------- attack challenge mode

def attack_mode(project=PROJECT_ID, enabled=True, **extra):
    return {"project_id": project, "enabled": enabled, **extra}


def project_security(platform, token, project=PROJECT_ID, team=""):
    query = f"?teamId={team}" if team else ""
    return api(platform, token, "GET", f"/v10/projects/{project}{query}")["security"]


def test_attack_challenge_mode_cycle(tf, make_tf, platform, token):
    seed(platform)
    read = {"project_id": "${korvex_attack_challenge_mode.a.project_id}"}
    cfg = config({"korvex_attack_challenge_mode": {"a": attack_mode()}},
                 {"korvex_attack_challenge_mode": {"a": read}})
    tf.apply(cfg)
    assert tf["korvex_attack_challenge_mode.a"] == {"id": PROJECT_ID, "project_id": PROJECT_ID, "team_id": None,
                                                     "enabled": True}
    assert tf.values()["data.korvex_attack_challenge_mode.a"]["enabled"] is True
    assert project_security(platform, token)["attackModeEnabled"] is True
    [post] = platform.requests(method="POST", path=r"^/security/attack-mode$")
    assert post["json"] == {"projectId": PROJECT_ID, "attackModeEnabled": True}
    assert "teamId" not in post["query"]
    assert tf.plan_is_empty()

    cfg["resource"]["korvex_attack_challenge_mode"]["a"]["enabled"] = False
    assert tf.plan(cfg).actions()["korvex_attack_challenge_mode.a"] == "update"
    tf.apply(cfg)
    assert project_security(platform, token)["attackModeEnabled"] is False
    assert tf.plan_is_empty()

    # Drift: switched on outside Terraform.
    api(platform, token, "POST", "/security/attack-mode", {"projectId": PROJECT_ID, "attackModeEnabled": True})
    assert tf.plan(cfg).actions()["korvex_attack_challenge_mode.a"] == "update"
    tf.apply(cfg)
    assert project_security(platform, token)["attackModeEnabled"] is False

    fresh = make_tf(config({"korvex_attack_challenge_mode": {"a": attack_mode(enabled=False)}}))
    fresh.import_resource("korvex_attack_challenge_mode.a", PROJECT_ID)
    assert fresh["korvex_attack_challenge_mode.a"] == tf["korvex_attack_challenge_mode.a"]
    assert fresh.plan_is_empty()

    cfg["resource"]["korvex_attack_challenge_mode"]["a"]["enabled"] = True
    tf.apply(cfg)
    tf.destroy(cfg)
    assert "korvex_attack_challenge_mode.a" not in tf.state
    assert project_security(platform, token)["attackModeEnabled"] is False


def test_attack_challenge_mode_team(make_tf, platform, token):
    seed(platform)
    cfg = config({"korvex_attack_challenge_mode": {"a": attack_mode(TEAM_PROJECT_ID)}}, provider={"team": TEAM})
    tf = make_tf(cfg)
    tf.apply()
    assert tf["korvex_attack_challenge_mode.a"]["team_id"] == TEAM
    assert platform.requests(method="POST", path=r"^/security/attack-mode$")[0]["query"]["teamId"] == TEAM
    fresh = make_tf(config({"korvex_attack_challenge_mode": {"a": attack_mode(TEAM_PROJECT_ID)}}))
    fresh.import_resource("korvex_attack_challenge_mode.a", f"{TEAM}/{TEAM_PROJECT_ID}")
    assert fresh["korvex_attack_challenge_mode.a"]["team_id"] == TEAM
    assert fresh.plan_is_empty()
    tf.destroy()
    assert project_security(platform, token, TEAM_PROJECT_ID, TEAM)["attackModeEnabled"] is False


def test_attack_challenge_mode_refusals(tf, make_tf, platform, token):
    seed(platform, security=None)
    # A project record without "security" reads as off.
    tf.apply(config(data={"korvex_attack_challenge_mode": {"a": {"project_id": PROJECT_ID}}}))
    assert tf.values()["data.korvex_attack_challenge_mode.a"]["enabled"] is False

    # An unknown project is an error for the data source, not an empty result.
    with pytest.raises(TerraformError) as exc:
        tf.apply(config(data={"korvex_attack_challenge_mode": {"a": {"project_id": "prj_missing"}}}))
    assert exc.value.summary == "Error reading Attack Challenge Mode"
    assert "prj_missing" in exc.value.detail

    platform.clear_requests()
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_attack_challenge_mode": {"a": attack_mode("prj_missing")}}))
    assert exc.value.summary == "Error creating Attack Challenge Mode"
    assert exc.value.detail == ("Could not find project, please make sure both the project_id and team_id match "
                                "the project and team you wish to deploy to.")
    assert platform.requests(method="POST", path=r"attack-mode") == []

    with pytest.raises(TerraformError) as exc:
        make_tf(config({"korvex_attack_challenge_mode": {"a": attack_mode()}})).import_resource(
            "korvex_attack_challenge_mode.a", "a/b/c")
    assert exc.value.summary == "Error importing Attack Challenge Mode"
    assert exc.value.detail == ("Invalid id 'a/b/c' specified. should be in format \"team_id/project_id\" "
                                "or \"project_id\"")

    # A project deleted under the resource: the next plan creates it again, destroy is quiet.
    tf2 = make_tf(config({"korvex_attack_challenge_mode": {"a": attack_mode()}}))
    tf2.apply()
    api(platform, token, "DELETE", f"/v8/projects/{PROJECT_ID}")
    assert tf2.plan().actions() == {"korvex_attack_challenge_mode.a": "create"}
    tf2.destroy()
    assert tf2.state == {}


# ---------------------------------------------------------------- the area in one configuration

@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf):
    """The real CLI (skipped without terraform on the PATH) or the harness."""
    if request.param == "cli":
        return request.getfixturevalue("make_tf_cli")()
    return make_tf()


def managed(values):
    return {a: v for a, v in values.items() if not a.startswith("data.")}


def forget(runner, address):
    if hasattr(runner, "state_rm"):
        runner.state_rm(address)
    else:
        del runner.state[address]


def test_security_cycle(runner, platform, token):
    """Every security type in one configuration: create, an empty plan, updates
    in one apply, drift, import, destroy."""
    seed(platform)
    add_domain(platform, token)
    cfg = config({
        "korvex_firewall_config": {"f": FULL},
        "korvex_firewall_bypass": {"all": bypass("*", "203.0.113.0/24"), "www": bypass(DOMAIN, "198.51.100.7")},
        "korvex_attack_challenge_mode": {"a": attack_mode()},
    }, {"korvex_attack_challenge_mode": {"a": {"project_id": "${korvex_attack_challenge_mode.a.project_id}"}}})
    state = managed(runner.apply(cfg))
    assert len(state) == 4
    assert runner.values()["data.korvex_attack_challenge_mode.a"]["enabled"] is True
    assert_empty_plan(runner, cfg)

    # Updates of the firewall and the switch in one apply.
    cfg2 = copy.deepcopy(cfg)
    res = cfg2["resource"]
    res["korvex_firewall_config"]["f"]["rules"]["rule"][1]["action"] = {"action": "deny"}
    del res["korvex_firewall_config"]["f"]["ip_rules"]["rule"][0]
    res["korvex_attack_challenge_mode"]["a"]["enabled"] = False
    plan = runner.plan(cfg2)
    assert changes(plan) == {"korvex_firewall_config.f": "update", "korvex_attack_challenge_mode.a": "update"}
    # The edited rule keeps its ID: the plan shows its action, not a new ID.
    rule_ids = [r["id"] for r in state["korvex_firewall_config.f"]["rules"]["rule"]]
    assert [r["id"] for r in plan["korvex_firewall_config.f"].planned["rules"]["rule"]] == rule_ids
    fw_change = plan["korvex_firewall_config.f"]
    assert not [p for p in changed_paths(fw_change.prior, fw_change.planned) if p.endswith(".id")]
    runner.apply(cfg2, plan=plan)
    assert [r["id"] for r in runner.values()["korvex_firewall_config.f"]["rules"]["rule"]] == rule_ids
    assert stored_config(platform, token)["rules"][1]["action"]["mitigate"]["action"] == "deny"
    assert project_security(platform, token)["attackModeEnabled"] is False
    assert_empty_plan(runner, cfg2)

    # Drift: the switch turned on and a bypass rule removed outside Terraform.
    api(platform, token, "POST", "/security/attack-mode", {"projectId": PROJECT_ID, "attackModeEnabled": True})
    api(platform, token, "DELETE", f"/v1/security/firewall/bypass?projectId={PROJECT_ID}",
        {"sourceIp": "203.0.113.0/24", "projectScope": True})
    assert changes(runner.plan(cfg2)) == {"korvex_attack_challenge_mode.a": "update",
                                          "korvex_firewall_bypass.all": "create"}
    runner.apply(cfg2)
    assert_empty_plan(runner, cfg2)

    # Forget and import one of each: the plan stays empty.
    forget(runner, "korvex_firewall_config.f")
    runner.import_resource("korvex_firewall_config.f", PROJECT_ID, config=cfg2)
    forget(runner, "korvex_firewall_bypass.www")
    runner.import_resource("korvex_firewall_bypass.www", f"/{PROJECT_ID}#{DOMAIN}#198.51.100.7", config=cfg2)
    forget(runner, "korvex_attack_challenge_mode.a")
    runner.import_resource("korvex_attack_challenge_mode.a", PROJECT_ID, config=cfg2)
    assert_empty_plan(runner, cfg2)

    # Destroy: the firewall empty and disabled, the switch off, no bypass rule.
    runner.destroy(cfg2)
    assert managed(runner.values()) == {}
    live = stored_config(platform, token)
    assert live["firewallEnabled"] is False and live["rules"] == [] and live["ips"] == []
    assert project_security(platform, token)["attackModeEnabled"] is False
    assert platform.store("firewall_bypass") == {}
