"""Zelkon stores: named key-value stores with an optional JSON schema, their
items and their read tokens.

Collection "zelkon", keyed by store ID ("zlk_..."): {"id", "slug",
"ownerId", "createdAt", "updatedAt", "_items" (key -> JSON value), "_schema"
(the definition, absent when none), "_tokens" (list of {"id", "token",
"label", "createdAt"})}. "ownerId" is the team's ID, or the user's ID
("usr_local") for a store of the personal account; a request finds a store
only with the team query it was created with (none for the personal account).
Deleting a store drops its items, its schema and its tokens.

The schema describes the store's contents as one JSON object (key -> value):
every change of items is checked against it as a whole and refused with 400
"schema_validation_failed" when the result does not match; so is a schema that
the present items do not match. A store without a schema answers its schema
read with 204, and the read of a key it does not hold likewise.
"""

import copy
import re
from urllib.parse import unquote
import secrets
import string
import time

from .api_projects import team_scope
from .web import BadRequest, error, no_content, ok

COLLECTION = "zelkon"
PERSONAL_OWNER = "usr_local"
SLUG_RX = re.compile(r"^[a-z0-9_-]{1,32}$")
MAX_LABEL = 52
MAX_ITEMS_PER_CALL = 500
_TOKEN_ALPHABET = string.ascii_letters + string.digits


def _now():
    return int(time.time() * 1000)


def store_answer(z):
    return {"id": z["id"], "slug": z["slug"], "ownerId": z["ownerId"], "createdAt": z["createdAt"],
            "updatedAt": z["updatedAt"], "itemCount": len(z["_items"]),
            "schema": None if z.get("_schema") is None else "present"}


def _owner(req, store):
    team = team_scope(req, store)
    return team if team is not None else PERSONAL_OWNER


def find_store(store, req, zelkon):
    owner = _owner(req, store)
    z = store.get(COLLECTION, zelkon)
    if z is None or z["ownerId"] != owner:
        return None
    return z


def _store_not_found(zelkon):
    return error(404, "not_found", f"Zelkon store {zelkon} not found.")


def _slug(body):
    slug = body.get("slug")
    if not isinstance(slug, str) or not SLUG_RX.match(slug):
        raise BadRequest("Invalid request: `slug` should be 1 to 32 lower-case letters, digits, "
                         "hyphens and underscores.", code="invalid_slug")
    return slug


def _slug_taken(store, owner, slug, exclude=None):
    return store.find_one(COLLECTION, lambda z: z["ownerId"] == owner and z["slug"] == slug
                          and z["id"] != exclude) is not None


# ------------------------------------------------------------------ JSON schema (a working subset)

_TYPE_CHECKS = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "integer": lambda v: (isinstance(v, int) and not isinstance(v, bool))
    or (isinstance(v, float) and v.is_integer()),
}


class SchemaError(ValueError):
    pass


def check_schema(s, where="#"):
    """Raises SchemaError when `s` is not a schema this platform can enforce."""
    if isinstance(s, bool):
        return
    if not isinstance(s, dict):
        raise SchemaError(f"{where}: a schema must be an object or a boolean")
    t = s.get("type")
    if t is not None:
        types = t if isinstance(t, list) else [t]
        for name in types:
            if name not in _TYPE_CHECKS:
                raise SchemaError(f"{where}/type: unknown type {name!r}")
    for key in ("properties", "patternProperties"):
        if key in s:
            if not isinstance(s[key], dict):
                raise SchemaError(f"{where}/{key}: must be an object")
            for name, sub in s[key].items():
                if key == "patternProperties":
                    try:
                        re.compile(name)
                    except re.error:
                        raise SchemaError(f"{where}/{key}: invalid pattern {name!r}")
                check_schema(sub, f"{where}/{key}/{name}")
    for key in ("additionalProperties", "items"):
        if key in s:
            check_schema(s[key], f"{where}/{key}")
    if "required" in s and (not isinstance(s["required"], list)
                            or any(not isinstance(x, str) for x in s["required"])):
        raise SchemaError(f"{where}/required: must be a list of names")
    if "enum" in s and not isinstance(s["enum"], list):
        raise SchemaError(f"{where}/enum: must be a list")
    if "pattern" in s:
        try:
            re.compile(s["pattern"])
        except (re.error, TypeError):
            raise SchemaError(f"{where}/pattern: invalid pattern")
    for key in ("minLength", "maxLength", "minItems", "maxItems", "minProperties", "maxProperties"):
        if key in s and (not isinstance(s[key], int) or isinstance(s[key], bool) or s[key] < 0):
            raise SchemaError(f"{where}/{key}: must be a non-negative integer")
    for key in ("minimum", "maximum"):
        if key in s and (not isinstance(s[key], (int, float)) or isinstance(s[key], bool)):
            raise SchemaError(f"{where}/{key}: must be a number")


