"""Projects: create, read (by ID or name), update, delete, the git link, the
production branch, deploy hooks and the automation bypass secret.

Collection "projects", keyed by project ID. A stored project holds the keys of
the project answer, plus:
  "accountId"  the owning team's ID (None for the personal account): a project
               is found only with the same team query it was created with;
  "_password"  the password of password protection (never answered);
  "_deployHooks"  the deploy hooks, answered inside "link"; unlinking the
               repository (or linking another one) drops them, as the hooks
               belong to the repository link.
Other modules may set "security" or "deploymentExpiration" on the record;
``project_answer(store, project)`` renders any stored project as the API does.

Project environment variables live in api_env.py (collection "env").
"""

import copy
import re
import secrets
import string
import time

from . import api_env
from .lookups import find_project, project_not_found, team_scope  # noqa: F401 (used by other modules)
from .web import BadRequest, error, ok

NAME_RX = re.compile(r"^[a-z0-9._-]{1,100}$")
SECRET_RX = re.compile(r"^[a-zA-Z0-9]{32}$")
GIT_TYPES = ("github", "gitlab", "bitbucket")
NODE_VERSIONS = ("18.x", "20.x", "22.x")
CPU_TYPES = ("standard_legacy", "standard", "performance")
SSO_TYPES = ("prod_deployment_urls_and_all_previews", "all", "preview")
PASSWORD_TYPES = ("prod_deployment_urls_and_all_previews", "all", "preview")
TRUSTED_IP_TYPES = ("prod_deployment_urls_and_all_previews", "all", "preview", "production")
PROTECTION_MODES = ("additional", "exclusive")
ISSUER_MODES = ("team", "global")
AUTOMATION = "automation-bypass"

# Keys a project answer always carries, with the values of a new project.
DEFAULTS = {
    "buildCommand": None,
    "commandForIgnoringBuildStep": None,
    "devCommand": None,
    "framework": None,
    "installCommand": None,
    "outputDirectory": None,
    "publicSource": None,
    "rootDirectory": None,
    "serverlessFunctionRegion": "iad1",
    "link": None,
    "ssoProtection": {"deploymentType": "prod_deployment_urls_and_all_previews"},
    "passwordProtection": None,
    "trustedIps": None,
    "oidcTokenConfig": {"enabled": False, "issuerMode": "global"},
    "optionsAllowlist": None,
    "protectionBypass": {},
    "autoExposeSystemEnvs": True,
    "enablePreviewFeedback": None,
    "enableAffectedProjectsDeployments": None,
    "autoAssignCustomDomains": True,
    "gitLFS": False,
    "serverlessFunctionZeroConfigFailover": False,
    "customerSupportCodeVisibility": False,
    "gitForkProtection": True,
    "productionDeploymentsFastLane": False,
    "directoryListing": False,
    "skewProtectionMaxAge": 0,
    "gitComments": None,
    "security": {"attackModeEnabled": False},
    "deploymentExpiration": None,
    "resourceConfig": {"functionDefaultMemoryType": "standard", "functionDefaultTimeout": 300, "fluid": False},
    "nodeVersion": "22.x",
}

CREATE_KEYS = {
    "buildCommand", "commandForIgnoringBuildStep", "devCommand", "enableAffectedProjectsDeployments",
    "environmentVariables", "framework", "gitRepository", "installCommand", "name", "oidcTokenConfig",
    "outputDirectory", "publicSource", "rootDirectory", "serverlessFunctionRegion", "resourceConfig",
}
UPDATE_KEYS = {
    "buildCommand", "commandForIgnoringBuildStep", "devCommand", "framework", "installCommand", "name",
    "outputDirectory", "publicSource", "rootDirectory", "serverlessFunctionRegion", "ssoProtection",
    "passwordProtection", "trustedIps", "oidcTokenConfig", "optionsAllowlist", "autoExposeSystemEnvs",
    "enablePreviewFeedback", "enableAffectedProjectsDeployments", "autoAssignCustomDomains", "gitLFS",
    "serverlessFunctionZeroConfigFailover", "customerSupportCodeVisibility", "gitForkProtection",
    "productionDeploymentsFastLane", "directoryListing", "skewProtectionMaxAge", "gitComments",
    "resourceConfig", "nodeVersion",
}
_NULLABLE_STRINGS = ("buildCommand", "commandForIgnoringBuildStep", "devCommand", "installCommand",
                     "outputDirectory", "rootDirectory")
