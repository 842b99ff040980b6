"""Start-up and protocol figures of the provider binary, driven the way
Terraform drives it: magic cookie, protocol versions, a P-521 client
certificate for mutual TLS, then gRPC over the unix socket.

Usage: plugin_bench.py BINARY CLIENT_CERT_PEM CLIENT_KEY_PEM STUB_DIR [RUNS]
       plugin_bench.py --once start|calls BINARY CLIENT_CERT_PEM CLIENT_KEY_PEM STUB_DIR [WRAPPER...]

The second form starts the binary once (under WRAPPER, e.g. valgrind) and
either stops it right after the handshake or first calls GetProviderSchema
and ConfigureProvider; bench/startup_order.sh profiles both.
"""
import base64
import os
import select
import signal
import statistics
import subprocess
import sys
import time

COOKIE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"


class Started:
    def __init__(self, proc, line, wall_ms):
        self.proc = proc
        self.line = line
        self.wall_ms = wall_ms
        # Read at the handshake, before any call reaches the process.
        self.cpu_ms = cpu_ms(proc.pid)
        self.threads = len(os.listdir("/proc/%d/task" % proc.pid))
        self.minor_faults = minor_faults(proc.pid)


def start(cmd, env):
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = b""
    deadline = t0 + 60
    while not line.endswith(b"\n"):
        left = deadline - time.perf_counter()
        if left <= 0:
            proc.kill()
            raise RuntimeError("no handshake line within 60 s")
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("plugin exited before the handshake: rc=%s" % proc.wait())
            line += chunk
    elapsed_ms = (time.perf_counter() - t0) * 1000
    return Started(proc, line.decode().strip(), elapsed_ms)


def cpu_ms(pid):
    """CPU time used so far by every thread of the process (scheduler
    statistics, nanoseconds): start-up cost independent of machine load."""
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
    except OSError:
        return -1.0
    return total / 1e6


def minor_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def rss_parts(pid, binary):
    """Resident KiB by kind of mapping: the binary's text, its other
    sections, anonymous memory (heap, thread stacks), shared libraries."""
    parts = {"text": 0, "binary_data": 0, "anonymous": 0, "libraries": 0}
    real = os.path.realpath(binary)
    kind = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if not line[0].isupper() or not head[0].endswith(":"):
                path = head[5] if len(head) > 5 else ""
                if path and os.path.realpath(path) == real:
                    kind = "text" if "x" in head[1] else "binary_data"
                elif path.startswith("/"):
                    kind = "libraries"
                else:
                    kind = "anonymous"
            elif head[0] == "Rss:":
                parts[kind] += int(head[1])
    return " ".join("%s=%.1f" % (k, v / 1024) for k, v in parts.items())


