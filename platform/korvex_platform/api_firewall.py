"""Project security: the firewall configuration, firewall bypass rules and
attack challenge mode.

Firewall configuration: collection "firewall_configs", keyed by project ID. One
document per project, replaced whole by every PUT. A project that never had one
answers the empty, disabled document. The answer always carries every core
rule set family ("crs") and every managed rule set ("managedRules"), at their
defaults (inactive, action "log") unless the last PUT set them. Rules and IP
rules get platform IDs; a rule or IP rule sent with the ID of one the document
already has keeps it. A rate limit is kept only on a rule whose action is
"rate_limit", a redirect only on a rule whose action is "redirect".

Bypass rules: collection "firewall_bypass", keyed by the rule ID
("<project>#<domain>#<ip>", or "<project>#<ip>" for a whole-project rule). Keys
of the answers are capitalised as the platform writes them. A rule for a domain
that no longer belongs to the project is dropped with the domain. A query that
filters by a domain the project does not have is refused with 400.

Attack challenge mode lives on the project record ("security"); the switch is
set by POST /security/attack-mode and read with the project.
"""

import copy
import ipaddress
import time

from .api_projects import find_project, project_not_found
from .web import BadRequest, error, ok

PERSONAL_OWNER = "usr_local"

CONDITION_TYPES = (
    "host", "path", "method", "header", "query", "cookie", "target_path", "ip_address", "region", "protocol",
    "scheme", "environment", "user_agent", "geo_continent", "geo_country", "geo_country_region", "geo_city",
    "geo_as_number", "ja4_digest", "ja3_digest",
)
OPERATORS = ("re", "eq", "neq", "ex", "nex", "inc", "ninc", "pre", "suf", "sub", "gt", "gte", "lt", "lte")
LIST_OPERATORS = ("inc", "ninc")
RULE_ACTIONS = ("bypass", "log", "challenge", "deny", "rate_limit", "redirect")
RATE_LIMIT_ACTIONS = ("bypass", "log", "challenge", "deny", "rate_limit")
RATE_LIMIT_ALGOS = ("fixed_window", "token_bucket")
IP_ACTIONS = ("bypass", "log", "challenge", "deny")
CRS_FAMILIES = ("xss", "sqli", "lfi", "rfi", "rce", "sd", "ma", "php", "gen", "java")
CRS_ACTIONS = ("deny", "log")
MANAGED_RULESETS = ("owasp", "bot_protection")

CONFIGS = "firewall_configs"
BYPASS = "firewall_bypass"


def _now():
    return int(time.time() * 1000)


def _owner(project):
    return project.get("accountId") or PERSONAL_OWNER


def _project_from_query(req, store):
    """The project named by the "projectId" query (under the request's team), or an error answer."""
    ref = req.query.get("projectId")
    if not ref:
        raise BadRequest("Invalid request: missing required query parameter `projectId`.")
    p = find_project(store, req, ref)
    if p is None:
        return None, project_not_found(ref)
    return p, None


# ------------------------------------------------------------------ checks

def _fail(path, message):
    raise BadRequest(f"Invalid request: `{path}` {message}.")


def _str(obj, key, path, required=True, allowed=None):
    v = obj.get(key)
    if v is None and not required:
        return None
    if not isinstance(v, str):
        _fail(path, "should be string")
    if allowed is not None and v not in allowed:
        _fail(path, f"should be equal to one of the allowed values \"{', '.join(allowed)}\"")
    return v


def _bool(obj, key, path, default=None):
    v = obj.get(key, default)
    if not isinstance(v, bool):
        _fail(path, "should be boolean")
    return v


def _int(obj, key, path, low, high):
    v = obj.get(key)
    if not isinstance(v, int) or isinstance(v, bool) or not low <= v <= high:
        _fail(path, f"should be an integer from {low} to {high}")
    return v


def _object(v, path):
    if not isinstance(v, dict):
        _fail(path, "should be object")
    return v


def _list(v, path, min_items=0):
    if not isinstance(v, list):
        _fail(path, "should be array")
    if len(v) < min_items:
        _fail(path, f"should have at least {min_items} item")
    return v


