"""Deployment retention of a project.

The periods live on the project record as "deploymentExpiration" in days
(absent until first set); the update endpoint takes and answers labels.
"""

from .api_projects import project_answer
from .lookups import find_project, project_not_found
from .web import BadRequest, ok

PERIODS = [(1, "1d"), (7, "1w"), (30, "1m"), (60, "2m"), (90, "3m"), (180, "6m"), (365, "1y"),
           (36500, "unlimited")]
DAYS = {label: days for days, label in PERIODS}
LABELS = {days: label for days, label in PERIODS}

# Label key of the request and answer -> day key on the project.
_KEYS = [
    ("expiration", "expirationDays"),
    ("expirationProduction", "expirationDaysProduction"),
    ("expirationCanceled", "expirationDaysCanceled"),
    ("expirationErrored", "expirationDaysErrored"),
]


def get_project(req, store, project):
    p = find_project(store, req, project)
    if p is None:
        return project_not_found(project)
    return ok(project_answer(store, p))


def update_retention(req, store, project):
    body = req.json(expect=dict)
    with store.lock:
        p = find_project(store, req, project)
        if p is None:
            return project_not_found(project)
        days = dict(p.get("deploymentExpiration") or {k: 36500 for _, k in _KEYS})
        for label_key, day_key in _KEYS:
            if label_key not in body:
                continue
            label = body[label_key]
            if label not in DAYS:
                raise BadRequest(f"Invalid request: `{label_key}` should be one of "
                                 f"{', '.join(DAYS)}, got {label!r}.")
            days[day_key] = DAYS[label]
        p["deploymentExpiration"] = days
    return ok({"deploymentExpiration": {lk: LABELS.get(days.get(dk), "") for lk, dk in _KEYS}})


ROUTES = [
    ("GET", r"/v2/projects/(?P<project>[^/]+)", get_project),
    ("PATCH", r"/v9/projects/(?P<project>[^/]+)/deployment-expiration", update_retention),
]
