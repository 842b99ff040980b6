"""Project domains: a domain name attached to a project.

Collection "project_domains", keyed "<project id>/<domain name>". A domain name
can belong to one project at a time.
"""

import re
import time

from .lookups import find_project, project_not_found
from .web import BadRequest, error, ok

_DOMAIN_RX = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9-]{2,63}$")
_REDIRECT_CODES = (301, 302, 307, 308)


def _key(project_id, name):
    return f"{project_id}/{name}"


def _answer(d):
    return {
        "name": d["name"],
        "apexName": ".".join(d["name"].split(".")[-2:]),
        "projectId": d["projectId"],
        "redirect": d.get("redirect"),
        "redirectStatusCode": d.get("redirectStatusCode"),
        "gitBranch": d.get("gitBranch"),
        "customEnvironmentId": d.get("customEnvironmentId"),
        "verified": True,
        "createdAt": d["createdAt"],
        "updatedAt": d["updatedAt"],
    }


def _opt_str(body, key):
    v = body.get(key)
    if v is not None and not isinstance(v, str):
        raise BadRequest(f"Invalid request: `{key}` should be string.")
    return v


def _check_settings(store, project, d):
    """Checks the settings of a domain record; raises BadRequest."""
    code = d.get("redirectStatusCode")
    if code is not None:
        if not isinstance(code, int) or isinstance(code, bool) or code not in _REDIRECT_CODES:
            raise BadRequest("Invalid request: `redirectStatusCode` should be one of 301, 302, 307, 308.")
        if not d.get("redirect"):
            raise BadRequest("Invalid request: `redirectStatusCode` requires `redirect`.")
    if d.get("redirect") and d["redirect"] == d["name"]:
        raise BadRequest("A domain cannot redirect to itself.", code="invalid_redirect")
    if d.get("gitBranch") and d.get("customEnvironmentId"):
        raise BadRequest("Only one of `gitBranch` and `customEnvironmentId` may be set.")
    env = d.get("customEnvironmentId")
    if env:
        found = store.get("custom_environments", env)
        if found is None or found.get("projectId") != project["id"]:
            raise BadRequest(f"Custom environment {env} not found in this project.",
                             code="custom_environment_not_found")


def create_domain(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    body = req.json(expect=dict)
    name = body.get("name")
    if not isinstance(name, str) or not _DOMAIN_RX.match(name):
        return error(400, "invalid_domain", f"Invalid domain name {name!r}.")
    now = int(time.time() * 1000)
    d = {
        "name": name,
        "projectId": p["id"],
        "redirect": _opt_str(body, "redirect") or None,
        "redirectStatusCode": body.get("redirectStatusCode"),
        "gitBranch": _opt_str(body, "gitBranch") or None,
        "customEnvironmentId": _opt_str(body, "customEnvironmentId") or None,
        "createdAt": now,
        "updatedAt": now,
    }
    _check_settings(store, p, d)
    with store.lock:
        taken = store.find_one("project_domains", lambda o: o["name"] == name)
        if taken is not None:
            if taken["projectId"] == p["id"]:
                return error(409, "domain_already_in_use",
                             f"The domain \"{name}\" is already assigned to this project.", projectId=p["id"])
            return error(409, "domain_already_in_use",
                         f"Cannot add {name} since it's already in use by another project.")
        store.put("project_domains", d, key=_key(p["id"], name))
    return ok(_answer(d))


def _existing(store, req, project, domain):
    p = find_project(store, req, project)
    if p is None:
        return None, project_not_found(project)
    d = store.get("project_domains", _key(p["id"], domain))
    if d is None:
        return None, error(404, "not_found", f"The domain \"{domain}\" is not assigned to this project.")
    return (p, d), None


def get_domain(req, store, project, domain):
    found, err = _existing(store, req, project, domain)
    if err:
        return err
    return ok(_answer(found[1]))


def update_domain(req, store, project, domain):
    body = req.json(expect=dict)
    with store.lock:
        found, err = _existing(store, req, project, domain)
        if err:
            return err
        p, d = found
        changed = dict(d)
        for key in ("gitBranch", "customEnvironmentId", "redirect"):
            if key in body:
                changed[key] = _opt_str(body, key) or None
        if "redirectStatusCode" in body:
            changed["redirectStatusCode"] = body["redirectStatusCode"]
        if not changed.get("redirect") and "redirectStatusCode" not in body:
            changed["redirectStatusCode"] = None   # removing the redirect removes its status
        _check_settings(store, p, changed)
        changed["updatedAt"] = int(time.time() * 1000)
        store.put("project_domains", changed, key=_key(p["id"], domain))
    return ok(_answer(changed))


def delete_domain(req, store, project, domain):
    with store.lock:
        found, err = _existing(store, req, project, domain)
        if err:
            return err
        store.delete("project_domains", _key(found[0]["id"], domain))
    return ok({})


ROUTES = [
    ("POST", r"/v10/projects/(?P<project>[^/]+)/domains", create_domain),
    ("GET", r"/v8/projects/(?P<project>[^/]+)/domains/(?P<domain>[^/]+)", get_domain),
    ("PATCH", r"/v8/projects/(?P<project>[^/]+)/domains/(?P<domain>[^/]+)", update_domain),
    ("DELETE", r"/v8/projects/(?P<project>[^/]+)/domains/(?P<domain>[^/]+)", delete_domain),
]
