"""Team members (invitations, roles, project roles, access groups) and project members.

Collections:
  "users"            keyed by user ID ("usr_..."): {"id", "email", "username", "name"}.
  "team_members"     keyed "<team ID>/<user ID>": {"id", "teamId", "uid", "role", "confirmed",
                     "accessGroups", "pendingProjects", "pendingAccessGroups", "createdAt"}.
  "project_members"  keyed "<project ID>/<user ID>": {"id", "projectId", "teamId", "uid", "role",
                     "createdAt"}. A team member's project roles are these records.

An invitation (POST /v1/teams/{team}/members, by user ID or e-mail; an unknown
e-mail gets a new user) makes an unconfirmed member. Its project roles and
access groups wait in "pendingProjects"/"pendingAccessGroups" and take effect
when the user accepts: POST /_local/teams/{team}/members/{uid}/accept stands in
for the user doing so from their own account. The member listing shows no
project roles and, for an unconfirmed member, no access groups; the project
roles of a confirmed member are read from .../members/{uid}/projects. Project
roles are given only to DEVELOPER and CONTRIBUTOR members (the other roles
reach every project of the team). An update's "projects" entries set a role
per project; an entry with "role": null takes the project role away.

Propagation: the member endpoints apply a change at once, but the next
`propagationReads` reads of that member (listing and projects) still see it as
it was before the change (an invitation: not at all). Set it with the settings
object {"id": "members", "propagationReads": N} in "platform_settings";
the default is 1. The same object's "autoAccept" lists user IDs whose
invitations are accepted at once.

Removing a team member drops their project memberships in the team's projects.
Project members (/v1/projects/{project}/members) are confirmed members of the
project's team; the listing is paged ("limit", at most 100, default 20; the
answer's "pagination.next" goes into "until" for the next page).
"""

import copy
import re
import time

from .api_projects import find_project, project_not_found
from .web import BadRequest, error, ok

TEAM_ROLES = ("OWNER", "MEMBER", "DEVELOPER", "VIEWER", "BILLING", "CONTRIBUTOR")
PROJECT_ROLE_TEAM_ROLES = ("DEVELOPER", "CONTRIBUTOR")
MEMBER_PROJECT_ROLES = ("ADMIN", "PROJECT_DEVELOPER", "PROJECT_VIEWER")
PROJECT_MEMBER_ROLES = ("ADMIN", "MEMBER", "PROJECT_DEVELOPER", "PROJECT_VIEWER")
OWNER = {"id": "usr_owner", "email": "owner@example.com", "username": "owner", "name": "Owner"}
_EMAIL_RX = re.compile(r"^[^@\s/]+@[^@\s/]+\.[^@\s/]+$")


def _now():
    return int(time.time() * 1000)


def _auto_accept(store, uid):
    settings = store.get("platform_settings", "members") or {}
    return uid in (settings.get("autoAccept") or [])


def _lag(store):
    settings = store.get("platform_settings", "members") or {}
    n = settings.get("propagationReads", 1)
    return n if isinstance(n, int) and n >= 0 else 1


def _team_id(store, ref):
    team = store.find_team(ref)
    if team is None:
        raise BadRequest("Team not found", code="not_found", status=404)
    return team["id"]


def _member(store, team, uid):
    return store.get("team_members", f"{team}/{uid}")


def _member_not_found(uid):
    return error(404, "not_found", f"The user {uid} is not a member of the team.")


def _user(store, uid):
    return store.get("users", uid) or {"id": uid, "email": "", "username": "", "name": ""}


def _page(req, items):
    """One page of a list: "limit" (default 20, at most 100) from the offset "until"."""
    try:
        limit = min(max(int(req.query.get("limit", 20)), 1), 100)
        start = max(int(req.query.get("until", 0)), 0)
    except ValueError:
        raise BadRequest("Invalid request: `limit` and `until` should be numbers.")
    page = items[start:start + limit]
    nxt = start + limit if start + limit < len(items) else None
    return page, {"count": len(page), "next": nxt, "prev": start or None}


# ------------------------------------------------------------ team member views

def _effective_projects(store, m):
    """The project roles of a member: [{"projectId", "role"}]."""
    if not m.get("confirmed"):
        return []
    return [{"projectId": pm["projectId"], "role": pm["role"]}
            for pm in store.find("project_members", lambda pm: pm["uid"] == m["uid"] and pm.get("teamId") == m["teamId"])]


