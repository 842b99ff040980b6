"""The plug-in side of the provider as Terraform sees it: start-up and
handshake, mutual TLS, shutdown, and robustness of the gRPC service."""

import os
import signal
import time

import grpc
import pytest

from tfharness import PluginError, ProviderProcess, TerraformError, make_cert

NOT_A_PLUGIN = ("This binary is a plugin. These are not meant to be executed directly.\n"
                "Please execute the program that consumes these plugins, which will\n"
                "load any plugins automatically\n")


def schema_of(p):
    return p.provider.GetProviderSchema(p.stubs.tfplugin6_pb2.GetProviderSchema.Request(), timeout=30)


@pytest.mark.parametrize("versions", ["5,6", "6,5", "6", "x,6"])
def test_handshake_mtls_and_clean_shutdown(binary, versions):
    p = ProviderProcess(binary, protocol_versions=versions).start()
    try:
        hs = p.handshake  # every field was checked while parsing
        assert (hs.core, hs.app, hs.network, hs.protocol) == ("1", "6", "unix", "grpc")
        assert schema_of(p).HasField("provider")
        report = p.shutdown()
    finally:
        p.kill()
    assert report.graceful and report.exit_code == 0 and report.socket_removed
    assert p.extra_stdout == []  # nothing but the handshake line on stdout
    if versions == "x,6":
        assert 'server sent invalid plugin version "x"' in p.stderr_text()


def test_without_protocol_6_it_does_not_serve(binary):
    p = ProviderProcess(binary, protocol_versions="5")
    with pytest.raises(PluginError):
        p.start()
    assert p.proc.returncode not in (None, 0)


def test_client_with_another_certificate_is_refused(binary):
    p = ProviderProcess(binary, connect_cert=make_cert()).start()
    try:
        with pytest.raises(grpc.RpcError) as exc:
            schema_of(p)
        assert exc.value.code() == grpc.StatusCode.UNAVAILABLE
        assert p.running()
        # The announced certificate still gets in afterwards.
        p.connect_cert = None
        p._connect()
        assert schema_of(p).HasField("provider")
        p.shutdown()
    finally:
        p.kill()


def test_without_client_cert_the_plugin_speaks_plaintext(binary):
    with ProviderProcess(binary, auto_mtls=False) as p:
        assert p.handshake.cert_field == ""
        assert schema_of(p).HasField("provider")


@pytest.mark.parametrize("cookie", [None, "wrong"])
def test_missing_magic_cookie_prints_the_plugin_message(binary, cookie):
    p = ProviderProcess(binary, magic_cookie=cookie).spawn()
    assert p.proc.wait(10) == 1
    p.kill()
    assert p.stderr_text() + "\n" == NOT_A_PLUGIN
    assert p.extra_stdout == [] and p._stdout_q.get(timeout=5) is None


def test_malformed_values_get_diagnostics_and_the_process_keeps_serving(binary):
    with ProviderProcess(binary) as p:
        pb = p.stubs.tfplugin6_pb2
        bad = [b"\xc1", b"\x82\xa3", b"\xa5hello", b"\x81\xa9api_token\xc0",
               b"\x83\xa9api_token\xc0\xa4team\xc0\xa5bogus\xc0", b"\x91" * 100000]
        for payload in bad:
            for call, req in (("ValidateProviderConfig", pb.ValidateProviderConfig.Request),
                              ("ConfigureProvider", pb.ConfigureProvider.Request)):
                resp = getattr(p.provider, call)(req(config=pb.DynamicValue(msgpack=payload)), timeout=30)
                errors = [d for d in resp.diagnostics if d.severity == pb.Diagnostic.ERROR]
                assert errors, f"{call} accepted {payload[:16]!r}"
        for raw in (b"[" * 100000, b'{"name":' * 100000, b"\xff\xfe", b'{"name": 5e99999}', b"{"):
            resp = p.provider.UpgradeResourceState(pb.UpgradeResourceState.Request(
                type_name="korvex_project", version=0, raw_state=pb.RawState(json=raw)), timeout=30)
            assert any(d.severity == pb.Diagnostic.ERROR for d in resp.diagnostics), raw[:16]
        resp = p.provider.ValidateResourceConfig(pb.ValidateResourceConfig.Request(
            type_name="korvex_no_such_type", config=pb.DynamicValue(msgpack=b"\xc0")), timeout=30)
        assert any(d.severity == pb.Diagnostic.ERROR for d in resp.diagnostics)
        assert schema_of(p).HasField("provider")


def test_stop_provider_answers_and_later_calls_still_work(binary):
    with ProviderProcess(binary) as p:
        pb = p.stubs.tfplugin6_pb2
        assert p.provider.StopProvider(pb.StopProvider.Request(), timeout=10).Error == ""
        assert schema_of(p).HasField("provider")


def test_sigint_does_not_stop_the_plugin(binary):
    with ProviderProcess(binary) as p:
        p.proc.send_signal(signal.SIGINT)
        time.sleep(0.2)
        assert p.running() and schema_of(p).HasField("provider")


def test_killed_process_fails_calls_at_once_and_a_new_one_starts(binary, tf):
    with tf.session() as s:
        os.kill(s.process.pid, signal.SIGKILL)
        s.process.proc.wait(10)
        with pytest.raises(TerraformError) as exc:
            s.client.get_provider_schema()
        assert exc.value.summary == "Plugin did not respond"
        s.process.handshake = None  # a killed process cannot remove its socket
    with tf.session() as s:
        assert s.client.stop_provider() == ""


def test_provider_schema(tf):
    with tf.session() as s:
        provider = s.schemas.provider.block
        token, team = provider.attributes["api_token"], provider.attributes["team"]
    assert (token.type, token.optional, token.sensitive, token.required) == ("string", True, True, False)
    assert (team.type, team.optional, team.sensitive) == ("string", True, False)
    assert set(provider.attributes) == {"api_token", "team"} and not provider.block_types
