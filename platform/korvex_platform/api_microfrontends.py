"""Microfrontend groups and the microfrontends setting of projects.

Collections:
  "microfrontend_groups"       keyed by group ID: {"id", "name", "slug",
                               "ownerId", "createdAt"}.
  "microfrontend_memberships"  keyed by project ID: the project's
                               microfrontends setting while it is in a group
                               ({"projectId", "groupId", "isDefaultApp",
                               "defaultRoute", "routeObservabilityToThisProject",
                               "updatedAt"}). A project leaves its group when
                               the setting is disabled or the project is deleted.

The group calls name the team in the path ("/teams/{team}/microfrontends");
the listing and the project setting take it as the `teamId` query. A group
has at most one default app and is deleted only once no project is in it.
"""

import re
import time

from .api_projects import find_project, project_not_found, team_scope
from .web import BadRequest, error, no_content, ok

GROUPS = "microfrontend_groups"
MEMBERS = "microfrontend_memberships"


def _now():
    return int(time.time() * 1000)


def _slug(name):
    s = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
    return s or "group"


def _team(store, team):
    t = store.find_team(team)
    if t is None:
        return None
    return t["id"]


def _name(body, key):
    name = body.get(key)
    if not isinstance(name, str) or not name.strip() or len(name) > 48:
        raise BadRequest(f"Invalid request: `{key}` should be a non-empty string of at most 48 characters.")
    return name


def _group_answer(g):
    return {"id": g["id"], "name": g["name"], "slug": g["slug"], "team_id": g["ownerId"]}


def _members(store, group_id):
    return store.find(MEMBERS, lambda m: m["groupId"] == group_id)


def _setting(store, m, owner):
    return {
        "groupIds": [m["groupId"]],
        "enabled": True,
        "isDefaultApp": m["isDefaultApp"],
        "defaultRoute": m["defaultRoute"],
        "routeObservabilityToThisProject": m["routeObservabilityToThisProject"],
        "team_id": owner,
        "updatedAt": m["updatedAt"],
    }


def _unique_name(store, owner, name, exclude=None):
    clash = store.find_one(GROUPS, lambda g: g["ownerId"] == owner and g["id"] != exclude
                           and (g["name"] == name or g["slug"] == _slug(name)))
    if clash is not None:
        raise BadRequest(f"A microfrontends group named {name} already exists.", code="conflict", status=409)


# ------------------------------------------------------------------ groups

def create_group(req, store, team):
    owner = _team(store, team)
    if owner is None:
        return error(404, "not_found", "Team not found")
    body = req.json(expect=dict)
    name = _name(body, "newMicrofrontendsGroupName")
    with store.lock:
        _unique_name(store, owner, name)
        g = {"id": store.new_id("mfe"), "name": name, "slug": _slug(name), "ownerId": owner, "createdAt": _now()}
        store.put(GROUPS, g)
    return ok({"newMicrofrontendsGroup": _group_answer(g)})


def _find_group(store, owner, group):
    g = store.get(GROUPS, group)
    if g is None or g["ownerId"] != owner:
        return None
    return g


def update_group(req, store, team, group):
    owner = _team(store, team)
    if owner is None:
        return error(404, "not_found", "Team not found")
    body = req.json(expect=dict)
    name = _name(body, "name")
    with store.lock:
        g = _find_group(store, owner, group)
        if g is None:
            return error(404, "not_found", "The microfrontends group was not found.")
        _unique_name(store, owner, name, exclude=g["id"])
        g["name"], g["slug"] = name, _slug(name)
    return ok({"updatedMicrofrontendsGroup": _group_answer(g)})


def delete_group(req, store, team, group):
    owner = _team(store, team)
    if owner is None:
        return error(404, "not_found", "Team not found")
    with store.lock:
        g = _find_group(store, owner, group)
        if g is None:
            return error(404, "not_found", "The microfrontends group was not found.")
        if _members(store, g["id"]):
            return error(400, "group_not_empty",
                         "The microfrontends group still has projects; remove them from the group first.")
        store.delete(GROUPS, g["id"])
    return no_content()


def list_groups(req, store):
    owner = team_scope(req, store)
    if owner is None:
        raise BadRequest("Microfrontends groups belong to a team: the `teamId` query is required.",
                         code="team_required")
    out = []
    with store.lock:
        for g in store.find(GROUPS, lambda x: x["ownerId"] == owner):
            projects = [{"id": m["projectId"], "microfrontends": _setting(store, m, owner)}
                        for m in _members(store, g["id"])]
            out.append({"group": {**_group_answer(g), "projects": {}}, "projects": projects})
    return ok({"groups": out})


# ------------------------------------------------------------------ the project setting

def _flag(body, key):
    v = body.get(key, False)
    if not isinstance(v, bool):
        raise BadRequest(f"Invalid request: `{key}` should be boolean.")
    return v


def patch_project(req, store, project):
    body = req.json(expect=dict)
    enabled = body.get("enabled")
    if not isinstance(enabled, bool):
        raise BadRequest("Invalid request: `enabled` should be boolean.")
    owner = team_scope(req, store)
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        if body.get("projectId", p["id"]) != p["id"]:
            raise BadRequest("Invalid request: `projectId` does not match the project of the path.")
        pid = p["id"]
        if not enabled:
            # Leaving is idempotent: a project outside any group stays outside.
            store.delete(MEMBERS, pid)
            return ok({"id": pid, "microfrontends": {"enabled": False, "updatedAt": _now()}})

        group_id = body.get("microfrontendsGroupId")
        if not isinstance(group_id, str) or _find_group(store, owner, group_id) is None:
            return error(404, "not_found", "The microfrontends group was not found.")
        current = store.get(MEMBERS, pid)
        if current is not None and current["groupId"] != group_id:
            return error(409, "conflict", "The project is already in another microfrontends group.")
        is_default = _flag(body, "isDefaultApp")
        if is_default:
            other = [m for m in _members(store, group_id) if m["isDefaultApp"] and m["projectId"] != pid]
            if other:
                return error(409, "conflict", "The microfrontends group already has a default app.")
        elif current is not None and current["isDefaultApp"]:
            raise BadRequest("The default app cannot become an ordinary member; remove it from the group first.")
        route = body.get("defaultRoute")
        if route is not None and (not isinstance(route, str) or not route.startswith("/")):
            raise BadRequest("Invalid request: `defaultRoute` should be a path starting with \"/\".")
        if not route:
            route = (current or {}).get("defaultRoute") or ("/" if is_default else f"/{p['name']}")
        m = {"id": pid, "projectId": pid, "groupId": group_id, "isDefaultApp": is_default, "defaultRoute": route,
             "routeObservabilityToThisProject": _flag(body, "routeObservabilityToThisProject"),
             "updatedAt": _now()}
        store.put(MEMBERS, m, pid)
        return ok({"id": pid, "microfrontends": _setting(store, m, owner)})


ROUTES = [
    ("PATCH", r"/teams/(?P<team>[^/]+)/microfrontends", create_group),
    ("PATCH", r"/teams/(?P<team>[^/]+)/microfrontends/(?P<group>[^/]+)", update_group),
    ("DELETE", r"/teams/(?P<team>[^/]+)/microfrontends/(?P<group>[^/]+)", delete_group),
    ("GET", r"/v1/microfrontends/groups", list_groups),
    ("PATCH", r"/projects/(?P<project>[^/]+)/microfrontends", patch_project),
]
