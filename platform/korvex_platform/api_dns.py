"""DNS records of the domains a team holds.

Collection "dns_records", keyed by record ID ("rec_..."): {"id", "domain",
"ownerId" (team ID, or None for the personal account), "name", "type", "value", "mxPriority", "srv", "ttl", "comment",
"creator", "createdAt", "updatedAt"}. "value" holds the data as sent (the host
of an MX record, nothing for SRV); answers render it as the platform writes
records: host names of CNAME, ALIAS, NS, MX and SRV records end in a dot, an
MX value is "<priority> <host>." and an SRV value is
"<priority> <weight> <port> <target>." ("<priority> <weight> <port>" when the
target is empty).
"""

import ipaddress
import re
import time

from .api_projects import team_scope
from .web import BadRequest, error, ok

TYPES = ("A", "AAAA", "ALIAS", "CAA", "CNAME", "MX", "NS", "SRV", "TXT")
HOST_TYPES = ("ALIAS", "CNAME", "NS")
MIN_TTL = 60
MAX_TTL = 2147483647
MAX_COMMENT = 500
_DOMAIN_RX = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9-]{2,63}$")
_NAME_RX = re.compile(r"^[A-Za-z0-9_*.-]{0,253}$")
_SRV_KEYS = ("priority", "weight", "port", "target")


def _now():
    return int(time.time() * 1000)


def _dotted(host):
    if host == "" or host.endswith("."):
        return host
    return host + "."


def rendered_value(r):
    """The record's value as the platform answers it."""
    t = r["type"]
    if t == "MX":
        return f"{r['mxPriority']} {_dotted(r['value'])}"
    if t == "SRV":
        s = r["srv"]
        head = f"{s['priority']} {s['weight']} {s['port']}"
        return f"{head} {_dotted(s['target'])}" if s["target"] else head
    if t in HOST_TYPES:
        return _dotted(r["value"])
    return r["value"]


def record_answer(r):
    out = {
        "id": r["id"],
        "slug": r["name"],
        "name": r["name"],
        "type": r["type"],
        "recordType": r["type"],
        "value": rendered_value(r),
        "ttl": r["ttl"],
        "creator": r["creator"],
        "created": r["createdAt"],
        "updated": r["updatedAt"],
        "createdAt": r["createdAt"],
        "updatedAt": r["updatedAt"],
        "comment": r["comment"],
        "domain": r["domain"],
    }
    if r["type"] == "MX":
        out["mxPriority"] = r["mxPriority"]
        out["priority"] = r["mxPriority"]
    elif r["type"] == "SRV":
        out["priority"] = r["srv"]["priority"]
    return out


# ------------------------------------------------------------------ checks

def _int(body, key, lo, hi, where=None):
    v = body.get(key)
    name = where or key
    if not isinstance(v, int) or isinstance(v, bool) or not lo <= v <= hi:
        if key == "ttl" and isinstance(v, int) and not isinstance(v, bool) and v < lo:
            raise BadRequest(f"Invalid request: `ttl` should be >= {lo}.", code="invalid_ttl")
        raise BadRequest(f"Invalid request: `{name}` should be an integer from {lo} to {hi}.")
    return v


def _str(body, key):
    v = body.get(key)
    if not isinstance(v, str):
        raise BadRequest(f"Invalid request: `{key}` should be string.")
    return v


def _check_value(rtype, value):
    """Checks the data of a record (not SRV); raises BadRequest."""
    if value == "":
        raise BadRequest(f"Invalid request: `value` is required for records of type {rtype}.",
                         code="invalid_value")
    try:
        if rtype == "A":
            ipaddress.IPv4Address(value)
        elif rtype == "AAAA":
            ipaddress.IPv6Address(value)
    except ValueError:
        raise BadRequest(f"Invalid request: `{value}` is not a valid {rtype} value.", code="invalid_value")
    if " " in value and rtype in HOST_TYPES + ("MX",):
        raise BadRequest(f"Invalid request: `value` of a {rtype} record should be a host name.",
                         code="invalid_value")


def _check_srv(srv, prior=None):
    """A complete SRV object from a request member (absent members keep `prior`)."""
    if not isinstance(srv, dict):
        raise BadRequest("Invalid request: `srv` should be object.")
    out = dict(prior or {})
    for k in _SRV_KEYS:
        if srv.get(k) is None:
            if k not in out:
                raise BadRequest(f"Invalid request: `srv` missing required property `{k}`.")
            continue
        if k == "target":
            t = _str(srv, "target")
            if " " in t:
                raise BadRequest("Invalid request: `srv.target` should be a host name.", code="invalid_value")
            out[k] = t
        else:
            out[k] = _int(srv, k, 0, 65535, where=f"srv.{k}")
    return out


