"""Deployments: created from file digests or a git source, polled until live.

Collection "deployments", keyed by deployment ID ("dpl_..."). A stored
deployment holds the keys of the deployment answer plus:
  "ownerId"  the team the deployment belongs to (None for the personal account);
  "_plan"    how its build goes (below);
  "_polls"   how many times it was read since creation.

Creation refuses with 400 "missing_files" (and the list "missing" of digests,
in the order the request names them, each once) while any named file's
contents were not uploaded (api_files.py).

How a build goes is scripted by tests through the collection
"deployment_plans": each created deployment takes the first plan whose
"project" (a project ID or name, optional) fits, and the plan is used up.
Without a plan the build becomes ready at the first read. A plan:
  {"polls": N, "outcome": O, ...}
  polls    reads (GET) before the outcome shows; 0 = the creation answer
           already shows it (default 1)
  outcome  "ready" (default), "error" (readyState ERROR with "errorCode" and
           "errorMessage" from the plan), "canceled", "checks_failed"
           (checksConclusion "failed"), "alias_error" (aliases assigned
           with an aliasError of the plan's "code" and "message"),
           "alias_warning" (ready, with an aliasWarning of the plan's
           "code", "message", "action" and "link")
  username the creator's username (default "local-user")
Until its outcome shows, a deployment is "QUEUED" then "BUILDING", with no
aliases assigned.
"""

import copy
import re
import secrets
import string
import time

from .api_files import has_file
from .lookups import find_project, team_scope
from .web import BadRequest, error, ok

_SHA_RX = re.compile(r"^[0-9a-f]{40}$")
_OUTCOMES = ("ready", "error", "canceled", "checks_failed", "alias_error", "alias_warning")
_GIT_TYPES = ("github", "gitlab", "bitbucket")
_ALPHABET = string.ascii_lowercase + string.digits


def _now():
    return int(time.time() * 1000)


def _rand(n):
    return "".join(secrets.choice(_ALPHABET) for _ in range(n))


def _team_slug(store, owner):
    if owner is None:
        return "personal"
    team = store.find_team(owner)
    return (team or {}).get("slug") or owner


def find_deployment(store, req, ref):
    """A deployment by ID or URL (with or without "https://") under the request's team, or None."""
    owner = team_scope(req, store)
    url = ref[len("https://"):] if ref.startswith("https://") else ref
    with store.lock:
        d = store.get("deployments", ref)
        if d is None:
            d = store.find_one("deployments", lambda x: x.get("url") == url)
        if d is None or d.get("ownerId") != owner:
            return None
        return d


def deployment_answer(d):
    return {k: copy.deepcopy(v) for k, v in d.items() if not k.startswith("_") and k != "ownerId"}


def _take_plan(store, project):
    with store.lock:
        for key, plan in list(store.collection("deployment_plans").items()):
            want = plan.get("project")
            if want is not None and want not in (project["id"], project.get("name")):
                continue
            store.delete("deployment_plans", key)
            return plan
    return {}


def _check_files(body):
    files = body.get("files")
    if files is None:
        return []
    if not isinstance(files, list):
        raise BadRequest("Invalid request: `files` should be array.")
    for i, f in enumerate(files):
        if not isinstance(f, dict):
            raise BadRequest(f"Invalid request: `files[{i}]` should be object.")
        if not isinstance(f.get("file"), str) or not f["file"]:
            raise BadRequest(f"Invalid request: `files[{i}].file` should be a non-empty string.")
        if f["file"].startswith("/") or "\\" in f["file"] or ".." in f["file"].split("/"):
            raise BadRequest(f"Invalid request: `files[{i}].file` should be a relative path, got {f['file']!r}.")
        if not isinstance(f.get("sha"), str) or not _SHA_RX.match(f["sha"]):
            raise BadRequest(f"Invalid request: `files[{i}].sha` should be a SHA-1 digest.")
        size = f.get("size")
        if not isinstance(size, int) or isinstance(size, bool) or size < 0:
            raise BadRequest(f"Invalid request: `files[{i}].size` should be a non-negative integer.")
    return files


def _check_git_source(body, project):
    gs = body.get("gitSource")
    if gs is None:
        return None
    if not isinstance(gs, dict):
        raise BadRequest("Invalid request: `gitSource` should be object.")
    if gs.get("type") not in _GIT_TYPES:
        raise BadRequest("Invalid request: `gitSource.type` should be one of github, gitlab, bitbucket.")
    if not isinstance(gs.get("ref"), str) or not gs["ref"]:
        raise BadRequest("Invalid request: `gitSource.ref` should be a non-empty string.")
    if gs["type"] == "gitlab" and (not isinstance(gs.get("projectId"), int) or isinstance(gs.get("projectId"), bool)):
        raise BadRequest("Invalid request: `gitSource.projectId` should be number.")
    link = project.get("link")
    if not link or link.get("type") != gs["type"]:
        raise BadRequest("The project is not connected to this git repository.", code="incorrect_git_source_info")
    return gs