def median_line(name, values, unit):
    values = sorted(values)
    return "%s median=%.2f%s p10=%.2f p90=%.2f min=%.2f" % (
        name, statistics.median(values), unit, values[len(values) // 10], values[(len(values) * 9) // 10], values[0])


class Session:
    """A gRPC connection to a started plug-in, as Terraform makes it."""

    def __init__(self, started, cert, key):
        import grpc
        import tfplugin6_pb2_grpc
        fields = started.line.split("|")
        socket_path, cert_b64 = fields[3], fields[5]
        der = base64.b64decode(cert_b64 + "=" * (-len(cert_b64) % 4))
        server_pem = ("-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der).decode() +
                      "-----END CERTIFICATE-----\n").encode()
        creds = grpc.ssl_channel_credentials(root_certificates=server_pem, private_key=key,
                                              certificate_chain=cert)
        opts = [("grpc.ssl_target_name_override", "localhost"),
                ("grpc.max_receive_message_length", 64 << 20)]
        self.channel = grpc.secure_channel("unix:" + socket_path, creds, options=opts)
        self.stub = tfplugin6_pb2_grpc.ProviderStub(self.channel)
        # The client's own floor: a health check, the cheapest call served.
        self.health = self.channel.unary_unary("/grpc.health.v1.Health/Check")

    def configure(self, schema):
        import msgpack
        import tfplugin6_pb2
        attrs = {a.name: None for a in schema.provider.block.attributes}
        attrs["api_token"] = "a" * 24
        config = tfplugin6_pb2.DynamicValue(msgpack=msgpack.packb(attrs))
        return self.stub.ConfigureProvider(tfplugin6_pb2.ConfigureProvider.Request(
            terraform_version="1.11.4", config=config))

    def shutdown(self):
        import plugin_pb2
        import plugin_pb2_grpc
        plugin_pb2_grpc.GRPCControllerStub(self.channel).Shutdown(plugin_pb2.Empty())
        self.channel.close()  # as Terraform does right after Shutdown


def environment(cert):
    return {
        "PATH": "/usr/bin:/bin",
        "TF_PLUGIN_MAGIC_COOKIE": COOKIE,
        "PLUGIN_PROTOCOL_VERSIONS": "5,6",
        "PLUGIN_MIN_PORT": "10000",
        "PLUGIN_MAX_PORT": "25000",
        "PLUGIN_CLIENT_CERT": cert.decode(),
    }


def once(mode, binary, cert, key, wrapper):
    import tfplugin6_pb2
    started = start(wrapper + [binary], environment(cert))
    if mode == "start":
        stop(started.proc)
        return
    session = Session(started, cert, key)
    schema = session.stub.GetProviderSchema(tfplugin6_pb2.GetProviderSchema.Request())
    session.configure(schema)
    session.shutdown()
    started.proc.wait(timeout=60)


def main():
    if sys.argv[1] == "--once":
        mode, binary, cert_path, key_path, stub_dir = sys.argv[2:7]
        sys.path.insert(0, stub_dir)
        once(mode, binary, open(cert_path, "rb").read(), open(key_path, "rb").read(), sys.argv[7:])
        return

    binary, cert_path, key_path, stub_dir = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 30
    sys.path.insert(0, stub_dir)
    import tfplugin6_pb2

    cert = open(cert_path, "rb").read()
    key = open(key_path, "rb").read()
    env = environment(cert)

    # 1. exec -> handshake line
    starts = []
    for _ in range(runs):
        s = start([binary], env)
        starts.append(s)
        stop(s.proc)
    print(median_line("startup_to_handshake_ms", [s.wall_ms for s in starts], " ms") + " runs=%d" % runs)
    print(median_line("startup_cpu_ms_at_handshake", [s.cpu_ms for s in starts], " ms") +
          " (all threads; the wall time above also counts waiting for a core; load average now %.2f on %d cores)" % (
              os.getloadavg()[0], os.cpu_count()))
    print("minor_page_faults_at_handshake median=%d" % statistics.median(s.minor_faults for s in starts))
    print("threads_at_handshake median=%d max=%d" % (
        statistics.median(s.threads for s in starts), max(s.threads for s in starts)))

    # 2. GetProviderSchema round trips, memory after it and after ConfigureProvider
    s = start([binary], env)
    try:
        session = Session(s, cert, key)
        rss_start = rss_kib(s.proc.pid)
        t0 = time.perf_counter()
        schema = session.stub.GetProviderSchema(tfplugin6_pb2.GetProviderSchema.Request())
        first_ms = (time.perf_counter() - t0) * 1000
        later, floor = [], []
        for _ in range(30):
            t0 = time.perf_counter()
            session.stub.GetProviderSchema(tfplugin6_pb2.GetProviderSchema.Request())
            later.append((time.perf_counter() - t0) * 1000)
            t0 = time.perf_counter()
            session.health(b"\x0a\x06plugin")
            floor.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.05)
        rss_schema = rss_kib(s.proc.pid)
        print("get_provider_schema_ms median=%.2f (client floor: health check median=%.2f) first=%.2f "
              "(connect + TLS + build) response_bytes=%d resources=%d data_sources=%d" % (
                  statistics.median(later), statistics.median(floor), first_ms, schema.ByteSize(),
                  len(schema.resource_schemas), len(schema.data_source_schemas)))
        print("rss_mib_after_get_provider_schema=%.1f (at handshake %.1f; MiB of it: %s)" % (
            rss_schema / 1024, rss_start / 1024, rss_parts(s.proc.pid, binary)))

        t0 = time.perf_counter()
        resp = session.configure(schema)
        configure_ms = (time.perf_counter() - t0) * 1000
        errors = [d.summary for d in resp.diagnostics if d.severity == tfplugin6_pb2.Diagnostic.ERROR]
        time.sleep(0.05)
        print("configure_provider_ms=%.2f errors=%s rss_mib_after_configure=%.1f threads_now=%d" % (
            configure_ms, errors or "none", rss_kib(s.proc.pid) / 1024, len(os.listdir("/proc/%d/task" % s.proc.pid))))

        t0 = time.perf_counter()
        session.shutdown()
        s.proc.wait(timeout=5)
        print("shutdown_to_exit_ms=%.2f exit_code=%d" % ((time.perf_counter() - t0) * 1000, s.proc.returncode))
    finally:
        if s.proc.poll() is None:
            stop(s.proc)


if __name__ == "__main__":
    main()