_NULLABLE_BOOLS = ("publicSource", "enablePreviewFeedback", "enableAffectedProjectsDeployments")
_BOOLS = ("autoExposeSystemEnvs", "autoAssignCustomDomains", "gitLFS", "serverlessFunctionZeroConfigFailover",
          "customerSupportCodeVisibility", "gitForkProtection", "productionDeploymentsFastLane",
          "directoryListing")


def _now():
    return int(time.time() * 1000)


def project_answer(store, project):
    """A stored project as the project endpoints answer it."""
    out = {k: copy.deepcopy(project.get(k, v)) for k, v in DEFAULTS.items()}
    for k, v in project.items():
        if not k.startswith("_") and k not in out:
            out[k] = copy.deepcopy(v)
    if out["link"] is not None:
        hooks = project.get("_deployHooks", out["link"].get("deployHooks") or [])
        out["link"]["deployHooks"] = [dict(h) for h in hooks]
    return out


def _answer(store, project):
    return ok(project_answer(store, project))


# ------------------------------------------------------------------ validation

def _check_keys(body, allowed):
    for k in body:
        if k not in allowed:
            raise BadRequest(f"Invalid request: should NOT have additional property `{k}`.")


def _opt_str(body, key):
    v = body.get(key)
    if v is not None and not isinstance(v, str):
        raise BadRequest(f"Invalid request: `{key}` should be string.")
    return v


def _opt_bool(body, key):
    v = body.get(key)
    if v is not None and not isinstance(v, bool):
        raise BadRequest(f"Invalid request: `{key}` should be boolean.")
    return v


def _bool(body, key):
    v = body.get(key)
    if not isinstance(v, bool):
        raise BadRequest(f"Invalid request: `{key}` should be boolean.")
    return v


def _one_of(value, allowed, key):
    if value not in allowed:
        raise BadRequest(f"Invalid request: `{key}` should be equal to one of the allowed values "
                         f"\"{', '.join(allowed)}\".")
    return value


def _name(value):
    if not isinstance(value, str) or not NAME_RX.match(value) or "---" in value:
        raise BadRequest("The name of a Project can only contain up to 100 alphanumeric lowercase characters "
                         "and hyphens.", code="invalid_name")
    return value


def _framework(store, value):
    if value is None:
        return None
    if not isinstance(value, str) or store.get("frameworks", value) is None:
        raise BadRequest(f"Invalid request: `framework` is not a known framework: {value!r}.")
    return value


def _region(store, value):
    if not isinstance(value, str) or store.get("regions", value) is None:
        raise BadRequest(f"Invalid request: `serverlessFunctionRegion` is not a known region: {value!r}.")
    return value


def _resource_config(value, current):
    if value is None:
        return current
    if not isinstance(value, dict):
        raise BadRequest("Invalid request: `resourceConfig` should be object.")
    _check_keys(value, {"functionDefaultMemoryType", "functionDefaultTimeout", "fluid"})
    out = dict(current or DEFAULTS["resourceConfig"])
    if "functionDefaultMemoryType" in value:
        out["functionDefaultMemoryType"] = _one_of(value["functionDefaultMemoryType"], CPU_TYPES,
                                                   "resourceConfig.functionDefaultMemoryType")
    if "functionDefaultTimeout" in value:
        t = value["functionDefaultTimeout"]
        if not isinstance(t, int) or isinstance(t, bool) or not 1 <= t <= 900:
            raise BadRequest("Invalid request: `resourceConfig.functionDefaultTimeout` should be between 1 and 900.")
        out["functionDefaultTimeout"] = t
    if "fluid" in value:
        out["fluid"] = _bool(value, "fluid")
    return out


def _oidc(value):
    if value is None:
        return None
    if not isinstance(value, dict) or not isinstance(value.get("enabled"), bool):
        raise BadRequest("Invalid request: `oidcTokenConfig.enabled` should be boolean.")
    _check_keys(value, {"enabled", "issuerMode"})
    mode = value.get("issuerMode", "team")
    return {"enabled": value["enabled"], "issuerMode": _one_of(mode, ISSUER_MODES, "oidcTokenConfig.issuerMode")}


