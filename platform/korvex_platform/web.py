"""Request record and answer helpers shared by every endpoint module.

A handler is called as ``handler(req, store, **groups)`` where ``groups`` are
the named groups of its path regex, and returns ``(status, body, headers)``:
``body`` is any JSON-encodable object, or ``bytes``/``str`` sent as they are.
"""

import json
from dataclasses import dataclass, field


class BadRequest(Exception):
    """Raised by Request.json() when the body is not the JSON a handler wants."""

    def __init__(self, message, code="bad_request", status=400):
        super().__init__(message)
        self.message = message
        self.code = code
        self.status = status


@dataclass
class Request:
    method: str
    path: str                      # path without the query
    query: dict                    # name -> last value given
    query_lists: dict              # name -> every value given, in order
    headers: dict                  # lower-case name -> value
    body: bytes = b""
    groups: dict = field(default_factory=dict)

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    @property
    def team_id(self):
        """The "teamId" query value, or None when the request carries none."""
        value = self.query.get("teamId")
        return value if value else None

    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def json(self, default=None, expect=None):
        """The body decoded as JSON.

        An empty body gives ``default`` when one is given. ``expect`` (a type
        such as dict or list) checks the top-level shape. Raises BadRequest,
        which the server turns into a 400 answer.
        """
        if not self.body:
            if default is not None:
                return default
            raise BadRequest("Request body is empty")
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as exc:
            raise BadRequest(f"Request body is not valid JSON: {exc}")
        if expect is not None and not isinstance(value, expect):
            raise BadRequest(f"Request body must be a JSON {expect.__name__}")
        return value


def ok(obj, headers=None):
    return 200, obj, dict(headers or {})


def created(obj, headers=None):
    return 201, obj, dict(headers or {})


def error(status, code, message, headers=None, **extra):
    body = {"error": {"code": code, "message": message, **extra}}
    return status, body, dict(headers or {})


def no_content(headers=None):
    return 204, b"", dict(headers or {})


def raw(status, body, headers=None):
    return status, body, dict(headers or {})


def not_found(message="Not found", code="not_found"):
    return error(404, code, message)


def encode_body(body):
    """Bytes of an answer body and whether it is JSON."""
    if body is None:
        return b"", False
    if isinstance(body, bytes):
        return body, False
    if isinstance(body, str):
        return body.encode("utf-8"), False
    return json.dumps(body, separators=(",", ":")).encode("utf-8"), True
