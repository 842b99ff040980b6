"""Access groups: named sets of team members, and the roles they give on projects.

Collection "access_groups", keyed by group ID ("ag_..."):
  {"id", "accessGroupId", "teamId", "name", "createdAt", "updatedAt"}.
Collection "access_group_projects", keyed "<group ID>/<project ID>":
  {"id", "accessGroupId", "projectId", "teamId", "role", "createdAt", "updatedAt"}.

Access groups exist only in teams: every call needs the "teamId" query (or
answers 400 "team_required"). A group is found by its ID or its name. Group
names are unique in a team. Deleting a group drops its project roles and its
team members' memberships (api_members.py); deleting a project drops the
project roles given on it (api_projects.py drops every object whose
"projectId" names it).
"""

import re
import time

from .api_projects import find_project, project_not_found, team_scope
from .web import BadRequest, error, ok

PROJECT_ROLES = ("ADMIN", "PROJECT_DEVELOPER", "PROJECT_VIEWER")
_NAME_RX = re.compile(r"^[A-Za-z0-9][A-Za-z0-9 _.-]{0,49}$")


def _now():
    return int(time.time() * 1000)


def _team(req, store):
    team = team_scope(req, store)
    if team is None:
        raise BadRequest("Access groups belong to a team: the request needs a `teamId`.", code="team_required")
    return team


def find_group(store, team, ref):
    """The group of this team with this ID or name, or None."""
    with store.lock:
        g = store.get("access_groups", ref)
        if g is not None and g["teamId"] == team:
            return g
        return store.find_one("access_groups", lambda x: x["teamId"] == team and x["name"] == ref)


def group_not_found(ref):
    return error(404, "not_found", f"Access group not found: {ref}")


def _group_answer(store, g):
    members = store.find("team_members", lambda m: m.get("teamId") == g["teamId"]
                         and m.get("confirmed") and g["id"] in (m.get("accessGroups") or []))
    projects = store.find("access_group_projects", lambda a: a["accessGroupId"] == g["id"])
    return {"accessGroupId": g["id"], "name": g["name"], "teamId": g["teamId"],
            "createdAt": g["createdAt"], "updatedAt": g["updatedAt"],
            "membersCount": len(members), "projectsCount": len(projects), "isDsyncManaged": False}


def _name(body, store, team, own_id=None):
    name = body.get("name")
    if not isinstance(name, str) or not _NAME_RX.match(name):
        raise BadRequest("Invalid request: `name` should be 1 to 50 letters, digits, spaces, '_', '.' or '-'.")
    taken = store.find_one("access_groups", lambda x: x["teamId"] == team and x["name"] == name and x["id"] != own_id)
    if taken is not None:
        raise BadRequest(f"An access group named {name!r} already exists.", code="conflict", status=409)
    return name


def create_group(req, store):
    team = _team(req, store)
    body = req.json(expect=dict)
    with store.lock:
        name = _name(body, store, team)
        now = _now()
        gid = store.new_id("ag")
        g = {"id": gid, "accessGroupId": gid, "teamId": team, "name": name, "createdAt": now, "updatedAt": now}
        store.put("access_groups", g)
        return ok(_group_answer(store, g))


def get_group(req, store, group):
    team = _team(req, store)
    g = find_group(store, team, group)
    if g is None:
        return group_not_found(group)
    return ok(_group_answer(store, g))


def update_group(req, store, group):
    team = _team(req, store)
    body = req.json(expect=dict)
    with store.lock:
        g = find_group(store, team, group)
        if g is None:
            return group_not_found(group)
        if "name" in body:
            g["name"] = _name(body, store, team, own_id=g["id"])
        g["updatedAt"] = _now()
        return ok(_group_answer(store, g))


def delete_group(req, store, group):
    team = _team(req, store)
    with store.lock:
        g = find_group(store, team, group)
        if g is None:
            return group_not_found(group)
        store.delete("access_groups", g["id"])
        for key, a in list(store.collection("access_group_projects").items()):
            if a["accessGroupId"] == g["id"]:
                store.delete("access_group_projects", key)
        for m in store.collection("team_members").values():
            for k in ("accessGroups", "pendingAccessGroups"):
                if g["id"] in (m.get(k) or []):
                    m[k] = [x for x in m[k] if x != g["id"]]
    return ok({})


# ------------------------------------------------------------ project roles

def _assignment_answer(a):
    return {"teamId": a["teamId"], "accessGroupId": a["accessGroupId"], "projectId": a["projectId"],
            "role": a["role"], "createdAt": a["createdAt"], "updatedAt": a["updatedAt"]}


def _role(body):
    role = body.get("role")
    if role not in PROJECT_ROLES:
        raise BadRequest(f"Invalid request: `role` should be one of {list(PROJECT_ROLES)}.")
    return role


def _assignment(req, store, group, project):
    """(group, assignment) or an error answer."""
    team = _team(req, store)
    g = find_group(store, team, group)
    if g is None:
        return None, group_not_found(group)
    p = find_project(store, req, project)
    if p is None:
        return None, project_not_found(project)
    a = store.get("access_group_projects", f"{g['id']}/{p['id']}")
    if a is None:
        return None, error(404, "not_found", f"Project {project} is not assigned to the access group {group}.")
    return a, None


def create_assignment(req, store, group):
    team = _team(req, store)
    body = req.json(expect=dict)
    role = _role(body)
    project = body.get("projectId")
    if not isinstance(project, str) or not project:
        return error(400, "bad_request", "Invalid request: missing required property `projectId`.")
    with store.lock:
        g = find_group(store, team, group)
        if g is None:
            return group_not_found(group)
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        key = f"{g['id']}/{p['id']}"
        if store.get("access_group_projects", key) is not None:
            return error(409, "conflict", f"Project {p['id']} is already assigned to the access group {g['id']}.")
        now = _now()
        a = {"id": key, "accessGroupId": g["id"], "projectId": p["id"], "teamId": team, "role": role,
             "createdAt": now, "updatedAt": now}
        store.put("access_group_projects", a)
        return ok(_assignment_answer(a))


def get_assignment(req, store, group, project):
    a, err = _assignment(req, store, group, project)
    return err or ok(_assignment_answer(a))


def update_assignment(req, store, group, project):
    body = req.json(expect=dict)
    role = _role(body)
    with store.lock:
        a, err = _assignment(req, store, group, project)
        if err:
            return err
        a["role"] = role
        a["updatedAt"] = _now()
        return ok(_assignment_answer(a))


def delete_assignment(req, store, group, project):
    with store.lock:
        a, err = _assignment(req, store, group, project)
        if err:
            return err
        store.delete("access_group_projects", a["id"])
    return ok({})


ROUTES = [
    ("POST", r"/v1/access-groups", create_group),
    ("GET", r"/v1/access-groups/(?P<group>[^/]+)", get_group),
    ("POST", r"/v1/access-groups/(?P<group>[^/]+)", update_group),
    ("DELETE", r"/v1/access-groups/(?P<group>[^/]+)", delete_group),
    ("POST", r"/v1/access-groups/(?P<group>[^/]+)/projects", create_assignment),
    ("GET", r"/v1/access-groups/(?P<group>[^/]+)/projects/(?P<project>[^/]+)", get_assignment),
    ("PATCH", r"/v1/access-groups/(?P<group>[^/]+)/projects/(?P<project>[^/]+)", update_assignment),
    ("DELETE", r"/v1/access-groups/(?P<group>[^/]+)/projects/(?P<project>[^/]+)", delete_assignment),
]
