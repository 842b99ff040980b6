"""Look-ups shared by the endpoint modules: the team a request addresses
and the project it names. Kept apart so that endpoint modules can use each
other without import cycles."""

from .web import BadRequest, error


def team_scope(req, store):
    """The owner a request addresses: its team (which must exist) or None."""
    team = req.team_id
    if team is None:
        return None
    if store.find_team(team) is None:
        raise BadRequest(f"You don't have permission to access the team {team}.", code="forbidden", status=403)
    return store.find_team(team)["id"]


def find_project(store, req, ref):
    """The project with this ID or name under the request's team, or None."""
    owner = team_scope(req, store)
    with store.lock:
        p = store.get("projects", ref)
        if p is None or p.get("accountId") != owner:
            p = store.find_one("projects", lambda x: x.get("name") == ref and x.get("accountId") == owner)
    return p


def project_not_found(ref):
    return error(404, "not_found", f"Project not found: {ref}")
