"""HTTP server of the local platform: routing, token check, fault injection,
request log and the /_control/ endpoints."""

import importlib
import json
import pkgutil
import re
import socket
import struct
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from . import api_files
from .store import FaultError, Store
from .web import BadRequest, Request, encode_body, error, ok

CONTROL_PREFIX = "/_control/"
# The public lists are not counted against the API's rate limit.
PUBLIC_LIST_PREFIXES = ("/v1/frameworks", "/v1/regions")


class Route:
    def __init__(self, module, method, pattern, handler, options):
        self.module = module
        self.method = method.upper()
        self.pattern = pattern
        self.regex = re.compile(pattern)
        self.handler = handler
        self.auth = options.get("auth", True)


def load_routes(package=__package__, store=None):
    """Imports every api_*.py module of the package, in name order, and
    collects its ROUTES. A module's seed(store) is registered as a seeder."""
    pkg = importlib.import_module(package)
    routes = []
    for info in sorted(pkgutil.iter_modules(pkg.__path__), key=lambda m: m.name):
        if not info.name.startswith("api_"):
            continue
        module = importlib.import_module(f"{package}.{info.name}")
        for entry in getattr(module, "ROUTES", []):
            if not isinstance(entry, tuple) or len(entry) not in (3, 4):
                raise ValueError(f"{info.name}: a route must be (method, regex, handler[, options]): {entry!r}")
            method, pattern, handler = entry[:3]
            options = entry[3] if len(entry) == 4 else {}
            routes.append(Route(info.name, method, pattern, handler, options))
        seeder = getattr(module, "seed", None)
        if store is not None and callable(seeder):
            store.seeders.append(seeder)
    return routes


class RateLimit:
    """A token bucket over the API: `rate` requests a second on average, bursts
    of up to `burst`. A request that finds no token is answered 429 with
    Retry-After; every answer carries X-RateLimit-Limit / -Remaining / -Reset
    (the epoch second at which a request is allowed again)."""

    def __init__(self, rate, burst):
        self.rate = float(rate)
        self.burst = int(burst)
        self.tokens = float(self.burst)
        self.last = time.monotonic()
        self.lock = threading.Lock()
        self.limited = 0   # requests answered 429

    def take(self):
        """(allowed, headers) for one request."""
        with self.lock:
            now = time.monotonic()
            self.tokens = min(float(self.burst), self.tokens + (now - self.last) * self.rate)
            self.last = now
            allowed = self.tokens >= 1.0
            if allowed:
                self.tokens -= 1.0
            else:
                self.limited += 1
            wait = max(0.0, (1.0 - self.tokens) / self.rate)
            headers = {
                "X-RateLimit-Limit": str(self.burst),
                "X-RateLimit-Remaining": str(int(self.tokens)),
                "X-RateLimit-Reset": str(int(time.time() + wait) + (1 if wait > 0 else 0)),
            }
            if not allowed:
                headers["Retry-After"] = str(max(1, int(wait + 0.999)))
            return allowed, headers

    def describe(self):
        return {"rate": self.rate, "burst": self.burst, "limited": self.limited}


def parse_rate_limit(spec):
    """None (off), or a RateLimit from {"rate": R, "burst": B} or "R[:B]"."""
    if spec is None:
        return None
    if isinstance(spec, str):
        rate, _, burst = spec.partition(":")
        spec = {"rate": float(rate), "burst": int(burst) if burst else None}
    if not isinstance(spec, dict):
        raise ValueError("rate_limit must be null, {\"rate\": R, \"burst\": B} or \"R[:B]\"")
    rate = spec.get("rate")
    burst = spec.get("burst")
    if not isinstance(rate, (int, float)) or isinstance(rate, bool) or rate <= 0:
        raise ValueError("rate_limit.rate must be a number of requests a second above 0")
    if burst is None:
        burst = max(1, int(2 * rate))
    if not isinstance(burst, int) or isinstance(burst, bool) or burst < 1:
        raise ValueError("rate_limit.burst must be a whole number of requests, 1 or more")
    return RateLimit(rate, burst)