def _address(value, path):
    """An IP address or a CIDR range (host bits clear), kept as written."""
    if not isinstance(value, str) or not value:
        _fail(path, "should be string")
    try:
        if "/" in value:
            ipaddress.ip_network(value, strict=True)
        else:
            ipaddress.ip_address(value)
        return value
    except ValueError:
        raise BadRequest(f"Invalid request: `{path}` is not a valid IP address or CIDR range: {value!r}.",
                         code="invalid_ip")


def _condition(c, path):
    _object(c, path)
    op = _str(c, "op", f"{path}.op", allowed=OPERATORS)
    out = {
        "type": _str(c, "type", f"{path}.type", allowed=CONDITION_TYPES),
        "op": op,
        "neg": _bool(c, "neg", f"{path}.neg", default=False),
        "key": _str(c, "key", f"{path}.key", required=False) or "",
    }
    value = c.get("value")
    if op in LIST_OPERATORS:
        if not isinstance(value, list) or not value or not all(isinstance(x, str) for x in value):
            _fail(f"{path}.value", "should be a non-empty array of strings for this operator")
        out["value"] = list(value)
    else:
        if value is None:
            value = ""
        if not isinstance(value, str):
            _fail(f"{path}.value", "should be string")
        if op not in ("ex", "nex") and value == "":
            _fail(f"{path}.value", "should not be empty for this operator")
        out["value"] = value
    return out


def _mitigate(m, path):
    _object(m, path)
    action = _str(m, "action", f"{path}.action", allowed=RULE_ACTIONS)
    out = {"action": action, "rateLimit": None, "redirect": None,
           "actionDuration": _str(m, "actionDuration", f"{path}.actionDuration", required=False) or None}
    rl = m.get("rateLimit")
    if action == "rate_limit":
        if rl is None:
            _fail(f"{path}.rateLimit", "is required for the action \"rate_limit\"")
        _object(rl, f"{path}.rateLimit")
        keys = _list(rl.get("keys"), f"{path}.rateLimit.keys", 1)
        if not all(isinstance(k, str) and k for k in keys):
            _fail(f"{path}.rateLimit.keys", "should hold non-empty strings")
        out["rateLimit"] = {
            "algo": _str(rl, "algo", f"{path}.rateLimit.algo", allowed=RATE_LIMIT_ALGOS),
            "window": _int(rl, "window", f"{path}.rateLimit.window", 10, 3600),
            "limit": _int(rl, "limit", f"{path}.rateLimit.limit", 1, 10_000_000),
            "keys": list(keys),
            "action": _str(rl, "action", f"{path}.rateLimit.action", allowed=RATE_LIMIT_ACTIONS),
        }
    rd = m.get("redirect")
    if action == "redirect":
        if rd is None:
            _fail(f"{path}.redirect", "is required for the action \"redirect\"")
        _object(rd, f"{path}.redirect")
        location = _str(rd, "location", f"{path}.redirect.location")
        if not location:
            _fail(f"{path}.redirect.location", "should not be empty")
        out["redirect"] = {"location": location, "permanent": _bool(rd, "permanent", f"{path}.redirect.permanent")}
    return out


def _rule(r, i, ids, store):
    path = f"rules[{i}]"
    _object(r, path)
    name = _str(r, "name", f"{path}.name")
    if not 1 <= len(name) <= 160:
        _fail(f"{path}.name", "should be 1 to 160 characters")
    description = _str(r, "description", f"{path}.description", required=False) or ""
    if len(description) > 260:
        _fail(f"{path}.description", "should be at most 260 characters")
    groups = _list(r.get("conditionGroup"), f"{path}.conditionGroup", 1)
    out_groups = []
    for g, group in enumerate(groups):
        gpath = f"{path}.conditionGroup[{g}]"
        _object(group, gpath)
        conditions = _list(group.get("conditions"), f"{gpath}.conditions", 1)
        out_groups.append({"conditions": [_condition(c, f"{gpath}.conditions[{k}]")
                                          for k, c in enumerate(conditions)]})
    action = _object(r.get("action"), f"{path}.action")
    rule_id = r.get("id")
    if not isinstance(rule_id, str) or rule_id not in ids:
        rule_id = store.new_id("rule")
    out = {"id": rule_id, "name": name, "active": _bool(r, "active", f"{path}.active"),
           "conditionGroup": out_groups,
           "action": {"mitigate": _mitigate(action.get("mitigate"), f"{path}.action.mitigate")}}
    if description:
        out["description"] = description
    return out