def _aliases(store, d):
    project = store.get("projects", d["projectId"]) or {}
    name = project.get("name") or d["name"]
    slug = _team_slug(store, d.get("ownerId"))
    if d.get("target") == "production":
        out = [f"{name}.korvex.app"]
        out += sorted(x["name"] for x in store.find("project_domains", lambda x: x.get("projectId") == d["projectId"]))
        return out
    return [f"{name}-git-{(d.get('gitSource') or {}).get('ref', 'upload')}-{slug}.korvex.app".lower()]


def _advance(store, d):
    """Moves a deployment along its plan; called with the store lock held."""
    plan = d["_plan"]
    if d["_polls"] < plan.get("polls", 1):
        d["readyState"] = "QUEUED" if d["_polls"] == 0 else "BUILDING"
        return
    outcome = plan.get("outcome", "ready")
    if outcome == "error":
        d["readyState"] = "ERROR"
        d["errorCode"] = plan.get("errorCode", "BUILD_FAILED")
        d["errorMessage"] = plan.get("errorMessage", "The build failed")
    elif outcome == "canceled":
        d["readyState"] = "CANCELED"
    elif outcome == "checks_failed":
        d["readyState"] = "READY"
        d["checksConclusion"] = "failed"
    else:
        d["readyState"] = "READY"
        d["aliasAssigned"] = True
        d["alias"] = _aliases(store, d)
        if outcome == "alias_error":
            d["aliasError"] = {"code": plan.get("code", "alias_failed"),
                               "message": plan.get("message", "The alias could not be assigned")}
        elif outcome == "alias_warning":
            d["aliasWarning"] = {"code": plan.get("code", "alias_warning"),
                                 "message": plan.get("message", "The alias was assigned with a warning"),
                                 "action": plan.get("action", "Check the domain"),
                                 "link": plan.get("link", "https://korvex.com/docs/domains")}


def create_deployment(req, store):
    body = req.json(expect=dict)
    name = body.get("name")
    if not isinstance(name, str) or not name:
        raise BadRequest("Invalid request: missing required property `name`.")
    ref = body.get("project") or name
    if not isinstance(ref, str):
        raise BadRequest("Invalid request: `project` should be string.")
    project = find_project(store, req, ref)
    if project is None:
        return error(404, "not_found", f"Project not found: {ref}")
    files = _check_files(body)
    git = _check_git_source(body, project)
    if not files and git is None:
        raise BadRequest("Invalid request: a deployment needs `files` or `gitSource`.", code="missing_files")
    target = body.get("target")
    if target is not None and target not in ("production", "staging"):
        raise BadRequest("Invalid request: `target` should be one of production, staging.")
    settings = body.get("projectSettings")
    if settings is not None and not isinstance(settings, dict):
        raise BadRequest("Invalid request: `projectSettings` should be object.")
    for key in ("env",):
        v = body.get(key)
        if v is not None and (not isinstance(v, dict) or not all(isinstance(x, str) for x in v.values())):
            raise BadRequest(f"Invalid request: `{key}` should be an object of strings.")

    missing = []
    for f in files:
        if not has_file(store, f["sha"]) and f["sha"] not in missing:
            missing.append(f["sha"])
    if missing:
        return error(400, "missing_files", "Missing files", missing=missing)

    plan = _take_plan(store, project)
    if plan.get("outcome", "ready") not in _OUTCOMES:
        return error(500, "bad_plan", f"unknown deployment plan outcome {plan.get('outcome')!r}")
    dep_id = store.new_id("dpl")
    slug = _team_slug(store, project.get("accountId"))
    d = {
        "id": dep_id,
        "url": f"{project['name']}-{_rand(9)}-{slug}.korvex.app".lower(),
        "name": project["name"],
        "projectId": project["id"],
        "ownerId": project.get("accountId"),
        "readyState": "QUEUED",
        "alias": [],
        "aliasAssigned": False,
        "aliasError": None,
        "aliasWarning": None,
        "checksConclusion": None,
        "errorCode": None,
        "errorMessage": None,
        "creator": {"uid": "usr_local", "username": plan.get("username", "local-user")},
        "target": "production" if target == "production" else None,
        "gitSource": git,
        "createdAt": _now(),
        "files": [{"file": f["file"], "sha": f["sha"], "size": f["size"]} for f in files],
        "projectSettings": settings or {},
        "_plan": plan,
        "_polls": 0,
        "_env": sorted((body.get("env") or {}).keys()),
    }
    with store.lock:
        _advance(store, d)
        store.put("deployments", d)
        return ok(deployment_answer(d))


def get_deployment(req, store, ref):
    with store.lock:
        d = find_deployment(store, req, ref)
        if d is None:
            return error(404, "not_found", "Deployment not found")
        d["_polls"] += 1
        _advance(store, d)
        return ok(deployment_answer(d))


def delete_deployment(req, store, ref):
    with store.lock:
        d = find_deployment(store, req, ref)
        if d is None:
            return error(404, "not_found", "Deployment not found")
        store.delete("deployments", d["id"])
        for a in store.find("aliases", lambda x: x.get("deploymentId") == d["id"]):
            store.delete("aliases", a["id"])
    return ok({"state": "DELETED", "uid": d["id"]})


ROUTES = [
    ("POST", r"/v12/dakto/deployments", create_deployment),
    ("GET", r"/v13/deployments/(?P<ref>.+)", get_deployment),
    ("DELETE", r"/v13/deployments/(?P<ref>[^/]+)", delete_deployment),
]
