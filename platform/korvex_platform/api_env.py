"""Environment variables: a project's variables (one at a time and in
batches) and the team's shared variables.

Collection "env": project variables keyed by ID, each with its "projectId".
Collection "env_shared": shared variables keyed by ID, each with its team in
"ownerId" and the linked projects in "projectId" (a list).

Values of "sensitive" variables are never answered. Values of other variables
are answered in clear only by the reads that decrypt ("?decrypt=true" on the
project list, and the single reads); listings and creation answers carry a
stand-in cipher text with "decrypted": false.

A creation whose key already exists for an overlapping set of targets (and,
for project variables, the same git branch) is refused: project variables
with 400 "ENV_CONFLICT" (in a batch: an "ENV_CONFLICT" entry of "failed"),
shared variables with 409 "existing_key_and_target". A team whose
"sensitiveEnvironmentVariablePolicy" is "on" stores every new variable as
sensitive.
"""

import copy
import hashlib
import re
import secrets
import time

from .lookups import find_project, project_not_found, team_scope
from .web import BadRequest, created, error, ok

COLLECTION = "env"
SHARED = "env_shared"
TARGETS = ("production", "preview", "development")
TYPES = ("encrypted", "sensitive", "plain", "secret", "system")
KEY_RX = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
_VAR_KEYS = {"key", "value", "target", "customEnvironmentIds", "gitBranch", "type", "comment", "id", "decrypted"}


def _now():
    return int(time.time() * 1000)


def _cipher(value):
    """A stand-in for the platform's cipher text: reveals nothing of the value."""
    salt = secrets.token_hex(8)
    return "enc_" + hashlib.sha256((salt + value).encode("utf-8", "replace")).hexdigest()[:40]


def _policy_on(store, owner):
    team = store.find_team(owner) if owner else None
    return bool(team) and team.get("sensitiveEnvironmentVariablePolicy") == "on"


# ------------------------------------------------------------------ project variables

def var_answer(v, decrypt):
    """A project variable as answered; the value only where it may be."""
    out = {
        "id": v["id"], "key": v["key"], "type": v["type"], "target": list(v["target"]),
        "customEnvironmentIds": list(v["customEnvironmentIds"]), "gitBranch": v.get("gitBranch"),
        "comment": v.get("comment", ""), "configurationId": None,
        "createdAt": v["createdAt"], "updatedAt": v["updatedAt"], "decrypted": False,
    }
    if v["type"] != "sensitive":
        if decrypt:
            out["value"], out["decrypted"] = v["value"], True
        else:
            out["value"] = v["_cipher"]
    return out


def _str_list(body, key):
    v = body.get(key)
    if v is None:
        return []
    if isinstance(v, str):
        v = [v]
    if not isinstance(v, list) or any(not isinstance(x, str) for x in v):
        raise BadRequest(f"Invalid request: `{key}` should be array of strings.")
    return list(dict.fromkeys(v))


def _check_var(store, project, body, partial=False):
    """The checked fields of a variable body (all of them unless partial)."""
    if not isinstance(body, dict):
        raise BadRequest("Invalid request: an environment variable should be object.")
    for k in body:
        if k not in _VAR_KEYS:
            raise BadRequest(f"Invalid request: should NOT have additional property `{k}`.")
    out = {}
    if not partial or "key" in body:
        key = body.get("key")
        if not isinstance(key, str) or not KEY_RX.match(key):
            raise BadRequest("The name of an Environment Variable can only contain letters, digits and "
                             "underscores, and must not start with a digit.", code="invalid_key")
        out["key"] = key
    if not partial or "value" in body:
        value = body.get("value")
        if not isinstance(value, str):
            raise BadRequest("Invalid request: `value` should be string.", code="invalid_value")
        out["value"] = value
    if not partial or "type" in body:
        out["type"] = body.get("type") or "encrypted"
        if out["type"] not in TYPES:
            raise BadRequest(f"Invalid request: `type` should be one of {', '.join(TYPES)}.")
    if not partial or "target" in body:
        out["target"] = _str_list(body, "target")
        for t in out["target"]:
            if t not in TARGETS:
                raise BadRequest(f"Invalid request: `target` should be one of {', '.join(TARGETS)}, got {t!r}.",
                                 code="invalid_target")
    if not partial or "customEnvironmentIds" in body:
        out["customEnvironmentIds"] = _str_list(body, "customEnvironmentIds")
        for cid in out["customEnvironmentIds"]:
            env = store.get("custom_environments", cid)
            if env is None or env.get("projectId") != project["id"]:
                raise BadRequest(f"Custom environment {cid} not found in this project.",
                                 code="custom_environment_not_found")
    if not partial or "gitBranch" in body:
        branch = body.get("gitBranch")
        if branch is not None and (not isinstance(branch, str) or not branch):
            raise BadRequest("Invalid request: `gitBranch` should be a non-empty string.")
        out["gitBranch"] = branch
    if not partial or "comment" in body:
        comment = body.get("comment") or ""
        if not isinstance(comment, str) or len(comment) > 1000:
            raise BadRequest("Invalid request: `comment` should be a string of at most 1000 characters.")
        out["comment"] = comment
    return out