def _ip_rule(r, i, ids, store):
    path = f"ips[{i}]"
    _object(r, path)
    hostname = _str(r, "hostname", f"{path}.hostname")
    if not hostname:
        _fail(f"{path}.hostname", "should not be empty")
    rule_id = r.get("id")
    if not isinstance(rule_id, str) or rule_id not in ids:
        rule_id = store.new_id("ip")
    return {"id": rule_id, "hostname": hostname, "ip": _address(r.get("ip"), f"{path}.ip"),
            "notes": _str(r, "notes", f"{path}.notes", required=False) or "",
            "action": _str(r, "action", f"{path}.action", allowed=IP_ACTIONS)}


def _default_crs():
    return {k: {"active": False, "action": "log"} for k in CRS_FAMILIES}


def _default_managed():
    return {k: {"active": False, "action": "log"} for k in MANAGED_RULESETS}


def _empty_config(project):
    return {"projectId": project["id"], "firewallEnabled": False, "rules": [], "ips": [],
            "crs": _default_crs(), "managedRules": _default_managed(), "version": 0, "updatedAt": None}


def _config(store, project):
    return store.get(CONFIGS, project["id"]) or _empty_config(project)


def _config_answer(store, project, cfg):
    out = {
        "ownerId": _owner(project),
        "projectKey": project["id"],
        "id": f"waf_{project['id']}",
        "version": cfg["version"],
        "updatedAt": cfg["updatedAt"],
        "firewallEnabled": cfg["firewallEnabled"],
        "crs": copy.deepcopy(cfg["crs"]),
        "rules": copy.deepcopy(cfg["rules"]),
        "ips": copy.deepcopy(cfg["ips"]),
        "changes": [],
        "managedRules": copy.deepcopy(cfg["managedRules"]),
    }
    return out


# ------------------------------------------------------------------ firewall configuration

def get_active_config(req, store):
    p, err = _project_from_query(req, store)
    if err:
        return err
    return ok(_config_answer(store, p, _config(store, p)))


def put_config(req, store):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project_from_query(req, store)
        if err:
            return err
        current = _config(store, p)
        enabled = _bool(body, "firewallEnabled", "firewallEnabled")
        rule_ids = {r["id"] for r in current["rules"]}
        ip_ids = {r["id"] for r in current["ips"]}
        rules = [_rule(r, i, rule_ids, store) for i, r in enumerate(_list(body.get("rules", []), "rules"))]
        ips = [_ip_rule(r, i, ip_ids, store) for i, r in enumerate(_list(body.get("ips", []), "ips"))]
        seen = set()
        for r in rules:
            if r["id"] in seen:
                _fail("rules", "should not hold two rules with the same id")
            seen.add(r["id"])
        crs = _default_crs()
        for key, value in _object(body.get("crs", {}), "crs").items():
            if key not in CRS_FAMILIES:
                _fail(f"crs.{key}", "is not a core rule set family")
            _object(value, f"crs.{key}")
            crs[key] = {"active": _bool(value, "active", f"crs.{key}.active"),
                        "action": _str(value, "action", f"crs.{key}.action", allowed=CRS_ACTIONS)}
        managed = _default_managed()
        for key, value in _object(body.get("managedRules", {}), "managedRules").items():
            if key not in MANAGED_RULESETS:
                _fail(f"managedRules.{key}", "is not a managed rule set")
            _object(value, f"managedRules.{key}")
            managed[key] = {"active": _bool(value, "active", f"managedRules.{key}.active"),
                            "action": _str(value, "action", f"managedRules.{key}.action", required=False,
                                           allowed=CRS_ACTIONS) or "log"}
        cfg = {"projectId": p["id"], "firewallEnabled": enabled, "rules": rules, "ips": ips, "crs": crs,
               "managedRules": managed, "version": current["version"] + 1, "updatedAt": _now()}
        store.put(CONFIGS, cfg, key=p["id"])
    return ok({"active": _config_answer(store, p, cfg), "error": {}})


# ------------------------------------------------------------------ bypass rules

def _bypass_id(project_id, domain, ip):
    return f"{project_id}#{ip}" if domain is None else f"{project_id}#{domain}#{ip}"


def _is_domain_of(store, project, domain):
    return store.get("project_domains", f"{project['id']}/{domain}") is not None