def _git_link(store, project_id, gtype, repo):
    """A link record for "type" and "repo" ("owner/name", gitlab: "namespace/.../name")."""
    _one_of(gtype, GIT_TYPES, "type")
    if not isinstance(repo, str) or repo.count("/") < 1 or any(not part for part in repo.split("/")):
        raise BadRequest(f"Invalid request: `repo` should be \"owner/name\", got {repo!r}.", code="invalid_repo")
    if gtype != "gitlab" and repo.count("/") != 1:
        raise BadRequest(f"Invalid request: `repo` should be \"owner/name\", got {repo!r}.", code="invalid_repo")
    owner, name = repo.rsplit("/", 1)
    link = {"type": gtype, "productionBranch": "main", "createdAt": _now()}
    number = str(10000000 + int.from_bytes(secrets.token_bytes(3), "big"))
    if gtype == "github":
        link.update({"org": owner, "repo": name, "repoId": int(number)})
    elif gtype == "gitlab":
        link.update({"projectId": number, "projectName": name, "projectNamespace": owner,
                     "projectNameWithNamespace": f"{owner} / {name}",
                     "projectUrl": f"https://gitlab.com/{owner}/{name}"})
    else:
        link.update({"owner": owner, "slug": name, "name": name, "uuid": "{" + number + "}",
                     "workspaceUuid": "{" + owner + "}"})
    return link


def _repo_of(link):
    """The "owner/name" a link record stands for, whatever its git provider."""
    owner = link.get("org") or link.get("projectNamespace") or link.get("owner")
    name = link.get("repo") or link.get("projectName") or link.get("slug")
    return f"{owner}/{name}" if owner or name else None


def _apply_protection(body, p):
    if "ssoProtection" in body:
        v = body["ssoProtection"]
        if v is None:
            p["ssoProtection"] = None
        else:
            if not isinstance(v, dict):
                raise BadRequest("Invalid request: `ssoProtection` should be object.")
            p["ssoProtection"] = {"deploymentType": _one_of(v.get("deploymentType"), SSO_TYPES,
                                                            "ssoProtection.deploymentType")}
    if "passwordProtection" in body:
        v = body["passwordProtection"]
        if v is None:
            p["passwordProtection"] = None
            p.pop("_password", None)
        else:
            if not isinstance(v, dict):
                raise BadRequest("Invalid request: `passwordProtection` should be object.")
            dtype = _one_of(v.get("deploymentType"), PASSWORD_TYPES, "passwordProtection.deploymentType")
            pw = v.get("password")
            if pw is None and p.get("_password") is None:
                raise BadRequest("Invalid request: `passwordProtection.password` is required.")
            if pw is not None and (not isinstance(pw, str) or not 1 <= len(pw) <= 72):
                raise BadRequest("Invalid request: `passwordProtection.password` should be 1 to 72 characters.")
            p["passwordProtection"] = {"deploymentType": dtype}
            if pw is not None:
                p["_password"] = pw
    if "trustedIps" in body:
        v = body["trustedIps"]
        if v is None:
            p["trustedIps"] = None
        else:
            if not isinstance(v, dict):
                raise BadRequest("Invalid request: `trustedIps` should be object.")
            addrs = v.get("addresses")
            if not isinstance(addrs, list) or not addrs:
                raise BadRequest("Invalid request: `trustedIps.addresses` should have at least 1 item.")
            out = []
            for a in addrs:
                if not isinstance(a, dict) or not isinstance(a.get("value"), str) or not a["value"]:
                    raise BadRequest("Invalid request: `trustedIps.addresses[].value` should be string.")
                item = {"value": a["value"]}
                note = _opt_str(a, "note")
                if note is not None:
                    item["note"] = note
                out.append(item)
            p["trustedIps"] = {
                "deploymentType": _one_of(v.get("deploymentType"), TRUSTED_IP_TYPES, "trustedIps.deploymentType"),
                "addresses": out,
                "protectionMode": _one_of(v.get("protectionMode"), PROTECTION_MODES, "trustedIps.protectionMode"),
            }
    if "optionsAllowlist" in body:
        v = body["optionsAllowlist"]
        if v is None:
            p["optionsAllowlist"] = None
        else:
            paths = v.get("paths") if isinstance(v, dict) else None
            if not isinstance(paths, list) or not paths or any(
                    not isinstance(x, dict) or not isinstance(x.get("value"), str) for x in paths):
                raise BadRequest("Invalid request: `optionsAllowlist.paths` should have at least 1 item.")
            p["optionsAllowlist"] = {"paths": [{"value": x["value"]} for x in paths]}


# ------------------------------------------------------------------ handlers

