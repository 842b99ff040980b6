"""API calls of a plan at scale, through the real terraform CLI: a plan of an
applied configuration of 10 projects (two variables each in `environment`),
10 project domains and 10 DNS records reads each object once, and the
public framework and region lists at most once per provider process."""

import collections
import os
import stat

import pytest

import tfcli
from conftest import CLI_ENV, TOKEN

COUNT = 10
LISTS = ("/v1/frameworks", "/v1/regions")


def scale_config():
    projects, domains, records = {}, {}, {}
    for i in range(COUNT):
        projects[f"p{i}"] = {
            "name": f"scale-{i}",
            "framework": "vite",
            "serverless_function_region": "iad1",
            "environment": [
                {"key": "FIRST", "value": f"first-value-{i:02d}", "target": ["production"]},
                {"key": "SECOND", "value": f"second-value-{i:02d}", "target": ["preview"]},
            ],
        }
        domains[f"d{i}"] = {"project_id": f"${{korvex_project.p{i}.id}}", "domain": f"www{i}.scale.example.com"}
        records[f"r{i}"] = {"domain": "example.com", "name": f"host{i}", "type": "A", "value": f"192.0.2.{i + 1}"}
    return {
        "provider": {"korvex": {"team": "local-team"}},
        "resource": {"korvex_project": projects, "korvex_project_domain": domains, "korvex_dns_record": records},
    }


@pytest.fixture
def counted_cli(platform, binary, tmp_path):
    """A CLI working directory whose provider is started through a wrapper
    that notes each process it starts."""
    if not tfcli.find_terraform():
        pytest.skip("terraform is not on the PATH")
    starts = tmp_path / "starts"
    wrapper = tmp_path / "provider-wrapper"
    wrapper.write_text(f'#!/bin/sh\necho $$ >> "{starts}"\nexec "{binary}" "$@"\n')
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    mirror = tfcli.ProviderMirror(tmp_path / "mirror", str(wrapper))
    env = platform.env(TOKEN)
    env.update(CLI_ENV)
    cli = tfcli.TerraformCLI(str(tmp_path / "work"), mirror, env=env)

    def processes():
        return len(starts.read_text().split()) if starts.exists() else 0

    def forget_processes():
        if starts.exists():
            os.unlink(starts)

    cli.processes, cli.forget_processes = processes, forget_processes
    return cli


@pytest.mark.cli
def test_plan_makes_the_minimum_calls(counted_cli, platform):
    cfg = scale_config()
    counted_cli.apply(cfg)
    platform.clear_requests()
    counted_cli.forget_processes()

    plan = counted_cli.plan(cfg)
    assert set(plan.actions().values()) == {"noop"}

    seen = platform.requests()
    calls = collections.Counter((r["method"], r["path"]) for r in seen)
    lists = {path: calls.pop(("GET", path), 0) for path in LISTS}
    # Nothing read twice, nothing written.
    assert all(n == 1 for n in calls.values()), {k: n for k, n in calls.items() if n > 1}
    assert {method for method, _ in calls} == {"GET"}
    # One team read; each project and its variables; each domain; each record.
    team_reads = [p for _, p in calls if p.startswith("/v2/teams/")]
    assert len(team_reads) == 1, team_reads
    assert len(calls) == 1 + 2 * COUNT + COUNT + COUNT, sorted(calls)
    # Each list at most once per provider process (the saved plan's `show`
    # starts one too, and fetches nothing).
    processes = counted_cli.processes()
    assert processes >= 1
    for path, n in lists.items():
        assert 1 <= n <= processes, (path, n, processes)