def _overlap(a, b):
    return [t for t in a["target"] if t in b["target"]] + \
        [c for c in a["customEnvironmentIds"] if c in b["customEnvironmentIds"]]


def _conflict_with(candidates, var):
    for other in candidates:
        if other["key"] == var["key"] and other.get("gitBranch") == var.get("gitBranch") and _overlap(other, var):
            return other
    return None


def _conflict_error(existing, var):
    where = ", ".join(_overlap(existing, var))
    branch = f" and branch {var['gitBranch']}" if var.get("gitBranch") else ""
    return {
        "code": "ENV_CONFLICT",
        "message": f"A variable with the name `{var['key']}` already exists for the target {where}{branch}",
        "key": var["key"], "envVarKey": existing["key"], "envVarId": existing["id"],
        "target": [t for t in var["target"] if t in existing["target"]],
        "gitBranch": var.get("gitBranch"),
    }


def _project_vars(store, project_id, exclude=None):
    return store.find(COLLECTION, lambda v: v["projectId"] == project_id and v["id"] != exclude)


def _new_record(store, project, fields, owner):
    now = _now()
    v = {"id": store.new_id("ev"), "projectId": project["id"], **fields, "createdAt": now, "updatedAt": now}
    if not v["target"] and not v["customEnvironmentIds"]:
        raise BadRequest("Invalid request: a variable needs at least one `target` or `customEnvironmentIds`.",
                         code="invalid_target")
    if _policy_on(store, owner) and v["type"] in ("encrypted", "plain"):
        v["type"] = "sensitive"
    v["_cipher"] = _cipher(v["value"])
    return v


def new_variables(store, project, bodies, owner):
    """Checked records for a project creation; any conflict refuses all (not stored)."""
    records = []
    for body in bodies:
        v = _new_record(store, project, _check_var(store, project, body), owner)
        other = _conflict_with(records + _project_vars(store, project["id"]), v)
        if other is not None:
            raise BadRequest(_conflict_error(other, v)["message"], code="ENV_CONFLICT")
        records.append(v)
    return records


def create_env(req, store, project):
    owner = team_scope(req, store)
    body = req.json(expect=(dict, list))
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        if isinstance(body, dict):
            v = _new_record(store, p, _check_var(store, p, body), owner)
            other = _conflict_with(_project_vars(store, p["id"]), v)
            if other is not None:
                return error(400, **_conflict_error(other, v))
            store.put(COLLECTION, v)
            return created({"created": var_answer(v, False), "failed": []})
        made, failed = [], []
        for item in body:
            try:
                v = _new_record(store, p, _check_var(store, p, item), owner)
            except BadRequest as exc:
                key = item.get("key") if isinstance(item, dict) else None
                target = item.get("target") if isinstance(item, dict) else None
                failed.append({"error": {"code": exc.code, "message": exc.message, "key": key,
                                         "target": target if isinstance(target, list) else []}})
                continue
            other = _conflict_with(_project_vars(store, p["id"]), v)
            if other is not None:
                failed.append({"error": _conflict_error(other, v)})
                continue
            store.put(COLLECTION, v)
            made.append(var_answer(v, False))
    return created({"created": made, "failed": failed})


