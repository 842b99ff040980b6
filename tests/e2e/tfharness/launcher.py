"""Starting the provider binary exactly as Terraform does, checking its
handshake line, connecting over mutual TLS, and shutting it down."""

import base64
import binascii
import json
import os
import queue
import signal
import stat
import subprocess
import threading
import time
from dataclasses import dataclass

import grpc

from . import proto
from .certs import check_server_cert, make_cert
from .errors import PluginError

MAGIC_COOKIE_KEY = "TF_PLUGIN_MAGIC_COOKIE"
MAGIC_COOKIE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"
MAX_MESSAGE = 2 ** 31 - 1

# Variables of the plug-in launcher that must not leak in from the caller's environment.
_LAUNCHER_VARS = ("TF_PLUGIN_MAGIC_COOKIE", "PLUGIN_MIN_PORT", "PLUGIN_MAX_PORT",
                  "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_CLIENT_CERT", "PLUGIN_UNIX_SOCKET_DIR",
                  "PLUGIN_UNIX_SOCKET_GROUP", "PLUGIN_MULTIPLEX_GRPC", "TF_REATTACH_PROVIDERS")

_HINT = ("This usually means\n  the plugin was not compiled for this architecture,\n"
         "  the plugin is missing dynamic-link libraries necessary to run,\n"
         "  the plugin is not executable by this process due to file permissions, or\n"
         "  the plugin failed to negotiate the initial go-plugin protocol handshake")


def default_binary():
    return os.environ.get("KORVEX_BINARY") or os.path.join(proto.source_dir(), "build", "terraform-provider-korvex")


@dataclass
class Handshake:
    line: str
    core: str
    app: str
    network: str
    address: str
    protocol: str
    cert_field: str
    server_cert_der: bytes = b""


@dataclass
class ShutdownReport:
    exit_code: int
    seconds: float            # from the Shutdown call to process exit
    graceful: bool            # exited by itself within the limit
    socket_removed: bool
    shutdown_error: str = ""  # the Shutdown RPC's error, if any (Terraform ignores it)