def create_project(req, store):
    owner = team_scope(req, store)
    body = req.json(expect=dict)
    _check_keys(body, CREATE_KEYS)
    name = _name(body.get("name"))
    now = _now()
    p = {"id": store.new_id("prj"), "name": name, "accountId": owner, "createdAt": now, "updatedAt": now}
    for k in _NULLABLE_STRINGS:
        p[k] = _opt_str(body, k)
    for k in ("publicSource", "enableAffectedProjectsDeployments"):
        p[k] = _opt_bool(body, k)
    p["framework"] = _framework(store, body.get("framework"))
    if body.get("serverlessFunctionRegion") is not None:
        p["serverlessFunctionRegion"] = _region(store, body["serverlessFunctionRegion"])
    if body.get("oidcTokenConfig") is not None:
        p["oidcTokenConfig"] = _oidc(body["oidcTokenConfig"])
    p["resourceConfig"] = _resource_config(body.get("resourceConfig"), copy.deepcopy(DEFAULTS["resourceConfig"]))
    repo = body.get("gitRepository")
    if repo is not None:
        if not isinstance(repo, dict):
            raise BadRequest("Invalid request: `gitRepository` should be object.")
        p["link"] = _git_link(store, p["id"], repo.get("type"), repo.get("repo"))
    envs = body.get("environmentVariables") or []
    if not isinstance(envs, list):
        raise BadRequest("Invalid request: `environmentVariables` should be array.")
    with store.lock:
        if store.find_one("projects", lambda x: x.get("name") == name and x.get("accountId") == owner):
            return error(409, "conflict", f"A project with the name {name} already exists.")
        # All variables are checked before anything is stored.
        records = api_env.new_variables(store, p, envs, owner)
        store.put("projects", p)
        for r in records:
            store.put(api_env.COLLECTION, r)
    return _answer(store, p)


