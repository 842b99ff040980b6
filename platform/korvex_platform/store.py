"""The shared in-memory store of the local platform.

Every endpoint module works on one Store: named collections of JSON objects
keyed by ID, an ID generator, the log of API requests and the fault rules.
Hold ``store.lock`` (re-entrant) around any read-modify-write of a collection.
"""

import copy
import itertools
import re
import secrets
import threading
import time

_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

# Fault rule keys and what they hold; see FaultRule.
_FAULT_KEYS = {"method", "path", "query", "status", "body", "headers", "delay",
               "malformed", "empty", "truncated", "close", "count", "skip",
               "reset", "abort", "html", "handle"}


class FaultError(ValueError):
    pass


class FaultRule:
    """One fault to inject into matching API requests.

    Matching: ``method`` (any when absent), ``path`` (a regex searched in the
    request path; any when absent), ``query`` (a dict of query values that
    must all be present and equal).
    Effect, applied in this order: ``delay`` (seconds to wait first); then
    ``close`` (drop the connection without an answer), or ``status`` with
    optional ``body`` (object or text) and ``headers`` instead of the normal
    answer, or ``malformed`` (a body that is not JSON), ``empty`` (an empty
    body), ``truncated`` (announce the full length, send half, close),
    ``reset`` (announce the full length, send half, then abort the connection
    with a TCP reset), ``abort`` (a TCP reset before any answer) or ``html``
    (an HTML error page, status 502 unless ``status`` says otherwise). Without
    ``status``, ``malformed`` and ``empty`` answer 200, and ``truncated`` and
    ``reset`` cut the normal answer. ``handle``: the request is handled first
    (whatever it creates or changes stays made) and only its answer is
    replaced or lost. A rule with only ``delay`` delays the normal answer.
    ``skip``: how many matching requests pass untouched first (default 0).
    ``count``: how many times the rule fires (default 1; -1 = every time).
    """

    def __init__(self, spec):
        if not isinstance(spec, dict):
            raise FaultError("a fault rule must be a JSON object")
        unknown = set(spec) - _FAULT_KEYS
        if unknown:
            raise FaultError(f"unknown fault rule keys: {sorted(unknown)}")
        self.spec = copy.deepcopy(spec)
        self.method = spec.get("method")
        if self.method is not None and not isinstance(self.method, str):
            raise FaultError("fault 'method' must be a string")
        path = spec.get("path", "")
        if not isinstance(path, str):
            raise FaultError("fault 'path' must be a string")
        try:
            self.path = re.compile(path)
        except re.error as exc:
            raise FaultError(f"fault 'path' is not a valid regex: {exc}")
        self.query = spec.get("query") or {}
        if not isinstance(self.query, dict):
            raise FaultError("fault 'query' must be an object")
        self.status = spec.get("status")
        if self.status is not None and (not isinstance(self.status, int) or not 100 <= self.status <= 599):
            raise FaultError("fault 'status' must be an HTTP status number")
        self.body = spec.get("body")
        self.headers = spec.get("headers") or {}
        if not isinstance(self.headers, dict):
            raise FaultError("fault 'headers' must be an object")
        self.delay = spec.get("delay") or 0
        if not isinstance(self.delay, (int, float)) or self.delay < 0:
            raise FaultError("fault 'delay' must be a non-negative number")
        self.malformed = bool(spec.get("malformed"))
        self.empty = bool(spec.get("empty"))
        self.truncated = bool(spec.get("truncated"))
        self.close = bool(spec.get("close"))
        self.reset = bool(spec.get("reset"))
        self.abort = bool(spec.get("abort"))
        self.html = bool(spec.get("html"))
        self.handle = bool(spec.get("handle"))
        if self.malformed + self.empty + self.truncated + self.close + self.reset + self.abort + self.html > 1:
            raise FaultError("a fault rule takes at most one of malformed, empty, truncated, close, reset, abort, html")
        count = spec.get("count", 1)
        if not isinstance(count, int) or (count < 1 and count != -1):
            raise FaultError("fault 'count' must be a positive number or -1")
        self.remaining = count
        skip = spec.get("skip", 0)
        if not isinstance(skip, int) or skip < 0:
            raise FaultError("fault 'skip' must be a non-negative number")
        self.skip = skip
        self.fired = 0

    def matches(self, method, path, query):
        if self.method is not None and self.method.upper() != method:
            return False
        if not self.path.search(path):
            return False
        return all(query.get(k) == v for k, v in self.query.items())

    def describe(self):
        d = dict(self.spec)
        d["remaining"] = self.remaining
        d["fired"] = self.fired
        return d