class ProviderProcess:
    """One provider process. Use as a context manager, or start()/shutdown().

    env: extra environment (added to os.environ, as Terraform passes its whole
    environment). protocol_versions: PLUGIN_PROTOCOL_VERSIONS. auto_mtls:
    pass PLUGIN_CLIENT_CERT and require a server certificate. client_cert:
    the CertPair to announce (default: a fresh P-521 one); connect_cert: a
    different CertPair to present on the TLS connection (to test refusal).
    magic_cookie: None leaves the variable out.
    """

    def __init__(self, binary=None, env=None, *, protocol_versions="5,6", auto_mtls=True,
                 client_cert=None, connect_cert=None, magic_cookie=MAGIC_COOKIE, cwd=None,
                 start_timeout=60.0, rpc_timeout=600.0, stderr_path=None):
        self.binary = binary or default_binary()
        self.env = dict(env or {})
        self.protocol_versions = protocol_versions
        self.auto_mtls = auto_mtls
        self.client_cert = client_cert
        self.connect_cert = connect_cert
        self.magic_cookie = magic_cookie
        self.cwd = cwd
        self.start_timeout = start_timeout
        self.rpc_timeout = rpc_timeout
        self.stderr_path = stderr_path
        self.proc = None
        self.handshake = None
        self.channel = None
        self.provider = None      # tfplugin6.Provider stub
        self.controller = None    # plugin.GRPCController stub
        self.stderr_lines = []
        self.extra_stdout = []
        self._stdout_q = queue.Queue()
        self._threads = []
        self._lock = threading.Lock()
        self.stubs = proto.load()

    # ------------------------------------------------------------ start
    def environment(self):
        env = {k: v for k, v in os.environ.items() if k not in _LAUNCHER_VARS}
        for k, v in self.env.items():
            if v is None:
                env.pop(k, None)   # None removes a variable
            else:
                env[k] = v
        if self.magic_cookie is not None:
            env[MAGIC_COOKIE_KEY] = self.magic_cookie
        env["PLUGIN_MIN_PORT"] = "10000"
        env["PLUGIN_MAX_PORT"] = "25000"
        env["PLUGIN_PROTOCOL_VERSIONS"] = self.protocol_versions
        if self.auto_mtls:
            if self.client_cert is None:
                self.client_cert = make_cert()
            env["PLUGIN_CLIENT_CERT"] = self.client_cert.cert_pem.decode("ascii")
        return env

    def spawn(self):
        """Starts the process and the pipe readers, without reading the handshake."""
        if not os.path.exists(self.binary):
            raise PluginError("Failed to load plugin schemas",
                              f"provider binary not found at {self.binary} (set KORVEX_BINARY)")
        self.proc = subprocess.Popen([self.binary], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=self.environment(), cwd=self.cwd)
        self._threads = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for t in self._threads:
            t.start()
        return self

    def start(self):
        self.spawn()
        try:
            self.handshake = self._read_handshake()
            self._connect()
        except BaseException:
            self.kill()
            raise
        return self

    def _read_stdout(self):
        first = True
        for raw in iter(self.proc.stdout.readline, b""):
            line = raw.decode("utf-8", errors="replace")
            if first:
                self._stdout_q.put(line)
                first = False
            else:
                with self._lock:
                    self.extra_stdout.append(line.rstrip("\n"))
        if first:
            self._stdout_q.put(None)

    def _read_stderr(self):
        sink = open(self.stderr_path, "a") if self.stderr_path else None
        try:
            for raw in iter(self.proc.stderr.readline, b""):
                line = raw.decode("utf-8", errors="replace").rstrip("\n")
                with self._lock:
                    self.stderr_lines.append(line)
                if sink:
                    sink.write(line + "\n")
                    sink.flush()
        finally:
            if sink:
                sink.close()

    def _read_handshake(self):
        try:
            line = self._stdout_q.get(timeout=self.start_timeout)
        except queue.Empty:
            raise PluginError("Failed to load plugin schemas", "timeout while waiting for plugin to start")
        if line is None:
            self._wait_exit(2.0)
            raise PluginError("Failed to load plugin schemas",
                              "plugin exited before we could connect\n" + self.stderr_text())
        return parse_handshake(line, self.protocol_versions, self.auto_mtls)

    def _connect(self):
        hs = self.handshake
        target = ("unix:" + hs.address) if hs.network == "unix" else hs.address
        options = [("grpc.max_receive_message_length", MAX_MESSAGE),
                   ("grpc.max_send_message_length", MAX_MESSAGE)]
        if hs.server_cert_der:
            cert = self.connect_cert or self.client_cert
            server_pem = (b"-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(hs.server_cert_der)
                          + b"-----END CERTIFICATE-----\n")
            creds = grpc.ssl_channel_credentials(root_certificates=server_pem, private_key=cert.key_pem,
                                                 certificate_chain=cert.cert_pem)
            options.append(("grpc.ssl_target_name_override", "localhost"))
            self.channel = grpc.secure_channel(target, creds, options=options)
        else:
            self.channel = grpc.insecure_channel(target, options=options)
        s = self.stubs
        self.provider = s.tfplugin6_pb2_grpc.ProviderStub(self.channel)
        self.controller = s.plugin_pb2_grpc.GRPCControllerStub(self.channel)

    # ------------------------------------------------------------ inspection
    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr_text(self):
        with self._lock:
            return "\n".join(self.stderr_lines)

    def log_records(self):
        """The provider's JSON log lines, parsed (other stderr lines skipped)."""
        out = []
        with self._lock:
            lines = list(self.stderr_lines)
        for line in lines:
            if line.startswith("{"):
                try:
                    rec = json.loads(line)
                except ValueError:
                    continue
                if isinstance(rec, dict):
                    out.append(rec)
        return out

    # ------------------------------------------------------------ stop
    def _wait_exit(self, seconds):
        try:
            self.proc.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def _pipes_closed(self, deadline):
        for t in self._threads:
            t.join(max(0.0, deadline - time.monotonic()))
        return not any(t.is_alive() for t in self._threads)

    def shutdown(self, limit=2.0, check=True):
        """Terraform's close sequence: GRPCController/Shutdown, close the
        connection, wait `limit` seconds for exit and pipe EOF, else SIGKILL.
        With check, raises PluginError when the process needed the kill,
        exited non-zero, or left its socket behind."""
        if self.proc is None:
            return None
        err = ""
        t0 = time.monotonic()
        if self.controller is not None and self.running():
            try:
                self.controller.Shutdown(self.stubs.plugin_pb2.Empty(), timeout=limit + 3)
            except grpc.RpcError as exc:
                err = f"{exc.code().name}: {exc.details()}"
        if self.channel is not None:
            self.channel.close()
            self.channel = None
        deadline = t0 + limit
        exited = self._wait_exit(max(0.0, deadline - time.monotonic()))
        closed = self._pipes_closed(deadline) if exited else False
        seconds = time.monotonic() - t0
        graceful = exited and closed
        if not exited:
            self.proc.kill()
            self.proc.wait()
        self._pipes_closed(time.monotonic() + 5)
        sock = self.handshake.address if self.handshake and self.handshake.network == "unix" else None
        removed = sock is None or not os.path.exists(sock)
        report = ShutdownReport(self.proc.returncode, seconds, graceful, removed, err)
        self.shutdown_report = report
        if check:
            problems = []
            if not exited:
                problems.append(f"plugin failed to exit gracefully (still running {limit} s after Shutdown)")
            elif not closed:
                problems.append("plugin exited but its stdout/stderr stayed open (a child process holds them)")
            elif report.exit_code != 0:
                problems.append(f"plugin exited with status {report.exit_code} after Shutdown")
            if not removed:
                problems.append(f"plugin left its socket {sock} behind")
            if problems:
                raise PluginError("Plugin shutdown failed", "; ".join(problems) + "\n" + self.stderr_text()[-4000:])
        return report

    def kill(self, sig=signal.SIGKILL):
        if self.channel is not None:
            self.channel.close()
            self.channel = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self._wait_exit(10)
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            self._pipes_closed(time.monotonic() + 2)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.running():
            try:
                self.shutdown(check=exc[0] is None)
            finally:
                self.kill()
        else:
            self.kill()
        return False