def get_project(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    return _answer(store, p)


def update_project(req, store, project):
    body = req.json(expect=dict)
    _check_keys(body, UPDATE_KEYS)
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        changed = copy.deepcopy(p)
        if "name" in body:
            name = _name(body["name"])
            if name != p["name"] and store.find_one(
                    "projects", lambda x: x.get("name") == name and x.get("accountId") == p.get("accountId")):
                return error(409, "conflict", f"A project with the name {name} already exists.")
            changed["name"] = name
        for k in _NULLABLE_STRINGS:
            if k in body:
                changed[k] = _opt_str(body, k)
        for k in _NULLABLE_BOOLS:
            if k in body:
                changed[k] = _opt_bool(body, k)
        for k in _BOOLS:
            if k in body:
                changed[k] = _bool(body, k)
        if "framework" in body:
            changed["framework"] = _framework(store, body["framework"])
        if body.get("serverlessFunctionRegion") is not None:
            changed["serverlessFunctionRegion"] = _region(store, body["serverlessFunctionRegion"])
        if body.get("nodeVersion") is not None:
            changed["nodeVersion"] = _one_of(body["nodeVersion"], NODE_VERSIONS, "nodeVersion")
        if "skewProtectionMaxAge" in body:
            age = body["skewProtectionMaxAge"]
            if not isinstance(age, int) or isinstance(age, bool) or age < 0:
                raise BadRequest("Invalid request: `skewProtectionMaxAge` should be a non-negative integer.")
            changed["skewProtectionMaxAge"] = age
        if "oidcTokenConfig" in body:
            changed["oidcTokenConfig"] = _oidc(body["oidcTokenConfig"])
        if "gitComments" in body:
            gc = body["gitComments"]
            if gc is not None:
                if not isinstance(gc, dict):
                    raise BadRequest("Invalid request: `gitComments` should be object.")
                gc = {"onCommit": _bool(gc, "onCommit"), "onPullRequest": _bool(gc, "onPullRequest")}
            changed["gitComments"] = gc
        if "resourceConfig" in body:
            changed["resourceConfig"] = _resource_config(body["resourceConfig"], p.get("resourceConfig"))
        _apply_protection(body, changed)
        changed["updatedAt"] = _now()
        p.clear()
        p.update(changed)
    return _answer(store, p)


def delete_project(req, store, project):
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        pid = p["id"]
        store.delete("projects", pid)
        # Whatever belongs to the project goes with it.
        for name, coll in store.collections.items():
            if name == "projects" or not isinstance(coll, dict):
                continue
            for key, obj in list(coll.items()):
                if isinstance(obj, dict) and obj.get("projectId") == pid:
                    del coll[key]
                elif isinstance(obj, dict) and isinstance(obj.get("projectId"), list) and pid in obj["projectId"]:
                    obj["projectId"] = [x for x in obj["projectId"] if x != pid]
    return 204, b"", {}


def update_branch(req, store, project):
    body = req.json(expect=dict)
    branch = body.get("branch")
    if not isinstance(branch, str) or not branch:
        raise BadRequest("Invalid request: `branch` should be a non-empty string.")
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        if not p.get("link"):
            return error(400, "repo_not_linked", "The project has no connected git repository.")
        p["link"]["productionBranch"] = branch
        p["updatedAt"] = _now()
    return _answer(store, p)


def link_repo(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        link = _git_link(store, p["id"], body.get("type"), body.get("repo"))
        prior = p.get("link") or {}
        if (prior.get("type"), _repo_of(prior)) != (link.get("type"), _repo_of(link)):
            p["_deployHooks"] = []
        p["link"] = link
        p["updatedAt"] = _now()
    return _answer(store, p)


def unlink_repo(req, store, project):
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        p["link"] = None
        p["_deployHooks"] = []
        p["updatedAt"] = _now()
    return _answer(store, p)


def _new_secret():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(32))


def update_protection_bypass(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        bypass = dict(p.get("protectionBypass") or {})
        if "revoke" in body:
            rv = body["revoke"]
            if not isinstance(rv, dict) or not isinstance(rv.get("secret"), str):
                raise BadRequest("Invalid request: `revoke.secret` should be string.")
            if rv["secret"] not in bypass:
                return error(404, "not_found", "The protection bypass secret was not found.")
            del bypass[rv["secret"]]
            if rv.get("regenerate") is True:
                bypass[_new_secret()] = {"scope": AUTOMATION, "createdAt": _now()}
        else:
            if body and set(body) != {"generate"}:
                raise BadRequest("Invalid request: expected `generate` or `revoke`.")
            secret = _new_secret()
            if body:
                gen = body["generate"]
                if not isinstance(gen, dict) or not isinstance(gen.get("secret"), str) \
                        or not SECRET_RX.match(gen["secret"]):
                    raise BadRequest("Invalid request: `generate.secret` should be 32 letters or digits.")
                secret = gen["secret"]
            # One automation secret per project: a new one replaces the old.
            bypass = {k: v for k, v in bypass.items() if v.get("scope") != AUTOMATION}
            bypass[secret] = {"scope": AUTOMATION, "createdAt": _now()}
        p["protectionBypass"] = bypass
    return ok({"protectionBypass": copy.deepcopy(bypass)})


def create_deploy_hook(req, store, project):
    body = req.json(expect=dict)
    name, ref = body.get("name"), body.get("ref")
    if not isinstance(name, str) or not name or not isinstance(ref, str) or not ref:
        raise BadRequest("Invalid request: `name` and `ref` should be non-empty strings.")
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        if not p.get("link"):
            return error(400, "repo_not_linked", "Deploy hooks need a connected git repository.")
        hook_id = store.new_id("hook")
        hooks = p.setdefault("_deployHooks", list(p["link"].get("deployHooks") or []))
        hooks.append({
            "id": hook_id, "name": name, "ref": ref, "createdAt": _now(),
            "url": f"https://api.korvex.com/v1/integrations/deploy/{p['id']}/{secrets.token_urlsafe(18)}",
        })
    return _answer(store, p)


def delete_deploy_hook(req, store, project, hook):
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        hooks = p.get("_deployHooks", (p.get("link") or {}).get("deployHooks") or [])
        kept = [h for h in hooks if h["id"] != hook]
        if len(kept) == len(hooks):
            return error(404, "not_found", f"Deploy hook {hook} not found.")
        p["_deployHooks"] = kept
    return _answer(store, p)


_P = r"(?P<project>[^/]+)"

ROUTES = [
    ("POST", r"/v8/projects", create_project),
    ("GET", rf"/v10/projects/{_P}", get_project),
    ("PATCH", rf"/v9/projects/{_P}", update_project),
    ("DELETE", rf"/v8/projects/{_P}", delete_project),
    ("PATCH", rf"/v9/projects/{_P}/branch", update_branch),
    ("POST", rf"/v9/projects/{_P}/link", link_repo),
    ("DELETE", rf"/v9/projects/{_P}/link", unlink_repo),
    ("PATCH", rf"/v10/projects/{_P}/protection-bypass", update_protection_bypass),
    ("POST", rf"/v2/projects/{_P}/deploy-hooks", create_deploy_hook),
    ("DELETE", rf"/v2/projects/{_P}/deploy-hooks/(?P<hook>[^/]+)", delete_deploy_hook),
]