class Platform:
    """The server state: store, routes, the accepted token and the rate limit."""

    def __init__(self, token=None, verbose=False, rate_limit=None):
        self.store = Store()
        self.routes = load_routes(store=self.store)
        self.default_token = token
        self.token = token
        self.default_rate_limit = rate_limit
        self.rate_limit = parse_rate_limit(rate_limit)
        self.verbose = verbose
        self.store.reset()

    def reset(self):
        self.store.reset()
        self.token = self.default_token
        self.rate_limit = parse_rate_limit(self.default_rate_limit)

    def route(self, method, path):
        """(route, groups) for the request, or (None, status) when none fits."""
        path_matched = False
        for r in self.routes:
            m = r.regex.fullmatch(path)
            if not m:
                continue
            path_matched = True
            if r.method == method:
                return r, m.groupdict()
        return None, (405 if path_matched else 404)

    def token_ok(self, headers):
        value = headers.get("authorization", "")
        if not value.startswith("Bearer "):
            return False
        given = value[len("Bearer "):]
        if not given:
            return False
        return self.token is None or given == self.token

    # ------------------------------------------------------------ control
    def control(self, req):
        name = req.path[len(CONTROL_PREFIX):].strip("/")
        store = self.store
        m, body = req.method, None
        if name == "health" and m == "GET":
            return ok({"ok": True})
        if name == "reset" and m == "POST":
            self.reset()
            return ok({"ok": True})
        if name == "requests" and m == "GET":
            entries = store.requests()
            if "method" in req.query:
                entries = [e for e in entries if e["method"] == req.query["method"].upper()]
            if "path" in req.query:
                try:
                    rx = re.compile(req.query["path"])
                except re.error as exc:
                    return error(400, "bad_request", f"invalid path regex: {exc}")
                entries = [e for e in entries if rx.search(e["path"])]
            return ok(entries)
        if name == "requests" and m == "DELETE":
            with store.lock:
                store.request_log.clear()
            return ok({"ok": True})
        if name == "faults" and m == "POST":
            body = req.json(expect=(list, dict))
            specs = body.get("faults", []) if isinstance(body, dict) else body
            if not isinstance(specs, list):
                return error(400, "bad_request", "faults must be a list of rules")
            try:
                rules = store.add_faults(specs)
            except FaultError as exc:
                return error(400, "bad_request", str(exc))
            return ok({"added": len(rules)})
        if name == "faults" and m == "GET":
            with store.lock:
                return ok([r.describe() for r in store.faults])
        if name == "faults" and m == "DELETE":
            with store.lock:
                store.faults.clear()
            return ok({"ok": True})
        if name == "seed" and m == "POST":
            body = req.json(expect=dict)
            ids = {}
            try:
                for coll, objects in body.items():
                    if not isinstance(objects, list):
                        return error(400, "bad_request", f"seed {coll!r}: expected a list of objects")
                    ids[coll] = store.seed(coll, objects)
            except ValueError as exc:
                return error(400, "bad_request", str(exc))
            return ok({"ids": ids})
        if name == "store" and m == "GET":
            return ok(store.snapshot())
        if name.startswith("store/") and m == "GET":
            return ok(store.snapshot(name[len("store/"):]))
        if name == "config" and m == "GET":
            return ok({"token": self.token is not None,
                       "rate_limit": self.rate_limit.describe() if self.rate_limit else None})
        if name == "config" and m == "POST":
            body = req.json(expect=dict)
            if "rate_limit" in body:
                try:
                    self.rate_limit = parse_rate_limit(body["rate_limit"])
                except ValueError as exc:
                    return error(400, "bad_request", str(exc))
            if "token" in body:
                tok = body["token"]
                if tok is not None and (not isinstance(tok, str) or not tok):
                    return error(400, "bad_request", "token must be a non-empty string or null")
                self.token = tok
            return ok({"ok": True})
        return error(404, "not_found", f"unknown control endpoint {m} {req.path}")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in two writes; without this the body waits for
    # the client's delayed ACK (about 40 ms) on every kept-alive exchange.
    disable_nagle_algorithm = True
    server_version = "korvex-local"
    sys_version = ""

    def version_string(self):
        return self.server_version
    platform = None  # set on the subclass made by make_server

    def log_message(self, fmt, *args):
        if self.platform.verbose:
            sys.stderr.write("korvex-platform: " + (fmt % args) + "\n")

    def _read_body(self):
        te = self.headers.get("Transfer-Encoding", "")
        if "chunked" in te.lower():
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline(65537)
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        if len(data) < length:
            raise ValueError("the request body ended early")   # never handle a cut body
        return data

    def _abort(self):
        """Drops the connection with a TCP reset (no orderly close)."""
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
        except OSError:
            pass

    def _send(self, status, body, headers, truncate=False, reset=False):
        data, is_json = encode_body(body)
        self.send_response(status)
        names = {k.lower() for k in headers}
        if is_json and "content-type" not in names:
            self.send_header("Content-Type", "application/json; charset=utf-8")
        for k, v in headers.items():
            if k.lower() != "content-length":
                self.send_header(k, str(v))
        self.send_header("Content-Length", str(len(data)))
        if truncate:
            self.send_header("Connection", "close")
        self.end_headers()
        if truncate or reset:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            if reset:
                self._abort()
        elif data:
            self.wfile.write(data)

    def _handle(self):
        platform = self.platform
        split = urlsplit(self.path)
        streamed = None
        try:
            # Large uploads are hashed as they arrive instead of held whole.
            if self.command.upper() == "POST" and split.path == api_files.UPLOAD_PATH:
                streamed = api_files.read_large_body(self.headers, self.rfile)
                if streamed is not None and not streamed["complete"]:
                    self.close_connection = True   # the client gave up mid-body
                    return
            body = b"" if streamed is not None else self._read_body()
        except (ValueError, OSError):
            self.close_connection = True
            self._send(*error(400, "bad_request", "unreadable request body"))
            return
        qlists = parse_qs(split.query, keep_blank_values=True)
        req = Request(
            method=self.command.upper(),
            path=split.path,
            query={k: v[-1] for k, v in qlists.items()},
            query_lists=qlists,
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
        )
        req.streamed = streamed
        if req.path.startswith(CONTROL_PREFIX):
            try:
                self._send(*platform.control(req))
            except BadRequest as exc:
                self._send(*error(exc.status, exc.code, exc.message))
            return

        text = body.decode("utf-8", errors="replace")
        try:
            parsed = json.loads(text) if body else None
        except ValueError:
            parsed = None
        entry = platform.store.log_request({
            "method": req.method, "path": req.path, "query": req.query,
            "url": self.path, "body": text, "json": parsed,
            "headers": dict(req.headers), "time": time.time(),
            "fault": None, "status": None,
        })

        limit_headers = {}
        limiter = platform.rate_limit
        if limiter is not None and not req.path.startswith(PUBLIC_LIST_PREFIXES):
            allowed, limit_headers = limiter.take()
            if not allowed:
                entry["status"] = 429
                entry["fault"] = "rate_limit"
                self._send(*error(429, "rate_limited", "Too many requests, try again later")[:2], limit_headers)
                return

        rule = platform.store.take_fault(req.method, req.path, req.query)
        handled = None
        if rule is not None:
            entry["fault"] = rule.describe()
            if rule.delay:
                time.sleep(rule.delay)
            if rule.handle:
                handled = self._dispatch(req)
                entry["handled"] = handled[0]
            if rule.close:
                self.close_connection = True
                entry["status"] = "closed"
                return
            if rule.abort:
                entry["status"] = "reset"
                self._abort()
                return
            if rule.status is not None or rule.malformed or rule.empty or rule.html:
                status = rule.status if rule.status is not None else (502 if rule.html else 200)
                hdrs = dict(rule.headers)
                if rule.malformed:
                    fbody = b'{"error": {"code": "bad'
                elif rule.empty:
                    fbody = b""
                elif rule.html:
                    title = f"{status} {self.responses.get(status, ('Error',))[0]}"
                    fbody = (f"<html><head><title>{title}</title></head><body><h1>{title}</h1>"
                             f"<p>The upstream server did not answer.</p></body></html>").encode()
                    if not any(k.lower() == "content-type" for k in hdrs):
                        hdrs["Content-Type"] = "text/html; charset=utf-8"
                elif rule.body is not None:
                    fbody = rule.body
                elif status >= 300:
                    fbody = {"error": {"code": "injected_fault", "message": f"Injected fault {status}"}}
                else:
                    fbody = b""
                entry["status"] = status
                if rule.malformed and not any(k.lower() == "content-type" for k in hdrs):
                    hdrs["Content-Type"] = "application/json"
                self._send(status, fbody, hdrs, truncate=rule.truncated, reset=rule.reset)
                return

        status, out, headers = handled if handled is not None else self._dispatch(req)
        if limit_headers:
            headers = {**limit_headers, **headers}
        entry["status"] = status
        self._send(status, out, headers, truncate=rule is not None and rule.truncated,
                   reset=rule is not None and rule.reset)

    def _dispatch(self, req):
        platform = self.platform
        route, info = platform.route(req.method, req.path)
        if route is None:
            if info == 405:
                return error(405, "method_not_allowed", f"Method {req.method} is not allowed on {req.path}")
            return error(404, "not_found", "The requested API endpoint was not found")
        if route.auth and not platform.token_ok(req.headers):
            return error(403, "forbidden", "Not authorized", invalidToken=True)
        req.groups = info
        try:
            result = route.handler(req, platform.store, **info)
        except BadRequest as exc:
            return error(exc.status, exc.code, exc.message)
        except Exception as exc:  # a handler bug: answer 500 and say where
            traceback.print_exc(file=sys.stderr)
            return error(500, "internal_server_error", f"{route.module}: {type(exc).__name__}: {exc}")
        if not (isinstance(result, tuple) and len(result) == 3 and isinstance(result[0], int)):
            return error(500, "internal_server_error", f"{route.module}: handler returned {type(result).__name__}, not (status, body, headers)")
        return result

    def do_GET(self):
        self._handle()

    do_POST = do_PATCH = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_GET


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that drop the connection mid-answer are normal in fault tests.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, BrokenPipeError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def make_server(host="127.0.0.1", port=0, token=None, verbose=False, rate_limit=None):
    platform = Platform(token=token, verbose=verbose, rate_limit=rate_limit)
    handler = type("BoundHandler", (Handler,), {"platform": platform})
    server = Server((host, port), handler)
    server.platform = platform
    return server


def serve_in_thread(**kwargs):
    """Starts a server on a background thread; returns (server, base_url)."""
    server = make_server(**kwargs)
    t = threading.Thread(target=server.serve_forever, name="korvex-platform", daemon=True)
    t.start()
    host, port = server.server_address[:2]
    return server, f"http://{host}:{port}"