def validate(value, s, where=""):
    """The first mismatch of `value` against schema `s`, as text; None when it matches.
    Mismatch texts name the place and the rule, never the value itself."""
    if s is True or s == {}:
        return None
    if s is False:
        return f"{where or '/'}: not allowed"
    t = s.get("type")
    if t is not None:
        types = t if isinstance(t, list) else [t]
        if not any(_TYPE_CHECKS[name](value) for name in types):
            return f"{where or '/'}: should be {' or '.join(types)}"
    if "const" in s and value != s["const"]:
        return f"{where or '/'}: should be the constant value"
    if "enum" in s and value not in s["enum"]:
        return f"{where or '/'}: should be one of the allowed values"
    if isinstance(value, str):
        if "minLength" in s and len(value) < s["minLength"]:
            return f"{where or '/'}: should have at least {s['minLength']} characters"
        if "maxLength" in s and len(value) > s["maxLength"]:
            return f"{where or '/'}: should have at most {s['maxLength']} characters"
        if "pattern" in s and not re.search(s["pattern"], value):
            return f"{where or '/'}: should match the pattern {s['pattern']!r}"
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        if "minimum" in s and value < s["minimum"]:
            return f"{where or '/'}: should be at least {s['minimum']}"
        if "maximum" in s and value > s["maximum"]:
            return f"{where or '/'}: should be at most {s['maximum']}"
    if isinstance(value, list):
        if "minItems" in s and len(value) < s["minItems"]:
            return f"{where or '/'}: should have at least {s['minItems']} items"
        if "maxItems" in s and len(value) > s["maxItems"]:
            return f"{where or '/'}: should have at most {s['maxItems']} items"
        if "items" in s:
            for i, v in enumerate(value):
                bad = validate(v, s["items"], f"{where}/{i}")
                if bad:
                    return bad
    if isinstance(value, dict):
        for name in s.get("required", []):
            if name not in value:
                return f"{where}/{name}: is required"
        if "minProperties" in s and len(value) < s["minProperties"]:
            return f"{where or '/'}: should have at least {s['minProperties']} members"
        if "maxProperties" in s and len(value) > s["maxProperties"]:
            return f"{where or '/'}: should have at most {s['maxProperties']} members"
        props = s.get("properties", {})
        patterns = s.get("patternProperties", {})
        for name, v in value.items():
            matched = False
            if name in props:
                matched = True
                bad = validate(v, props[name], f"{where}/{name}")
                if bad:
                    return bad
            for rx, sub in patterns.items():
                if re.search(rx, name):
                    matched = True
                    bad = validate(v, sub, f"{where}/{name}")
                    if bad:
                        return bad
            if not matched and "additionalProperties" in s:
                bad = validate(v, s["additionalProperties"], f"{where}/{name}")
                if bad:
                    return bad
    return None


def _schema_refusal(mismatch):
    return error(400, "schema_validation_failed", f"The store's items do not match its schema: {mismatch}")


# ------------------------------------------------------------------ stores

def create_store(req, store):
    owner = _owner(req, store)
    body = req.json(expect=dict)
    slug = _slug(body)
    with store.lock:
        if _slug_taken(store, owner, slug):
            return error(409, "conflict", f"A Zelkon store named {slug} already exists.")
        now = _now()
        z = {"id": store.new_id("zlk"), "slug": slug, "ownerId": owner, "createdAt": now, "updatedAt": now,
             "_items": {}, "_tokens": []}
        store.put(COLLECTION, z)
    return ok(store_answer(z))


def list_stores(req, store):
    owner = _owner(req, store)
    return ok([store_answer(z) for z in store.find(COLLECTION, lambda z: z["ownerId"] == owner)])


def get_store(req, store, zelkon):
    z = find_store(store, req, zelkon)
    if z is None:
        return _store_not_found(zelkon)
    return ok(store_answer(z))


def update_store(req, store, zelkon):
    body = req.json(expect=dict)
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        slug = _slug(body)
        if _slug_taken(store, z["ownerId"], slug, exclude=z["id"]):
            return error(409, "conflict", f"A Zelkon store named {slug} already exists.")
        z["slug"] = slug
        z["updatedAt"] = _now()
    return ok(store_answer(z))


def delete_store(req, store, zelkon):
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        store.delete(COLLECTION, zelkon)
    return ok({})


# ------------------------------------------------------------------ schema

def upsert_schema(req, store, zelkon):
    body = req.json(expect=dict)
    if "definition" not in body:
        raise BadRequest("Invalid request: missing required property `definition`.")
    definition = body["definition"]
    try:
        check_schema(definition)
    except SchemaError as exc:
        return error(400, "invalid_schema", f"Invalid schema: {exc}")
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        mismatch = validate(z["_items"], definition)
        if mismatch:
            return _schema_refusal(mismatch)
        z["_schema"] = copy.deepcopy(definition)
        z["updatedAt"] = _now()
    return ok({"definition": definition})


def get_schema(req, store, zelkon):
    z = find_store(store, req, zelkon)
    if z is None:
        return _store_not_found(zelkon)
    if z.get("_schema") is None:
        return no_content()
    return ok({"definition": copy.deepcopy(z["_schema"])})


