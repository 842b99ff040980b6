"""Start-up and protocol figures of the provider binary, driven the way
Terraform drives it: magic cookie, protocol versions, a P-521 client
certificate for mutual TLS, then gRPC over the unix socket.

Usage: plugin_bench.py BINARY CLIENT_CERT_PEM CLIENT_KEY_PEM STUB_DIR [RUNS]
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


def start(binary, env):
    t0 = time.perf_counter()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = b""
    deadline = t0 + 10
    while not line.endswith(b"\n"):
        left = deadline - time.perf_counter()
        if left <= 0:
            proc.kill()
            raise RuntimeError("no handshake line within 10 s")
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError("plugin exited before the handshake: rc=%s" % proc.wait())
            line += chunk
    elapsed_ms = (time.perf_counter() - t0) * 1000
    start.cpu_ms = cpu_ms(proc.pid)
    return proc, line.decode().strip(), elapsed_ms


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


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    binary, cert_path, key_path, stub_dir = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    sys.path.insert(0, stub_dir)
    import grpc
    import msgpack
    import tfplugin6_pb2
    import tfplugin6_pb2_grpc
    import plugin_pb2
    import plugin_pb2_grpc

    cert = open(cert_path, "rb").read()
    key = open(key_path, "rb").read()
    env = {
        "PATH": "/usr/bin:/bin",
        "TF_PLUGIN_MAGIC_COOKIE": COOKIE,
        "PLUGIN_PROTOCOL_VERSIONS": "5,6",
        "PLUGIN_MIN_PORT": "10000",
        "PLUGIN_MAX_PORT": "25000",
        "PLUGIN_CLIENT_CERT": cert.decode(),
    }

    # 1. exec -> handshake line
    times = []
    cpu = []
    for _ in range(runs):
        proc, _, ms = start(binary, env)
        times.append(ms)
        cpu.append(start.cpu_ms)
        stop(proc)
    times.sort()
    print("startup_to_handshake_ms median=%.2f p10=%.2f p90=%.2f min=%.2f runs=%d" % (
        statistics.median(times), times[len(times) // 10], times[(len(times) * 9) // 10], times[0], runs))
    print("startup_cpu_ms_at_handshake median=%.2f (all threads; wall time above also counts waiting "
          "for a core; load average now %.2f on %d cores)" % (
              statistics.median(cpu), os.getloadavg()[0], os.cpu_count()))

    # 2. GetProviderSchema round trips and memory after ConfigureProvider
    proc, line, _ = start(binary, env)
    try:
        fields = line.split("|")
        socket_path, cert_b64 = fields[3], fields[5]
        der = base64.b64decode(cert_b64 + "=" * (-len(cert_b64) % 4))
        server_pem = ("-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der).decode() +
                      "-----END CERTIFICATE-----\n").encode()
        creds = grpc.ssl_channel_credentials(root_certificates=server_pem, private_key=key,
                                              certificate_chain=cert)
        opts = [("grpc.ssl_target_name_override", "localhost"),
                ("grpc.max_receive_message_length", 64 << 20)]
        channel = grpc.secure_channel("unix:" + socket_path, creds, options=opts)
        stub = tfplugin6_pb2_grpc.ProviderStub(channel)
        rss_start = rss_kib(proc.pid)

        t0 = time.perf_counter()
        schema = stub.GetProviderSchema(tfplugin6_pb2.GetProviderSchema.Request())
        first_ms = (time.perf_counter() - t0) * 1000
        later = []
        for _ in range(20):
            t0 = time.perf_counter()
            stub.GetProviderSchema(tfplugin6_pb2.GetProviderSchema.Request())
            later.append((time.perf_counter() - t0) * 1000)
        size = schema.ByteSize()
        print("get_provider_schema_first_ms=%.2f (connect + TLS + build) cached_median_ms=%.2f "
              "response_bytes=%d resources=%d data_sources=%d" % (
                  first_ms, statistics.median(later), size, len(schema.resource_schemas),
                  len(schema.data_source_schemas)))

        attrs = {a.name: None for a in schema.provider.block.attributes}
        attrs["api_token"] = "a" * 24
        config = tfplugin6_pb2.DynamicValue(msgpack=msgpack.packb(attrs))
        t0 = time.perf_counter()
        resp = stub.ConfigureProvider(tfplugin6_pb2.ConfigureProvider.Request(
            terraform_version="1.15.1", config=config))
        configure_ms = (time.perf_counter() - t0) * 1000
        errors = [d.summary for d in resp.diagnostics if d.severity == tfplugin6_pb2.Diagnostic.ERROR]
        time.sleep(0.05)
        print("configure_provider_ms=%.2f errors=%s rss_kib_at_start=%d rss_kib_after_configure=%d" % (
            configure_ms, errors or "none", rss_start, rss_kib(proc.pid)))

        controller = plugin_pb2_grpc.GRPCControllerStub(channel)
        t0 = time.perf_counter()
        controller.Shutdown(plugin_pb2.Empty())
        channel.close()  # as Terraform does right after Shutdown
        proc.wait(timeout=5)
        print("shutdown_to_exit_ms=%.2f exit_code=%d" % ((time.perf_counter() - t0) * 1000, proc.returncode))
    finally:
        if proc.poll() is None:
            stop(proc)


if __name__ == "__main__":
    main()