def _check_comment(body):
    c = _str(body, "comment")
    if len(c) > MAX_COMMENT:
        raise BadRequest(f"Invalid request: `comment` should NOT be longer than {MAX_COMMENT} characters.")
    return c




def _find_record(store, req, record):
    owner = team_scope(req, store)
    r = store.get("dns_records", record)
    if r is None or r["ownerId"] != owner:
        return None
    return r


def _record_not_found(record):
    return error(404, "not_found", f"DNS record {record} not found.")


# ------------------------------------------------------------------ handlers

def create_record(req, store, domain):
    owner = team_scope(req, store)
    body = req.json(expect=dict)
    rtype = body.get("type")
    if rtype not in TYPES:
        return error(400, "invalid_type", f"Invalid request: `type` should be one of {', '.join(TYPES)}.")
    name = _str(body, "name") if "name" in body else ""
    if not _NAME_RX.match(name):
        return error(400, "invalid_name", f"Invalid record name {name!r}.")
    ttl = _int(body, "ttl", MIN_TTL, MAX_TTL) if body.get("ttl") is not None else MIN_TTL
    comment = _check_comment(body) if body.get("comment") is not None else ""
    rec = {"name": name, "type": rtype, "ttl": ttl, "comment": comment, "value": "", "mxPriority": None,
           "srv": None}
    if rtype == "SRV":
        if body.get("srv") is None:
            return error(400, "invalid_value", "Invalid request: `srv` is required for records of type SRV.")
        rec["srv"] = _check_srv(body["srv"])
    else:
        value = _str(body, "value") if body.get("value") is not None else ""
        _check_value(rtype, value)
        rec["value"] = value
        if rtype == "MX":
            rec["mxPriority"] = _int(body, "mxPriority", 0, 65535) if body.get("mxPriority") is not None else 0
    if not _DOMAIN_RX.match(domain):
        return error(400, "invalid_domain", f"Invalid domain name {domain!r}.")
    now = _now()
    rec.update(id=store.new_id("rec"), domain=domain, ownerId=owner, creator="usr_local",
               createdAt=now, updatedAt=now)
    store.put("dns_records", rec)
    return ok({"uid": rec["id"], "updated": now})


def get_record(req, store, record):
    r = _find_record(store, req, record)
    if r is None:
        return _record_not_found(record)
    return ok(record_answer(r))


def update_record(req, store, record):
    body = req.json(expect=dict)
    with store.lock:
        r = _find_record(store, req, record)
        if r is None:
            return _record_not_found(record)
        changed = dict(r)
        if body.get("type") is not None and body["type"] != r["type"]:
            return error(400, "invalid_type", "Invalid request: the type of a record cannot change.")
        if body.get("name") is not None:
            name = _str(body, "name")
            if not _NAME_RX.match(name):
                return error(400, "invalid_name", f"Invalid record name {name!r}.")
            changed["name"] = name
        if "ttl" in body and body["ttl"] is not None:
            changed["ttl"] = _int(body, "ttl", MIN_TTL, MAX_TTL)
        if body.get("comment") is not None:
            changed["comment"] = _check_comment(body)
        if r["type"] == "SRV":
            if body.get("srv") is not None:
                changed["srv"] = _check_srv(body["srv"], prior=r["srv"])
        else:
            if body.get("value") is not None:
                value = _str(body, "value")
                _check_value(r["type"], value)
                changed["value"] = value
            if r["type"] == "MX" and body.get("mxPriority") is not None:
                changed["mxPriority"] = _int(body, "mxPriority", 0, 65535)
        changed["updatedAt"] = _now()
        store.put("dns_records", changed)
    return ok(record_answer(changed))


def delete_record(req, store, domain, record):
    with store.lock:
        r = _find_record(store, req, record)
        if r is None or r["domain"] != domain:
            return _record_not_found(record)
        store.delete("dns_records", record)
    return ok({})


def list_records(req, store, domain):
    owner = team_scope(req, store)
    try:
        limit = int(req.query.get("limit", "20"))
    except ValueError:
        raise BadRequest("Invalid request: `limit` should be a number.")
    found = store.find("dns_records", lambda r: r["domain"] == domain and r["ownerId"] == owner)
    page = [record_answer(r) for r in found[:max(1, min(limit, 100))]]
    return ok({"records": page, "pagination": {"count": len(page), "next": None, "prev": None}})


ROUTES = [
    ("POST", r"/v4/domains/(?P<domain>[^/]+)/records", create_record),
    ("GET", r"/v4/domains/(?P<domain>[^/]+)/records", list_records),
    ("GET", r"/domains/records/(?P<record>[^/]+)", get_record),
    ("PATCH", r"/v4/domains/records/(?P<record>[^/]+)", update_record),
    ("DELETE", r"/v2/domains/(?P<domain>[^/]+)/records/(?P<record>[^/]+)", delete_record),
]
