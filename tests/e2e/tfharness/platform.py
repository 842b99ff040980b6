"""Starting the local platform (platform/korvex_platform) as a process and
driving its /_control/ endpoints."""

import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from .proto import source_dir


class PlatformError(RuntimeError):
    pass


class LocalPlatform:
    """The local korvex platform on a free loopback port.

    url: the API base URL. frameworks_url / regions_url: the public lists.
    env(): the environment variables that point the provider at it.
    """

    def __init__(self, token=None, verbose=False, python=None):
        self.token = token
        self.verbose = verbose
        self.python = python or sys.executable
        self.proc = None
        self.url = None
        self._dir = None

    def start(self, timeout=20):
        self._dir = tempfile.mkdtemp(prefix="korvex-platform-")
        url_file = os.path.join(self._dir, "url")
        env = dict(os.environ)
        env["PYTHONPATH"] = os.path.join(source_dir(), "platform") + os.pathsep + env.get("PYTHONPATH", "")
        cmd = [self.python, "-m", "korvex_platform", "--port", "0", "--url-file", url_file]
        if self.token:
            cmd += ["--token", self.token]
        if self.verbose:
            cmd += ["--verbose"]
        self._log = open(os.path.join(self._dir, "platform.log"), "w")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._log, env=env)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(url_file):
                with open(url_file) as f:
                    self.url = f.read().strip()
                return self
            if self.proc.poll() is not None:
                raise PlatformError(f"local platform exited with {self.proc.returncode}: {self.log_text()}")
            time.sleep(0.05)
        self.stop()
        raise PlatformError("local platform did not start in time: " + self.log_text())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "_log", None):
            self._log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def log_text(self):
        try:
            with open(os.path.join(self._dir, "platform.log")) as f:
                return f.read()
        except OSError:
            return ""

    # ------------------------------------------------------------ URLs and env
    @property
    def frameworks_url(self):
        return self.url + "/v1/frameworks"

    @property
    def regions_url(self):
        return self.url + "/v1/regions"

    def env(self, token):
        return {"KORVEX_API_URL": self.url, "KORVEX_FRAMEWORKS_URL": self.frameworks_url,
                "KORVEX_REGIONS_URL": self.regions_url, "KORVEX_API_TOKEN": token}

    # ------------------------------------------------------------ HTTP
    def request(self, method, path, body=None, token=None, headers=None):
        """(status, decoded JSON or text, headers) of one request to the platform."""
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", f"Bearer {token}")
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=30) as resp:
                status, raw, hdrs = resp.status, resp.read(), dict(resp.headers)
        except urllib.error.HTTPError as exc:
            status, raw, hdrs = exc.code, exc.read(), dict(exc.headers)
        try:
            return status, json.loads(raw) if raw else None, hdrs
        except ValueError:
            return status, raw.decode("utf-8", errors="replace"), hdrs

    def control(self, method, name, body=None):
        status, data, _ = self.request(method, "/_control/" + name, body)
        if status != 200:
            raise PlatformError(f"{method} /_control/{name}: {status} {data}")
        return data

    # ------------------------------------------------------------ controls
    def reset(self):
        self.control("POST", "reset")

    def requests(self, method=None, path=None):
        """Logged API requests: dicts with method, path, query, body, json,
        headers (lower-case names), status, fault."""
        q = []
        if method:
            q.append("method=" + method)
        if path:
            q.append("path=" + urllib.request.quote(path))
        return self.control("GET", "requests" + ("?" + "&".join(q) if q else ""))

    def clear_requests(self):
        self.control("DELETE", "requests")

    def fault(self, path, method=None, **effect):
        """Adds one fault rule, e.g. fault("^/v2/teams/", status=429,
        headers={"Retry-After": "1"}, count=1). See korvex_platform/store.py."""
        rule = {"path": path, **effect}
        if method:
            rule["method"] = method
        return self.control("POST", "faults", [rule])

    def faults(self):
        return self.control("GET", "faults")

    def clear_faults(self):
        self.control("DELETE", "faults")

    def seed(self, **collections):
        """seed(teams=[{...}]) inserts or replaces objects; returns their IDs."""
        return self.control("POST", "seed", collections)["ids"]

    def store(self, collection=None):
        return self.control("GET", "store" + (f"/{collection}" if collection else ""))

    def set_token(self, token):
        """Accept only this token from now on (None: any non-empty token)."""
        self.control("POST", "config", {"token": token})