def _view(store, m):
    """What a reader of the member sees now: the listing entry and the project roles."""
    u = _user(store, m["uid"])
    groups = []
    if m.get("confirmed"):
        for gid in m.get("accessGroups") or []:
            g = store.get("access_groups", gid)
            if g is not None:
                groups.append({"id": gid, "name": g["name"]})
    entry = {"uid": m["uid"], "email": u.get("email", ""), "username": u.get("username", ""),
             "name": u.get("name", ""), "role": m["role"], "confirmed": bool(m.get("confirmed")),
             "createdAt": m.get("createdAt", 0), "accessGroups": groups,
             "joinedFrom": {"origin": "mail" if not m.get("confirmed") else "link"}}
    return {"member": entry, "projects": _effective_projects(store, m)}


def _changing(store, m):
    """Call before changing a member: readers keep the prior view for a while."""
    if m.get("_lag", 0) <= 0:
        m["_prior"] = _view(store, m)
    m["_lag"] = _lag(store)


def _read_view(store, m, consume=True):
    if m.get("_lag", 0) > 0:
        if consume:
            m["_lag"] -= 1
        return copy.deepcopy(m.get("_prior"))
    return _view(store, m)


# ------------------------------------------------------------ team member handlers

def list_members(req, store, team):
    with store.lock:
        tid = _team_id(store, team)
        wanted = []
        for v in req.query_lists.get("filterByUserIds", []):
            wanted.extend(x for x in v.split(",") if x)
        out = []
        for m in store.find("team_members", lambda m: m["teamId"] == tid):
            if wanted and m["uid"] not in wanted:
                continue
            v = _read_view(store, m)
            m["_served"] = v
            if v is not None:
                out.append(v["member"])
        page, pagination = _page(req, out)
        return ok({"members": page, "pagination": pagination})


def member_projects(req, store, team, uid):
    with store.lock:
        tid = _team_id(store, team)
        m = _member(store, tid, uid)
        if m is None:
            return _member_not_found(uid)
        # The projects of the view the last listing of this member showed.
        v = m.pop("_served", None) or _read_view(store, m, consume=False)
        projects = [] if v is None else v["projects"]
        page, pagination = _page(req, projects)
        return ok({"projects": page, "pagination": pagination})


def _project_roles(store, req, tid, items, allow_null):
    if items is None:
        return []
    if not isinstance(items, list):
        raise BadRequest("Invalid request: `projects` should be array.")
    out = []
    for it in items:
        if not isinstance(it, dict) or not isinstance(it.get("projectId"), str):
            raise BadRequest("Invalid request: each of `projects` needs `projectId`.")
        role = it.get("role")
        if role is None and allow_null:
            out.append((it["projectId"], None))
            continue
        if role not in MEMBER_PROJECT_ROLES:
            raise BadRequest(f"Invalid request: `projects[].role` should be one of {list(MEMBER_PROJECT_ROLES)}.")
        p = store.get("projects", it["projectId"])
        if p is None or p.get("accountId") != tid:
            raise BadRequest(f"Project {it['projectId']} not found in this team.", code="project_not_found")
        out.append((p["id"], role))
    return out


def _groups(store, tid, items, key, check=True):
    if items is None:
        return []
    if not isinstance(items, list) or any(not isinstance(x, str) for x in items):
        raise BadRequest(f"Invalid request: `{key}` should be array of strings.")
    if check:
        for gid in items:
            g = store.get("access_groups", gid)
            if g is None or g["teamId"] != tid:
                raise BadRequest(f"Access group {gid} not found in this team.", code="access_group_not_found")
    return list(items)


def _check_role(role):
    if role not in TEAM_ROLES:
        raise BadRequest(f"Invalid request: `role` should be one of {list(TEAM_ROLES)}.")


def _check_project_roles(role, roles):
    if any(r is not None for _, r in roles) and role not in PROJECT_ROLE_TEAM_ROLES:
        raise BadRequest(f"Project roles are given only to DEVELOPER and CONTRIBUTOR members, not {role}.",
                         code="invalid_project_role")