def list_env(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    decrypt = req.query.get("decrypt") == "true"
    return ok({"envs": [var_answer(v, decrypt) for v in _project_vars(store, p["id"])]})


def _find_var(store, req, project, env):
    p = find_project(store, req, project)
    if p is None:
        return None, project_not_found(project)
    v = store.get(COLLECTION, env)
    if v is None or v["projectId"] != p["id"]:
        return p, error(404, "not_found", f"Environment Variable {env} not found.")
    return p, v


def get_env(req, store, project, env):
    _, v = _find_var(store, req, project, env)
    if not isinstance(v, dict):
        return v
    return ok(var_answer(v, True))


def update_env(req, store, project, env):
    body = req.json(expect=dict)
    with store.lock:
        p, v = _find_var(store, req, project, env)
        if not isinstance(v, dict):
            return v
        fields = _check_var(store, p, body, partial=True)
        fields.pop("key", None)  # the key cannot change
        changed = {**v, **fields, "updatedAt": _now()}
        if not changed["target"] and not changed["customEnvironmentIds"]:
            raise BadRequest("Invalid request: a variable needs at least one `target` or `customEnvironmentIds`.")
        if _policy_on(store, p.get("accountId")) and v["type"] == "sensitive" and changed["type"] != "sensitive":
            changed["type"] = "sensitive"
        other = _conflict_with(_project_vars(store, p["id"], exclude=v["id"]), changed)
        if other is not None:
            return error(400, **_conflict_error(other, changed))
        if "value" in fields:
            changed["_cipher"] = _cipher(changed["value"])
        v.clear()
        v.update(changed)
    return ok(var_answer(v, False))


def delete_env(req, store, project, env):
    with store.lock:
        _, v = _find_var(store, req, project, env)
        if not isinstance(v, dict):
            return v
        store.delete(COLLECTION, v["id"])
    return ok(var_answer(v, False))


# ------------------------------------------------------------------ shared variables

def shared_answer(v, decrypt):
    out = {
        "id": v["id"], "key": v["key"], "ownerId": v["ownerId"], "type": v["type"],
        "target": list(v["target"]), "projectId": list(v["projectId"]), "comment": v.get("comment", ""),
        "createdAt": v["createdAt"], "updatedAt": v["updatedAt"], "decrypted": False,
    }
    if v["type"] != "sensitive":
        if decrypt:
            out["value"], out["decrypted"] = v["value"], True
        else:
            out["value"] = v["_cipher"]
    return out


def _team_required(req, store):
    owner = team_scope(req, store)
    if owner is None:
        raise BadRequest("Shared environment variables belong to a team: the `teamId` query is required.",
                         code="team_required")
    return owner


def _shared_projects(store, owner, ids):
    for pid in ids:
        p = store.get("projects", pid)
        if p is None or p.get("accountId") != owner:
            raise BadRequest(f"Project {pid} not found in this team.", code="project_not_found")
    return ids


def _shared_targets(body):
    targets = _str_list(body, "target")
    for t in targets:
        if t not in TARGETS:
            raise BadRequest(f"Invalid request: `target` should be one of {', '.join(TARGETS)}, got {t!r}.",
                             code="invalid_target")
    return targets


def _shared_conflict(store, owner, key, targets, exclude=None):
    return store.find_one(SHARED, lambda v: v["ownerId"] == owner and v["key"] == key and v["id"] != exclude
                          and any(t in v["target"] for t in targets))


def _shared_conflict_error(key, targets):
    return error(409, "existing_key_and_target",
                 f"A shared environment variable with the key `{key}` already exists for the target "
                 f"{', '.join(targets)}.")


def create_shared(req, store):
    owner = _team_required(req, store)
    body = req.json(expect=dict)
    for k in body:
        if k not in ("type", "projectId", "target", "evs"):
            raise BadRequest(f"Invalid request: should NOT have additional property `{k}`.")
    vtype = body.get("type") or "encrypted"
    if vtype not in TYPES:
        raise BadRequest(f"Invalid request: `type` should be one of {', '.join(TYPES)}.")
    if _policy_on(store, owner) and vtype in ("encrypted", "plain"):
        vtype = "sensitive"
    targets = _shared_targets(body)
    if not targets:
        raise BadRequest("Invalid request: `target` should have at least 1 item.", code="invalid_target")
    evs = body.get("evs")
    if not isinstance(evs, list) or not evs:
        raise BadRequest("Invalid request: `evs` should have at least 1 item.")
    with store.lock:
        project_ids = _shared_projects(store, owner, _str_list(body, "projectId"))
        records = []
        for ev in evs:
            if not isinstance(ev, dict):
                raise BadRequest("Invalid request: `evs[]` should be object.")
            key, value, comment = ev.get("key"), ev.get("value"), ev.get("comment") or ""
            if not isinstance(key, str) or not KEY_RX.match(key):
                raise BadRequest("The name of an Environment Variable can only contain letters, digits and "
                                 "underscores, and must not start with a digit.", code="invalid_key")
            if not isinstance(value, str) or not isinstance(comment, str):
                raise BadRequest("Invalid request: `value` and `comment` should be strings.")
            if _shared_conflict(store, owner, key, targets) or any(r["key"] == key for r in records):
                return _shared_conflict_error(key, targets)
            now = _now()
            records.append({"id": store.new_id("env"), "ownerId": owner, "key": key, "value": value,
                            "_cipher": _cipher(value), "type": vtype, "target": targets,
                            "projectId": list(project_ids), "comment": comment, "createdAt": now, "updatedAt": now})
        for r in records:
            store.put(SHARED, r)
    return created({"created": [shared_answer(r, False) for r in records], "failed": []})


def _find_shared(store, owner, env):
    v = store.get(SHARED, env)
    if v is None or v["ownerId"] != owner:
        return None
    return v


def list_shared(req, store):
    owner = _team_required(req, store)
    items = store.find(SHARED, lambda v: v["ownerId"] == owner)
    return ok({"data": [shared_answer(v, False) for v in items], "pagination": {"count": len(items)}})


def get_shared(req, store, env):
    owner = _team_required(req, store)
    v = _find_shared(store, owner, env)
    if v is None:
        return error(404, "not_found", f"Shared environment variable {env} not found.")
    return ok(shared_answer(v, True))


def update_shared(req, store):
    owner = _team_required(req, store)
    body = req.json(expect=dict)
    updates = body.get("updates")
    if not isinstance(updates, dict) or not updates:
        raise BadRequest("Invalid request: `updates` should be a non-empty object.")
    with store.lock:
        changed = []
        for env_id, u in updates.items():
            v = _find_shared(store, owner, env_id)
            if v is None:
                return error(404, "not_found", f"Shared environment variable {env_id} not found.")
            if not isinstance(u, dict):
                raise BadRequest("Invalid request: an update should be object.")
            for k in u:
                if k not in ("value", "type", "projectId", "projectIdUpdates", "target", "comment", "key"):
                    raise BadRequest(f"Invalid request: should NOT have additional property `{k}`.")
            c = copy.deepcopy(v)
            if "value" in u:
                if not isinstance(u["value"], str):
                    raise BadRequest("Invalid request: `value` should be string.")
                c["value"], c["_cipher"] = u["value"], _cipher(u["value"])
            if "type" in u:
                if u["type"] not in TYPES:
                    raise BadRequest(f"Invalid request: `type` should be one of {', '.join(TYPES)}.")
                c["type"] = u["type"]
            if "comment" in u:
                if not isinstance(u["comment"], str):
                    raise BadRequest("Invalid request: `comment` should be string.")
                c["comment"] = u["comment"]
            if "target" in u:
                c["target"] = _shared_targets(u) or c["target"]
            if "projectId" in u:
                c["projectId"] = _shared_projects(store, owner, _str_list(u, "projectId"))
            pu = u.get("projectIdUpdates") or {}
            if not isinstance(pu, dict):
                raise BadRequest("Invalid request: `projectIdUpdates` should be object.")
            link = _shared_projects(store, owner, _str_list(pu, "link"))
            unlink = _str_list(pu, "unlink")
            c["projectId"] = [x for x in c["projectId"] if x not in unlink] + \
                [x for x in link if x not in c["projectId"]]
            if _shared_conflict(store, owner, c["key"], c["target"], exclude=c["id"]):
                return _shared_conflict_error(c["key"], c["target"])
            c["updatedAt"] = _now()
            changed.append((v, c))
        for v, c in changed:
            v.clear()
            v.update(c)
    return ok({"updated": [shared_answer(v, False) for v, _ in changed], "failed": []})


def delete_shared(req, store):
    owner = _team_required(req, store)
    body = req.json(expect=dict)
    ids = body.get("ids")
    if not isinstance(ids, list) or not ids or any(not isinstance(x, str) for x in ids):
        raise BadRequest("Invalid request: `ids` should be a non-empty array of strings.")
    with store.lock:
        for env_id in ids:
            if _find_shared(store, owner, env_id) is None:
                return error(404, "not_found", f"Shared environment variable {env_id} not found.")
        for env_id in ids:
            store.delete(SHARED, env_id)
    return ok({"deleted": ids})


_P = r"(?P<project>[^/]+)"
_E = r"(?P<env>[^/]+)"

ROUTES = [
    ("POST", rf"/v10/projects/{_P}/env", create_env),
    ("GET", rf"/v10/projects/{_P}/env", list_env),
    ("GET", rf"/v8/projects/{_P}/env", list_env),
    ("GET", rf"/v10/projects/{_P}/env/{_E}", get_env),
    ("PATCH", rf"/v10/projects/{_P}/env/{_E}", update_env),
    ("DELETE", rf"/v8/projects/{_P}/env/{_E}", delete_env),
    ("GET", r"/v1/env/all", list_shared),
    ("POST", r"/v1/env", create_shared),
    ("PATCH", r"/v1/env", update_shared),
    ("DELETE", r"/v1/env", delete_shared),
    ("GET", rf"/v1/env/{_E}", get_shared),
]