class Store:
    def __init__(self):
        self.lock = threading.RLock()
        self.collections = {}
        self.request_log = []
        self.faults = []
        self.seeders = []          # callables seed(store), run at reset
        self._seq = itertools.count(1)
        self._log_seq = itertools.count(1)
        self.started = time.time()

    # ------------------------------------------------------------ IDs
    def new_id(self, prefix):
        """A fresh unique ID such as "prj_0007Hk2d9sPqLmZ4xW1bYt3a"."""
        n = next(self._seq)
        head = ""
        while True:
            n, r = divmod(n, 62)
            head = _ALPHABET[r] + head
            if n == 0:
                break
        rand = "".join(secrets.choice(_ALPHABET) for _ in range(20))
        return f"{prefix}_{head.rjust(4, '0')}{rand}"

    # ------------------------------------------------------------ collections
    def collection(self, name):
        """The dict (ID -> object) of a collection, created empty on first use."""
        with self.lock:
            return self.collections.setdefault(name, {})

    def get(self, name, key):
        with self.lock:
            return self.collections.get(name, {}).get(key)

    def put(self, name, obj, key=None):
        """Insert or replace an object; the key defaults to obj["id"]."""
        with self.lock:
            k = key if key is not None else obj["id"]
            self.collection(name)[k] = obj
            return obj

    def delete(self, name, key):
        """Remove and return an object, or None when it was not there."""
        with self.lock:
            return self.collections.get(name, {}).pop(key, None)

    def find(self, name, pred):
        """The objects of a collection for which pred(obj) is true, in insertion order."""
        with self.lock:
            return [o for o in self.collections.get(name, {}).values() if pred(o)]

    def find_one(self, name, pred):
        found = self.find(name, pred)
        return found[0] if found else None

    def find_team(self, id_or_slug):
        """A team by ID or slug, or None."""
        with self.lock:
            team = self.get("teams", id_or_slug)
            if team is not None:
                return team
            return self.find_one("teams", lambda t: t.get("slug") == id_or_slug)

    def snapshot(self, name=None):
        with self.lock:
            if name is not None:
                return copy.deepcopy(self.collections.get(name, {}))
            return copy.deepcopy(self.collections)

    def seed(self, name, objects, prefix=None):
        """Insert or replace objects; those without "id" get a new one. Returns their IDs."""
        ids = []
        with self.lock:
            for obj in objects:
                if not isinstance(obj, dict):
                    raise ValueError(f"objects seeded into {name!r} must be JSON objects")
                obj = copy.deepcopy(obj)
                if "id" not in obj:
                    obj["id"] = self.new_id(prefix or name[:3])
                self.put(name, obj)
                ids.append(obj["id"])
        return ids

    # ------------------------------------------------------------ request log
    def log_request(self, entry):
        with self.lock:
            entry["seq"] = next(self._log_seq)
            self.request_log.append(entry)
            return entry

    def requests(self):
        with self.lock:
            return copy.deepcopy(self.request_log)

    # ------------------------------------------------------------ faults
    def add_faults(self, specs):
        rules = [FaultRule(s) for s in specs]   # all or nothing
        with self.lock:
            self.faults.extend(rules)
        return rules

    def take_fault(self, method, path, query):
        """The first live rule that matches, with its count used up by one; or None."""
        with self.lock:
            for rule in self.faults:
                if rule.remaining == 0 or not rule.matches(method, path, query):
                    continue
                if rule.skip > 0:
                    rule.skip -= 1
                    continue
                if rule.remaining > 0:
                    rule.remaining -= 1
                rule.fired += 1
                return rule
            return None

    # ------------------------------------------------------------ reset
    def reset(self):
        with self.lock:
            self.collections.clear()
            self.request_log.clear()
            self.faults.clear()
            for seeder in self.seeders:
                seeder(self)
