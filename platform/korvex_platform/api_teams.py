"""Teams: GET /v2/teams/{slug or id}."""

from .web import error, ok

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


def team_answer(team):
    return {**_TEAM_DEFAULTS, **team}


def get_team(req, store, team):
    found = store.find_team(team)
    if found is None:
        return error(404, "not_found", "Team not found")
    return ok(team_answer(found))


def seed(store):
    store.put("teams", dict(DEFAULT_TEAM))


ROUTES = [
    ("GET", r"/v2/teams/(?P<team>[^/]+)", get_team),
]