def delete_schema(req, store, zelkon):
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        if z.get("_schema") is None:
            return error(404, "not_found", "This Zelkon store has no schema.")
        z.pop("_schema")
        z["updatedAt"] = _now()
    return ok({})


# ------------------------------------------------------------------ items

def patch_items(req, store, zelkon):
    body = req.json(expect=dict)
    ops = body.get("items")
    if not isinstance(ops, list) or not ops:
        raise BadRequest("Invalid request: `items` should be a non-empty array.")
    if len(ops) > MAX_ITEMS_PER_CALL:
        raise BadRequest(f"Invalid request: at most {MAX_ITEMS_PER_CALL} operations per request.")
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        items = dict(z["_items"])
        for i, op in enumerate(ops):
            if not isinstance(op, dict):
                raise BadRequest(f"Invalid request: `items[{i}]` should be object.")
            key = op.get("key")
            if not isinstance(key, str) or not key:
                raise BadRequest(f"Invalid request: `items[{i}].key` should be a non-empty string.")
            if op.get("operation") == "upsert":
                if "value" not in op:
                    raise BadRequest(f"Invalid request: `items[{i}].value` is required for an upsert.")
                items[key] = copy.deepcopy(op["value"])
            elif op.get("operation") == "delete":
                items.pop(key, None)
            else:
                raise BadRequest(f"Invalid request: `items[{i}].operation` should be one of upsert, delete.")
        if z.get("_schema") is not None:
            mismatch = validate(items, z["_schema"])
            if mismatch:
                return _schema_refusal(mismatch)
        z["_items"] = items
        z["updatedAt"] = _now()
    return ok({"ok": True})


def get_item(req, store, zelkon, key):
    key = unquote(key)
    z = find_store(store, req, zelkon)
    if z is None:
        return _store_not_found(zelkon)
    if key not in z["_items"]:
        return no_content()
    return ok({"key": key, "value": copy.deepcopy(z["_items"][key]), "zelkonId": z["id"]})


# ------------------------------------------------------------------ tokens

def _token_answer(z, t):
    return {"id": t["id"], "token": t["token"], "label": t["label"], "zelkonId": z["id"],
            "createdAt": t["createdAt"]}


def create_token(req, store, zelkon):
    body = req.json(expect=dict)
    label = body.get("label")
    if not isinstance(label, str) or not 1 <= len(label) <= MAX_LABEL:
        raise BadRequest(f"Invalid request: `label` should be a string of 1 to {MAX_LABEL} characters.")
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        t = {"id": store.new_id("zkt"), "label": label, "createdAt": _now(),
             "token": "zk_" + "".join(secrets.choice(_TOKEN_ALPHABET) for _ in range(40))}
        z["_tokens"].append(t)
    return ok(_token_answer(z, t))


def get_token(req, store, zelkon, token):
    token = unquote(token)
    z = find_store(store, req, zelkon)
    if z is None:
        return _store_not_found(zelkon)
    for t in z["_tokens"]:
        if secrets.compare_digest(t["token"], token):
            return ok(_token_answer(z, t))
    return error(404, "not_found", "Token not found.")


def delete_tokens(req, store, zelkon):
    body = req.json(expect=dict)
    tokens = body.get("tokens")
    if not isinstance(tokens, list) or not tokens or any(not isinstance(t, str) for t in tokens):
        raise BadRequest("Invalid request: `tokens` should be a non-empty array of strings.")
    with store.lock:
        z = find_store(store, req, zelkon)
        if z is None:
            return _store_not_found(zelkon)
        kept = [t for t in z["_tokens"] if t["token"] not in tokens]
        if len(kept) == len(z["_tokens"]):
            return error(404, "not_found", "Token not found.")
        z["_tokens"] = kept
    return ok({})


ROUTES = [
    ("POST", r"/v1/zelkon", create_store),
    ("GET", r"/v1/zelkon", list_stores),
    ("GET", r"/v1/zelkon/(?P<zelkon>[^/]+)", get_store),
    ("PUT", r"/v1/zelkon/(?P<zelkon>[^/]+)", update_store),
    ("DELETE", r"/v1/zelkon/(?P<zelkon>[^/]+)", delete_store),
    ("POST", r"/v1/zelkon/(?P<zelkon>[^/]+)/schema", upsert_schema),
    ("GET", r"/v1/zelkon/(?P<zelkon>[^/]+)/schema", get_schema),
    ("DELETE", r"/v1/zelkon/(?P<zelkon>[^/]+)/schema", delete_schema),
    ("PATCH", r"/v1/zelkon/(?P<zelkon>[^/]+)/items", patch_items),
    ("GET", r"/v1/zelkon/(?P<zelkon>[^/]+)/item/(?P<key>[^/]+)", get_item),
    ("POST", r"/v1/zelkon/(?P<zelkon>[^/]+)/token", create_token),
    ("GET", r"/v1/zelkon/(?P<zelkon>[^/]+)/token/(?P<token>[^/]+)", get_token),
    ("DELETE", r"/v1/zelkon/(?P<zelkon>[^/]+)/tokens", delete_tokens),
]
