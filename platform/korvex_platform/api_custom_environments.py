"""Custom environments of a project, addressed by slug (or ID).

Collection "custom_environments", keyed by environment ID; each record holds
its "projectId".
"""

import re
import time

from .lookups import find_project, project_not_found
from .web import BadRequest, error, ok

_SLUG_RX = re.compile(r"^[a-z0-9-]{1,32}$")
_RESERVED = ("production", "preview", "development")
_MATCH_TYPES = ("startsWith", "endsWith", "equals")


def _answer(e):
    return {
        "id": e["id"],
        "slug": e["slug"],
        "type": "preview",
        "description": e.get("description", ""),
        "branchMatcher": e.get("branchMatcher"),
        "domains": [],
        "createdAt": e["createdAt"],
        "updatedAt": e["updatedAt"],
    }


def _slug(body):
    slug = body.get("slug")
    if not isinstance(slug, str) or not _SLUG_RX.match(slug):
        raise BadRequest(f"Invalid request: `slug` must be 1 to 32 lowercase letters, digits or hyphens, got {slug!r}.")
    if slug in _RESERVED:
        raise BadRequest(f"The name {slug} is reserved for a standard environment.", code="reserved_slug")
    return slug


def _matcher(value):
    if value is None:
        return None
    if (not isinstance(value, dict) or not isinstance(value.get("pattern"), str) or not value["pattern"]
            or value.get("type") not in _MATCH_TYPES):
        raise BadRequest("Invalid request: `branchMatcher` needs a non-empty `pattern` and a `type` of "
                         "startsWith, endsWith or equals.")
    return {"pattern": value["pattern"], "type": value["type"]}


def _description(body, default=""):
    d = body.get("description", default)
    if d is None:
        return ""
    if not isinstance(d, str):
        raise BadRequest("Invalid request: `description` should be string.")
    return d


def _find(store, project_id, ref):
    return store.find_one("custom_environments",
                          lambda e: e["projectId"] == project_id and (e["slug"] == ref or e["id"] == ref))


def environments_of(store, project_id):
    """The custom environments of a project (for other modules)."""
    return store.find("custom_environments", lambda e: e["projectId"] == project_id)


def create_environment(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    body = req.json(expect=dict)
    slug = _slug(body)
    now = int(time.time() * 1000)
    with store.lock:
        if _find(store, p["id"], slug) is not None:
            return error(409, "custom_environment_exists",
                         f"A custom environment named {slug} already exists in this project.")
        env = {
            "id": store.new_id("env"),
            "projectId": p["id"],
            "slug": slug,
            "description": _description(body),
            "branchMatcher": _matcher(body.get("branchMatcher")),
            "createdAt": now,
            "updatedAt": now,
        }
        store.put("custom_environments", env)
    return ok(_answer(env))


def get_environment(req, store, project, env):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    e = _find(store, p["id"], env)
    if e is None:
        return error(404, "not_found", f"Custom environment {env} not found.")
    return ok(_answer(e))


def update_environment(req, store, project, env):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    body = req.json(expect=dict)
    with store.lock:
        e = _find(store, p["id"], env)
        if e is None:
            return error(404, "not_found", f"Custom environment {env} not found.")
        changed = dict(e)
        if "slug" in body:
            slug = _slug(body)
            other = _find(store, p["id"], slug)
            if other is not None and other["id"] != e["id"]:
                return error(409, "custom_environment_exists",
                             f"A custom environment named {slug} already exists in this project.")
            changed["slug"] = slug
        if "description" in body:
            changed["description"] = _description(body)
        if "branchMatcher" in body:
            changed["branchMatcher"] = _matcher(body["branchMatcher"])
        changed["updatedAt"] = int(time.time() * 1000)
        store.put("custom_environments", changed)
    return ok(_answer(changed))


def _delete_assigned_variables(store, project_id, env_id):
    """Deletes the project's variables assigned to this environment alone and
    takes the environment out of the others' lists."""
    for key, var in list(store.collection("env").items()):
        if var.get("projectId") != project_id or env_id not in (var.get("customEnvironmentIds") or []):
            continue
        rest = [i for i in var["customEnvironmentIds"] if i != env_id]
        if not rest and not var.get("target"):
            store.delete("env", key)
        else:
            var["customEnvironmentIds"] = rest


def delete_environment(req, store, project, env):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    body = req.json(default={}, expect=dict)
    with store.lock:
        e = _find(store, p["id"], env)
        if e is None:
            return error(404, "not_found", f"Custom environment {env} not found.")
        store.delete("custom_environments", e["id"])
        if body.get("deleteUnassignedEnvironmentVariables") is True:
            _delete_assigned_variables(store, p["id"], e["id"])
        for key, d in list(store.collection("project_domains").items()):
            if d.get("customEnvironmentId") == e["id"]:
                store.delete("project_domains", key)
    return ok(_answer(e))


ROUTES = [
    ("POST", r"/v1/projects/(?P<project>[^/]+)/custom-environments", create_environment),
    ("GET", r"/v1/projects/(?P<project>[^/]+)/custom-environments/(?P<env>[^/]+)", get_environment),
    ("PATCH", r"/v1/projects/(?P<project>[^/]+)/custom-environments/(?P<env>[^/]+)", update_environment),
    ("DELETE", r"/v1/projects/(?P<project>[^/]+)/custom-environments/(?P<env>[^/]+)", delete_environment),
]
