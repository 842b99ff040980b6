"""Integrations and notifications: log drains, webhooks, the endpoint
verification code and an integration configuration's access to projects.

Collections:
  "log_drains"   keyed by drain ID; "ownerId" is the owning team. The signing
                 secret is generated when the request brings none; every
                 answer carries it.
  "webhooks"     keyed by webhook ID; "ownerId" is the owning team. The secret
                 is generated at creation and answered only by the create call.
  "integration_configurations"  seeded by tests: {"id", "ownerId",
                 "projectSelection": "selected" | "all"}.
  "platform_settings"  {"id": "integrations", "verifyEndpoints": true} makes
                 the creation of a drain or webhook call its URL first and
                 refuse it (400 "endpoint_verification_failed") unless the
                 answer carries "x-korvex-verify" with the team's code.
  "integration_project_access"  one record per granted project, keyed
                 "<configuration>/<project>", holding "projectId" (so that
                 deleting the project drops the grant).
Log drains and webhooks belong to a team: the `teamId` query is required.
"""

import copy
import hashlib
import re
import secrets
import string
import time
import urllib.error
import urllib.request

from .api_projects import team_scope
from .web import BadRequest, error, no_content, ok

_ALNUM = string.ascii_letters + string.digits
_URL_RX = re.compile(r"^https?://[^\s/?#]+[^\s]*$")

DELIVERY_FORMATS = ("json", "ndjson")
DRAIN_ENVIRONMENTS = ("production", "preview")
DRAIN_SOURCES = ("static", "edge", "external", "build", "lambda")
WEBHOOK_EVENTS = ("deployment.created", "deployment.error", "deployment.canceled", "deployment.succeeded",
                  "project.created", "project.removed")


def _now():
    return int(time.time() * 1000)


def _secret(n=32):
    return "".join(secrets.choice(_ALNUM) for _ in range(n))


def _team_required(req, store, what):
    owner = team_scope(req, store)
    if owner is None:
        raise BadRequest(f"{what} belong to a team: the `teamId` query is required.", code="team_required")
    return owner


def _url(body, key="url"):
    u = body.get(key)
    if not isinstance(u, str) or not _URL_RX.match(u):
        raise BadRequest(f"Invalid request: `{key}` should be an http or https URL.")
    return u


def _verify_endpoint(store, owner, url):
    settings = store.get("platform_settings", "integrations") or {}
    if not settings.get("verifyEndpoints"):
        return
    got = None
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method="GET"), timeout=3) as answer:
            got = answer.headers.get("x-korvex-verify")
    except urllib.error.HTTPError as e:
        got = e.headers.get("x-korvex-verify")
    except (OSError, ValueError):
        got = None
    if got != verification_code(owner):
        raise BadRequest(f"The endpoint {url} could not be verified: it did not answer with the expected "
                         "`x-korvex-verify` header.", code="endpoint_verification_failed")


def _str_list(body, key, allowed=None, required=False):
    v = body.get(key)
    if v is None:
        if required:
            raise BadRequest(f"Invalid request: missing required property `{key}`.")
        return None
    if not isinstance(v, list) or any(not isinstance(x, str) for x in v):
        raise BadRequest(f"Invalid request: `{key}` should be array of strings.")
    if required and not v:
        raise BadRequest(f"Invalid request: `{key}` should NOT have fewer than 1 items.")
    if allowed is not None:
        for x in v:
            if x not in allowed:
                raise BadRequest(f"Invalid request: `{key}` items should be equal to one of the allowed values "
                                 f"\"{', '.join(allowed)}\".")
    return list(dict.fromkeys(v))


def _projects_of(store, owner, ids):
    for pid in ids or []:
        p = store.get("projects", pid)
        if p is None or p.get("accountId") != owner:
            raise BadRequest(f"Project {pid} was not found.", code="not_found", status=404)
    return ids


# ------------------------------------------------------------------ log drains

def _drain_answer(d):
    return {k: copy.deepcopy(v) for k, v in d.items() if not k.startswith("_")}


def create_log_drain(req, store):
    owner = _team_required(req, store, "Log drains")
    body = req.json(expect=dict)
    fmt = body.get("deliveryFormat")
    if fmt not in DELIVERY_FORMATS:
        raise BadRequest("Invalid request: `deliveryFormat` should be equal to one of the allowed values "
                         "\"json, ndjson\".")
    environments = _str_list(body, "environments", DRAIN_ENVIRONMENTS, required=True)
    sources = _str_list(body, "sources", DRAIN_SOURCES, required=True)
    url = _url(body)
    _verify_endpoint(store, owner, url)
    headers = body.get("headers")
    if headers is not None:
        if not isinstance(headers, dict) or any(not isinstance(v, str) for v in headers.values()):
            raise BadRequest("Invalid request: `headers` should be an object of strings.")
        if len(headers) > 5:
            raise BadRequest("Invalid request: `headers` should NOT have more than 5 properties.")
    rate = body.get("samplingRate")
    if rate is not None and (isinstance(rate, bool) or not isinstance(rate, (int, float)) or not 0 <= rate <= 1):
        raise BadRequest("Invalid request: `samplingRate` should be a number between 0 and 1.")
    secret = body.get("secret")
    if secret is not None and (not isinstance(secret, str) or len(secret) < 32):
        raise BadRequest("Invalid request: `secret` should have at least 32 characters.")
    with store.lock:
        project_ids = _projects_of(store, owner, _str_list(body, "projectIds"))
        d = {
            "id": store.new_id("ld"),
            "ownerId": owner,
            "name": url,
            "deliveryFormat": fmt,
            "environments": environments,
            "headers": dict(headers or {}),
            "projectIds": project_ids,
            "samplingRate": rate,
            "secret": secret or _secret(40),
            "sources": sources,
            "url": url,
            "createdFrom": "api",
            "createdAt": _now(),
        }
        store.put("log_drains", d)
    return ok(_drain_answer(d))