def invite_member(req, store, team):
    body = req.json(expect=dict)
    with store.lock:
        tid = _team_id(store, team)
        uid, email = body.get("uid"), body.get("email")
        if bool(uid) == bool(email):
            return error(400, "bad_request", "Invalid request: give exactly one of `uid` and `email`.")
        role = body.get("role") or "MEMBER"
        _check_role(role)
        projects = _project_roles(store, req, tid, body.get("projects"), allow_null=False)
        _check_project_roles(role, projects)
        groups = _groups(store, tid, body.get("accessGroups"), "accessGroups")
        if uid:
            if not isinstance(uid, str) or store.get("users", uid) is None:
                return error(404, "not_found", f"User {uid} not found.")
            user = store.get("users", uid)
        else:
            if not isinstance(email, str) or not _EMAIL_RX.match(email):
                return error(400, "invalid_email", f"Invalid e-mail address {email!r}.")
            user = store.find_one("users", lambda u: (u.get("email") or "").lower() == email.lower())
            if user is None:
                local = re.sub(r"[^a-z0-9-]", "-", email.split("@")[0].lower()).strip("-") or "user"
                name = local
                while store.find_one("users", lambda u: u.get("username") == name):
                    name = f"{local}-{store.new_id('u')[-4:].lower()}"
                user = {"id": store.new_id("user"), "email": email, "username": name, "name": ""}
                store.put("users", user)
        if _member(store, tid, user["id"]) is not None:
            return error(409, "already_member", f"The user {user['id']} is already a member of the team.")
        m = {"id": f"{tid}/{user['id']}", "teamId": tid, "uid": user["id"], "role": role, "confirmed": False,
             "accessGroups": [], "pendingProjects": [{"projectId": p, "role": r} for p, r in projects],
             "pendingAccessGroups": groups, "createdAt": _now(),
             "_prior": None, "_lag": _lag(store)}
        store.put("team_members", m)
        if _auto_accept(store, user["id"]):
            accept_invitation(req, store, tid, user["id"])
        return ok({"uid": user["id"], "email": user.get("email", ""), "username": user.get("username", ""),
                   "role": role})


def accept_invitation(req, store, team, uid):
    with store.lock:
        tid = _team_id(store, team)
        m = _member(store, tid, uid)
        if m is None:
            return _member_not_found(uid)
        if not m.get("confirmed"):
            m["confirmed"] = True
            for pr in m.pop("pendingProjects", []) or []:
                if store.get("projects", pr["projectId"]) is not None:
                    _set_project_member(store, tid, pr["projectId"], uid, pr["role"])
            m["accessGroups"] = list(dict.fromkeys((m.get("accessGroups") or []) + (m.pop("pendingAccessGroups", []) or [])))
            m["pendingProjects"], m["pendingAccessGroups"] = [], []
        return ok({"uid": uid, "confirmed": True})


def update_member(req, store, team, uid):
    body = req.json(expect=dict)
    with store.lock:
        tid = _team_id(store, team)
        m = _member(store, tid, uid)
        if m is None:
            return _member_not_found(uid)
        role = body.get("role") or m["role"]
        _check_role(role)
        projects = _project_roles(store, req, tid, body.get("projects"), allow_null=True)
        _check_project_roles(role, projects)
        add = _groups(store, tid, body.get("accessGroupsToAdd"), "accessGroupsToAdd")
        remove = _groups(store, tid, body.get("accessGroupsToRemove"), "accessGroupsToRemove", check=False)
        _changing(store, m)
        m["role"] = role
        gkey = "accessGroups" if m.get("confirmed") else "pendingAccessGroups"
        groups = [g for g in (m.get(gkey) or []) if g not in remove]
        m[gkey] = list(dict.fromkeys(groups + add))
        for pid, prole in projects:
            if m.get("confirmed"):
                if prole is None:
                    store.delete("project_members", f"{pid}/{uid}")
                else:
                    _set_project_member(store, tid, pid, uid, prole)
            else:
                pending = [p for p in m.get("pendingProjects") or [] if p["projectId"] != pid]
                if prole is not None:
                    pending.append({"projectId": pid, "role": prole})
                m["pendingProjects"] = pending
        return ok({"id": uid})


def remove_member(req, store, team, uid):
    with store.lock:
        tid = _team_id(store, team)
        m = _member(store, tid, uid)
        if m is None:
            return _member_not_found(uid)
        store.delete("team_members", m["id"])
        for key, pm in list(store.collection("project_members").items()):
            if pm["uid"] == uid and pm.get("teamId") == tid:
                store.delete("project_members", key)
        return ok({"id": uid})


# ------------------------------------------------------------ project members

def _set_project_member(store, tid, pid, uid, role):
    key = f"{pid}/{uid}"
    pm = store.get("project_members", key)
    if pm is None:
        pm = {"id": key, "projectId": pid, "teamId": tid, "uid": uid, "createdAt": _now()}
    pm["role"] = role
    store.put("project_members", pm)
    return pm