def _drop_stale_bypass(store, project):
    """Rules of domains the project no longer has go with their domain."""
    for key, rule in list(store.collection(BYPASS).items()):
        if rule["projectId"] == project["id"] and not rule["IsProjectRule"] \
                and not _is_domain_of(store, project, rule["Domain"]):
            del store.collection(BYPASS)[key]


def _bypass_answer(rule):
    return {k: v for k, v in rule.items() if k != "projectId"}


def _bypass_target(store, project, body):
    """(domain or None for the whole project, canonical IP) of a create or delete body."""
    _object(body, "body")
    ip = _address(body.get("sourceIp"), "sourceIp")
    scope = body.get("projectScope", False)
    if not isinstance(scope, bool):
        _fail("projectScope", "should be boolean")
    domain = body.get("domain")
    if scope:
        if domain not in (None, ""):
            raise BadRequest("Invalid request: `domain` and `projectScope` cannot be used together.")
        return None, ip
    if not isinstance(domain, str) or not domain:
        raise BadRequest("Invalid request: one of `domain` or `projectScope` is required.")
    if not _is_domain_of(store, project, domain):
        raise BadRequest(f"The domain {domain} is not a domain of this project.", code="invalid_domain")
    return domain, ip


def get_bypass(req, store):
    with store.lock:
        p, err = _project_from_query(req, store)
        if err:
            return err
        _drop_stale_bypass(store, p)
        rules = [r for r in store.collection(BYPASS).values() if r["projectId"] == p["id"]]
        if "sourceIp" in req.query:
            ip = _address(req.query["sourceIp"], "sourceIp")
            rules = [r for r in rules if r["Ip"] == ip]
        if req.query.get("projectScope") == "true":
            rules = [r for r in rules if r["IsProjectRule"]]
        elif "domain" in req.query:
            domain = req.query["domain"]
            if not _is_domain_of(store, p, domain):
                raise BadRequest(f"The domain {domain} is not a domain of this project.", code="invalid_domain")
            rules = [r for r in rules if r["Domain"] == domain]
        return ok({"result": [_bypass_answer(r) for r in rules], "pagination": None})


def create_bypass(req, store):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project_from_query(req, store)
        if err:
            return err
        _drop_stale_bypass(store, p)
        domain, ip = _bypass_target(store, p, body)
        rule_id = _bypass_id(p["id"], domain, ip)
        rule = store.get(BYPASS, rule_id)
        if rule is None:
            now = _now()
            rule = {"OwnerId": _owner(p), "Id": rule_id, "Domain": domain or "", "Ip": ip,
                    "IsProjectRule": domain is None, "Action": "bypass", "CreatedAt": now, "UpdatedAt": now,
                    "projectId": p["id"]}
            store.put(BYPASS, rule, key=rule_id)
        return ok({"ok": True, "result": [_bypass_answer(rule)]})


def remove_bypass(req, store):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project_from_query(req, store)
        if err:
            return err
        _drop_stale_bypass(store, p)
        domain, ip = _bypass_target(store, p, body)
        rule = store.delete(BYPASS, _bypass_id(p["id"], domain, ip))
        if rule is None:
            return error(404, "not_found", "The bypass rule was not found.")
        return ok({"ok": True, "result": [_bypass_answer(rule)]})


# ------------------------------------------------------------------ attack challenge mode

def update_attack_mode(req, store):
    body = req.json(expect=dict)
    ref = body.get("projectId")
    if not isinstance(ref, str) or not ref:
        raise BadRequest("Invalid request: `projectId` should be a non-empty string.")
    enabled = _bool(body, "attackModeEnabled", "attackModeEnabled")
    with store.lock:
        p = find_project(store, req, ref)
        if p is None:
            return project_not_found(ref)
        now = _now()
        security = dict(p.get("security") or {})
        security.update({"attackModeEnabled": enabled, "attackModeUpdatedAt": now})
        p["security"] = security
    return ok({"attackModeEnabled": enabled, "attackModeUpdatedAt": now})


ROUTES = [
    ("GET", r"/v1/security/firewall/config/active", get_active_config),
    ("PUT", r"/v1/security/firewall/config", put_config),
    ("GET", r"/v1/security/firewall/bypass", get_bypass),
    ("POST", r"/v1/security/firewall/bypass", create_bypass),
    ("DELETE", r"/v1/security/firewall/bypass", remove_bypass),
    ("POST", r"/security/attack-mode", update_attack_mode),
]