def parse_handshake(line, offered="5,6", auto_mtls=True):
    """Checks a handshake line field by field, as the plug-in client does,
    plus what a well-behaved server must do; raises PluginError."""
    def fail(msg):
        raise PluginError("Failed to load plugin schemas", msg)

    if not line.endswith("\n"):
        fail(f"handshake line not newline-terminated: {line!r}")
    text = line[:-1]
    parts = text.split("|")
    if len(parts) < 4:
        fail(f"Unrecognized remote plugin message: {text}\n\n{_HINT}")
    if len(parts) != 6:
        fail(f"handshake line must have exactly 6 fields, got {len(parts)}: {text!r}")
    core, app, network, address, protocol, cert = parts
    if core != "1":
        fail(f"incompatible core API version with plugin. Plugin version: {core}, Core version: 1")
    versions = [v.strip() for v in offered.split(",")]
    if app not in versions or app != "6":
        fail(f"incompatible API version with plugin. Plugin version: {app}, Client versions: [5 6]")
    if protocol != "grpc":
        fail(f'unsupported plugin protocol "{protocol}". Supported: [grpc]')
    if network == "unix":
        if not os.path.isabs(address):
            fail(f"unix socket address is not absolute: {address!r}")
        try:
            if not stat.S_ISSOCK(os.stat(address).st_mode):
                fail(f"{address} is not a socket")
        except FileNotFoundError:
            fail(f"socket {address} does not exist when the handshake line is written")
    elif network == "tcp":
        if not address.startswith("127.0.0.1:"):
            fail(f"tcp listener must be on 127.0.0.1, got {address}")
    else:
        fail(f"unknown address type: {address}")
    hs = Handshake(line=text, core=core, app=app, network=network, address=address,
                   protocol=protocol, cert_field=cert)
    if not auto_mtls:
        if cert:
            fail("server sent a certificate although PLUGIN_CLIENT_CERT was not set")
        return hs
    if len(cert) <= 50:
        fail(f"server certificate field missing or too short ({len(cert)} characters) with AutoMTLS on")
    if "=" in cert:
        fail("server certificate field must be base64 without padding")
    try:
        der = base64.b64decode(cert + "=" * (-len(cert) % 4), validate=True)
    except binascii.Error as exc:
        fail(f"error parsing server cert: {exc}")
    problems, _ = check_server_cert(der)
    if problems:
        fail("; ".join(problems))
    hs.server_cert_der = der
    return hs