def _find_drain(req, store, drain):
    owner = _team_required(req, store, "Log drains")
    d = store.get("log_drains", drain)
    if d is None or d.get("ownerId") != owner:
        return None
    return d


def get_log_drain(req, store, drain):
    d = _find_drain(req, store, drain)
    if d is None:
        return error(404, "not_found", "The log drain was not found.")
    return ok(_drain_answer(d))


def delete_log_drain(req, store, drain):
    with store.lock:
        d = _find_drain(req, store, drain)
        if d is None:
            return error(404, "not_found", "The log drain was not found.")
        store.delete("log_drains", d["id"])
    return no_content()


# ------------------------------------------------------------------ webhooks

def _webhook_answer(w, with_secret=False):
    out = {"id": w["id"], "url": w["url"], "events": list(w["events"]), "ownerId": w["ownerId"],
           "createdAt": w["createdAt"], "updatedAt": w["updatedAt"]}
    if w.get("projectIds") is not None:
        out["projectIds"] = list(w["projectIds"])
    if with_secret:
        out["secret"] = w["_secret"]
    return out


def create_webhook(req, store):
    owner = _team_required(req, store, "Webhooks")
    body = req.json(expect=dict)
    events = _str_list(body, "events", WEBHOOK_EVENTS, required=True)
    url = _url(body)
    _verify_endpoint(store, owner, url)
    with store.lock:
        project_ids = _projects_of(store, owner, _str_list(body, "projectIds"))
        now = _now()
        w = {"id": store.new_id("hook"), "ownerId": owner, "url": url, "events": events,
             "projectIds": project_ids or None, "_secret": _secret(24), "createdAt": now, "updatedAt": now}
        store.put("webhooks", w)
    return ok(_webhook_answer(w, with_secret=True))


def _find_webhook(req, store, hook):
    owner = _team_required(req, store, "Webhooks")
    w = store.get("webhooks", hook)
    if w is None or w.get("ownerId") != owner:
        return None
    return w


def get_webhook(req, store, hook):
    w = _find_webhook(req, store, hook)
    if w is None:
        return error(404, "not_found", "The webhook was not found.")
    return ok(_webhook_answer(w))


def delete_webhook(req, store, hook):
    with store.lock:
        w = _find_webhook(req, store, hook)
        if w is None:
            return error(404, "not_found", "The webhook was not found.")
        store.delete("webhooks", w["id"])
    return no_content()


# ------------------------------------------------------------------ endpoint verification

def verification_code(owner):
    """The team's (or the personal account's) stable verification code."""
    return hashlib.sha1(f"korvex-verify:{owner or 'personal'}".encode()).hexdigest()


def verify_endpoint(req, store):
    owner = team_scope(req, store)
    return ok({"verificationCode": verification_code(owner)})


# ------------------------------------------------------------------ integration project access

def _configuration(req, store, config, project):
    """(configuration, project) for the request, or an error answer."""
    owner = team_scope(req, store)
    c = store.get("integration_configurations", config)
    if c is None or c.get("ownerId") != owner:
        return None, error(404, "not_found", "The integration configuration was not found.")
    p = store.get("projects", project)
    if p is None or p.get("accountId") != owner:
        return None, error(404, "not_found", f"Project not found: {project}")
    return c, p


def _access_key(config, project):
    return f"{config}/{project}"


def get_project_access(req, store, config, project):
    c, p = _configuration(req, store, config, project)
    if c is None:
        return p
    if c.get("projectSelection") == "all":
        return ok({"allowed": True})
    return ok({"allowed": store.get("integration_project_access", _access_key(c["id"], p["id"])) is not None})


def set_project_access(req, store, config, project):
    body = req.json(expect=dict)
    allowed = body.get("allowed")
    if not isinstance(allowed, bool) or set(body) != {"allowed"}:
        raise BadRequest("Invalid request: the body should be an object with the boolean `allowed` only.")
    with store.lock:
        c, p = _configuration(req, store, config, project)
        if c is None:
            return p
        if c.get("projectSelection") == "all":
            return error(400, "invalid_project_selection",
                         "The integration has access to all projects; access cannot be set per project.")
        key = _access_key(c["id"], p["id"])
        if allowed:
            store.put("integration_project_access",
                      {"id": key, "configurationId": c["id"], "projectId": p["id"], "createdAt": _now()}, key)
        else:
            store.delete("integration_project_access", key)
    return ok({"allowed": allowed})


_ID = r"[^/]+"

ROUTES = [
    ("POST", r"/v1/log-drains", create_log_drain),
    ("GET", rf"/v1/log-drains/(?P<drain>{_ID})", get_log_drain),
    ("DELETE", rf"/v1/log-drains/(?P<drain>{_ID})", delete_log_drain),
    ("POST", r"/v1/webhooks", create_webhook),
    ("GET", rf"/v1/webhooks/(?P<hook>{_ID})", get_webhook),
    ("DELETE", rf"/v1/webhooks/(?P<hook>{_ID})", delete_webhook),
    ("GET", r"/v1/verify-endpoint", verify_endpoint),
    ("GET", rf"/v1/integrations/configuration/(?P<config>{_ID})/project/(?P<project>{_ID})", get_project_access),
    ("POST", rf"/v1/integrations/configuration/(?P<config>{_ID})/project/(?P<project>{_ID})", set_project_access),
]
