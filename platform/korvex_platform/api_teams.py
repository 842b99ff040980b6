"""Teams: GET and PATCH /v2/teams/{slug or id}.

Collection "teams", keyed by team ID. A stored team holds the keys of the team
answer. The platform makes a team's invite code itself (on the first answer
that needs one) and never takes one from a request.

PATCH takes the settings keys below; a key that is absent or null leaves the
setting as it was. "avatar" names the digest of a file uploaded earlier
(api_files.py). "saml.roles" maps directory groups to team roles, or is the
one-entry map {"accessGroupId": "ag_..."} naming an access group of the team
that directory users join (api_access_groups.py).
"""

import copy
import re
import secrets
import string

from .web import BadRequest, error, ok

DEFAULT_TEAM = {"id": "team_local", "slug": "local-team", "name": "Local Team"}

# Keys a team answer always carries; a seeded team overrides any of them.
_TEAM_DEFAULTS = {
    "avatar": None,
    "description": None,
    "sensitiveEnvironmentVariablePolicy": None,
    "emailDomain": None,
    "saml": None,
    "inviteCode": None,
    "previewDeploymentSuffix": None,
    "remoteCaching": None,
    "enablePreviewFeedback": None,
    "enableProductionFeedback": None,
    "spaces": None,
    "hideIpAddresses": None,
    "hideIpAddressesInLogDrains": None,
    # Keys the provider does not read; answers carry them all the same.
    "createdAt": 1700000000000,
    "membership": {"role": "OWNER", "confirmed": True},
}

TEAM_ROLES = ("OWNER", "MEMBER", "DEVELOPER", "VIEWER", "BILLING", "CONTRIBUTOR")
_SLUG_RX = re.compile(r"^[a-z0-9](?:[a-z0-9-]{0,46}[a-z0-9])?$")
_HOST_RX = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$")
_TEXT_KEYS = ("name", "description", "emailDomain", "previewDeploymentSuffix", "slug",
              "enablePreviewFeedback", "enableProductionFeedback", "sensitiveEnvironmentVariablePolicy",
              "avatar")
_CHOICES = {
    "enablePreviewFeedback": ("default", "on", "off"),
    "enableProductionFeedback": ("default", "on", "off"),
    "sensitiveEnvironmentVariablePolicy": ("on", "off"),
}
_UPDATE_KEYS = set(_TEXT_KEYS) | {"saml", "remoteCaching", "hideIpAddresses", "hideIpAddressesInLogDrains"}


def _invite_code():
    return "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(24))


def team_answer(team):
    return {**_TEAM_DEFAULTS, **copy.deepcopy(team)}


def team_not_found(team):
    return error(404, "not_found", "Team not found")


def get_team(req, store, team):
    with store.lock:
        found = store.find_team(team)
        if found is None:
            return team_not_found(team)
        if not found.get("inviteCode"):
            found["inviteCode"] = _invite_code()
        return ok(team_answer(found))


def _text(body, key):
    v = body.get(key)
    if v is None:
        return None
    if not isinstance(v, str):
        raise BadRequest(f"Invalid request: `{key}` should be string.")
    return v


def _bool(body, key):
    v = body.get(key)
    if v is not None and not isinstance(v, bool):
        raise BadRequest(f"Invalid request: `{key}` should be boolean.")
    return v


def _saml(store, team, value, prior):
    if not isinstance(value, dict):
        raise BadRequest("Invalid request: `saml` should be object.")
    enforced = value.get("enforced", False)
    if not isinstance(enforced, bool):
        raise BadRequest("Invalid request: `saml.enforced` should be boolean.")
    out = copy.deepcopy(prior) if isinstance(prior, dict) else {}
    out["enforced"] = enforced
    if "roles" in value:
        roles = value["roles"]
        if roles is not None:
            if not isinstance(roles, dict) or any(not isinstance(v, str) for v in roles.values()):
                raise BadRequest("Invalid request: `saml.roles` should be an object of strings.")
            if "accessGroupId" in roles:
                if len(roles) != 1:
                    raise BadRequest("Invalid request: `saml.roles` with `accessGroupId` takes no other key.")
                group = store.get("access_groups", roles["accessGroupId"])
                if group is None or group.get("teamId") != team["id"]:
                    raise BadRequest(f"Access group {roles['accessGroupId']} not found in this team.",
                                     code="access_group_not_found")
            else:
                bad = [r for r in roles.values() if r not in TEAM_ROLES]
                if bad:
                    raise BadRequest(f"Invalid request: `saml.roles` holds an unknown role {bad[0]!r}.")
        out["roles"] = copy.deepcopy(roles)
    return out


def update_team(req, store, team):
    body = req.json(expect=dict)
    unknown = sorted(set(body) - _UPDATE_KEYS)
    if unknown:
        return error(400, "bad_request", f"Invalid request: should NOT have additional property `{unknown[0]}`.")
    with store.lock:
        found = store.find_team(team)
        if found is None:
            return team_not_found(team)
        changed = copy.deepcopy(found)
        for key in _TEXT_KEYS:
            v = _text(body, key)
            if v is None:
                continue
            if key in _CHOICES and v not in _CHOICES[key]:
                return error(400, "bad_request", f"Invalid request: `{key}` should be one of {list(_CHOICES[key])}.")
            changed[key] = v
        name = changed.get("name")
        if not name or len(name) > 256:
            return error(400, "bad_request", "Invalid request: `name` should be 1 to 256 characters.")
        slug = _text(body, "slug")
        if slug is not None:
            if not _SLUG_RX.match(slug):
                return error(400, "invalid_slug", f"The slug {slug!r} is not valid.")
            taken = store.find_one("teams", lambda t: t.get("slug") == slug and t["id"] != found["id"])
            if taken is not None:
                return error(409, "slug_in_use", f"The slug {slug!r} is already in use.")
        for key in ("emailDomain", "previewDeploymentSuffix"):
            v = _text(body, key)
            if v is not None and not _HOST_RX.match(v):
                return error(400, "invalid_domain", f"Invalid request: `{key}` should be a host name.")
        avatar = _text(body, "avatar")
        if avatar is not None and store.get("files", avatar) is None:
            return error(400, "avatar_not_found", f"No file with the digest {avatar} was uploaded.")
        for key in ("hideIpAddresses", "hideIpAddressesInLogDrains"):
            v = _bool(body, key)
            if v is not None:
                changed[key] = v
        rc = body.get("remoteCaching")
        if rc is not None:
            if not isinstance(rc, dict):
                return error(400, "bad_request", "Invalid request: `remoteCaching` should be object.")
            enabled = _bool(rc, "enabled")
            if enabled is not None:
                changed["remoteCaching"] = {"enabled": enabled}
        if body.get("saml") is not None:
            changed["saml"] = _saml(store, found, body["saml"], found.get("saml"))
        if not changed.get("inviteCode"):
            changed["inviteCode"] = _invite_code()
        found.clear()
        found.update(changed)
        return ok(team_answer(found))


def seed(store):
    store.put("teams", dict(DEFAULT_TEAM))


ROUTES = [
    ("GET", r"/v2/teams/(?P<team>[^/]+)", get_team),
    ("PATCH", r"/v2/teams/(?P<team>[^/]+)", update_team),
]