def _project(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return None, project_not_found(project)
    if not p.get("accountId"):
        return None, error(400, "team_required", "Project members are managed on team projects only.")
    return p, None


def _project_member_answer(store, pm):
    u = _user(store, pm["uid"])
    m = _member(store, pm["teamId"], pm["uid"]) or {}
    return {"uid": pm["uid"], "username": u.get("username", ""), "email": u.get("email", ""),
            "name": u.get("name", ""), "role": pm["role"], "computedProjectRole": pm["role"],
            "teamRole": m.get("role"), "createdAt": pm["createdAt"]}


def list_project_members(req, store, project):
    with store.lock:
        p, err = _project(req, store, project)
        if err:
            return err
        members = [_project_member_answer(store, pm)
                   for pm in store.find("project_members", lambda pm: pm["projectId"] == p["id"])]
        page, pagination = _page(req, members)
        return ok({"members": page, "pagination": pagination})


def _members_list(body):
    members = body.get("members")
    if not isinstance(members, list) or not members:
        raise BadRequest("Invalid request: `members` should be a non-empty array.")
    return members


def add_project_members(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project(req, store, project)
        if err:
            return err
        tid = p["accountId"]
        resolved = []
        for it in _members_list(body):
            if not isinstance(it, dict):
                return error(400, "bad_request", "Invalid request: each of `members` should be object.")
            if it.get("role") not in PROJECT_MEMBER_ROLES:
                return error(400, "bad_request",
                             f"Invalid request: `members[].role` should be one of {list(PROJECT_MEMBER_ROLES)}.")
            keys = [k for k in ("uid", "email", "username") if it.get(k)]
            if not keys:
                return error(400, "bad_request", "Invalid request: each member needs `uid`, `email` or `username`.")
            users = {u["id"] for u in store.find("users", lambda u: all(
                (u.get(k) if k != "uid" else u["id"]) == it[k] for k in keys))}
            if len(users) != 1:
                return error(404, "not_found", f"User {it[keys[0]]} not found.")
            uid = users.pop()
            m = _member(store, tid, uid)
            if m is None or not m.get("confirmed"):
                return error(400, "not_team_member", f"The user {it[keys[0]]} is not a member of the team.")
            resolved.append((uid, it["role"]))
        added = [_project_member_answer(store, _set_project_member(store, tid, p["id"], uid, role))
                 for uid, role in resolved]
        return ok({"members": added})


def remove_project_members(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project(req, store, project)
        if err:
            return err
        uids = _members_list(body)
        if any(not isinstance(u, str) for u in uids):
            return error(400, "bad_request", "Invalid request: `members` should be an array of user IDs.")
        for uid in uids:
            store.delete("project_members", f"{p['id']}/{uid}")
        return ok({})


def update_project_members(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p, err = _project(req, store, project)
        if err:
            return err
        items = _members_list(body)
        for it in items:
            if not isinstance(it, dict) or not isinstance(it.get("uid"), str):
                return error(400, "bad_request", "Invalid request: each of `members` needs `uid`.")
            if it.get("role") not in PROJECT_MEMBER_ROLES:
                return error(400, "bad_request",
                             f"Invalid request: `members[].role` should be one of {list(PROJECT_MEMBER_ROLES)}.")
            if store.get("project_members", f"{p['id']}/{it['uid']}") is None:
                return error(404, "not_found", f"The user {it['uid']} is not a member of the project.")
        for it in items:
            store.get("project_members", f"{p['id']}/{it['uid']}")["role"] = it["role"]
        return ok({})


def seed(store):
    store.put("users", dict(OWNER))
    store.put("team_members", {"id": f"team_local/{OWNER['id']}", "teamId": "team_local", "uid": OWNER["id"],
                               "role": "OWNER", "confirmed": True, "accessGroups": [], "createdAt": 1700000000000})


ROUTES = [
    ("GET", r"/v2/teams/(?P<team>[^/]+)/members", list_members),
    ("POST", r"/v1/teams/(?P<team>[^/]+)/members", invite_member),
    ("GET", r"/v1/teams/(?P<team>[^/]+)/members/(?P<uid>[^/]+)/projects", member_projects),
    ("PATCH", r"/v1/teams/(?P<team>[^/]+)/members/(?P<uid>[^/]+)", update_member),
    ("DELETE", r"/v2/teams/(?P<team>[^/]+)/members/(?P<uid>[^/]+)", remove_member),
    ("POST", r"/_local/teams/(?P<team>[^/]+)/members/(?P<uid>[^/]+)/accept", accept_invitation),
    ("GET", r"/v1/projects/(?P<project>[^/]+)/members", list_project_members),
    ("POST", r"/v1/projects/(?P<project>[^/]+)/members/batch", add_project_members),
    ("DELETE", r"/v1/projects/(?P<project>[^/]+)/members/batch", remove_project_members),
    ("PATCH", r"/v1/projects/(?P<project>[^/]+)/members", update_project_members),
]
