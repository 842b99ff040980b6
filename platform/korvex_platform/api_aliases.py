"""Aliases: another host name for a deployment.

Collection "aliases", keyed by alias ID ("alias_..."): {"id", "uid", "alias"
(lower case, as the platform spells every host name), "deploymentId",
"projectId", "ownerId", "createdAt"}. Assigning a name that already points
to another deployment of the same team moves it; a name held by another
team is refused with 409 "alias_in_use".
"""

import re
import time

from .api_deployments import find_deployment
from .lookups import team_scope
from .web import BadRequest, error, ok

_HOST_RX = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9-]{2,63}$")


def _find_alias(store, req, ref):
    owner = team_scope(req, store)
    name = ref.lower()
    with store.lock:
        a = store.get("aliases", ref)
        if a is None:
            a = store.find_one("aliases", lambda x: x["alias"] == name and x.get("ownerId") == owner)
        if a is None or a.get("ownerId") != owner:
            return None
        return a


def _answer(a):
    return {"uid": a["uid"], "alias": a["alias"], "deploymentId": a["deploymentId"],
            "projectId": a["projectId"], "createdAt": a["createdAt"]}


def create_alias(req, store, deployment):
    body = req.json(expect=dict)
    name = body.get("alias")
    if not isinstance(name, str) or not name:
        raise BadRequest("Invalid request: missing required property `alias`.")
    name = name.lower()
    if not _HOST_RX.match(name):
        return error(400, "invalid_alias", f"The alias {name!r} is not a valid host name.")
    with store.lock:
        d = find_deployment(store, req, deployment)
        if d is None:
            return error(404, "not_found", "Deployment not found")
        held = store.find_one("aliases", lambda x: x["alias"] == name)
        if held is not None and held.get("ownerId") != d.get("ownerId"):
            return error(409, "alias_in_use", f"The alias {name} is already in use by another team.")
        if held is not None:
            store.delete("aliases", held["id"])
        alias_id = store.new_id("alias")
        a = {"id": alias_id, "uid": alias_id, "alias": name, "deploymentId": d["id"],
             "projectId": d["projectId"], "ownerId": d.get("ownerId"), "createdAt": int(time.time() * 1000)}
        store.put("aliases", a)
    return ok({"uid": alias_id, "alias": name, "created": a["createdAt"], "oldDeploymentId":
               held["deploymentId"] if held is not None else None})


def get_alias(req, store, ref):
    a = _find_alias(store, req, ref)
    if a is None:
        return error(404, "not_found", "Alias not found")
    return ok(_answer(a))


def delete_alias(req, store, ref):
    with store.lock:
        a = _find_alias(store, req, ref)
        if a is None:
            return error(404, "not_found", "Alias not found")
        store.delete("aliases", a["id"])
    return ok({"status": "SUCCESS"})


ROUTES = [
    ("POST", r"/v2/deployments/(?P<deployment>[^/]+)/aliases", create_alias),
    ("GET", r"/v4/aliases/(?P<ref>[^/]+)", get_alias),
    ("DELETE", r"/v2/aliases/(?P<ref>[^/]+)", delete_alias),
]
