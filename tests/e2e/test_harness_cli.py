"""The harness command line on the quickstart example: the path
scripts/run-quickstart.sh takes when terraform is not installed."""

import json
import os
import shutil
import subprocess
import sys

from tfharness.proto import source_dir

HERE = os.path.dirname(os.path.abspath(__file__))


def run(args, env):
    return subprocess.run([sys.executable, "-m", "tfharness", *args], env=env, capture_output=True,
                          text=True, timeout=600)


def test_cli_applies_plans_nothing_more_and_destroys(platform, binary, token, tmp_path):
    work = tmp_path / "quickstart"
    shutil.copytree(os.path.join(source_dir(), "examples", "quickstart"), work)
    env = dict(os.environ, PYTHONPATH=HERE, KORVEX_BINARY=binary, KORVEX_DEPLOYMENT_POLL_INTERVAL_MS="10",
               **platform.env(token))

    res = run(["apply", str(work)], env)
    assert res.returncode == 0, res.stderr
    out = res.stdout
    assert "korvex_project.site: create" in out and "Apply complete!" in out
    state = json.loads(out[out.index("{"):])
    resources = {r["address"]: r["values"] for r in state["resources"]}
    assert resources["korvex_project.site"]["name"] == "quickstart-site"
    deployment = resources["korvex_deployment.site"]
    assert set(deployment["files"]) == {"site/index.html", "site/about.html", "site/css/site.css"}
    assert state["outputs"]["project_id"] == resources["korvex_project.site"]["id"]
    assert state["outputs"]["deployment_url"] == "https://" + deployment["url"]
    assert resources["korvex_alias.site"]["deployment_id"] == deployment["id"]
    assert "hello from the quickstart" not in out          # sensitive values are masked
    assert (work / "terraform.harness.tfstate.json").exists()

    res = run(["plan", str(work)], env)
    assert res.returncode == 0 and "No changes." in res.stdout, res.stdout + res.stderr

    res = run(["destroy", str(work)], env)
    assert res.returncode == 0 and "5 destroyed" in res.stdout, res.stdout + res.stderr
    assert [r for r in json.load(open(work / "terraform.harness.tfstate.json"))["resources"]
            if r["mode"] == "managed"] == []

def test_cli_reports_terraform_errors(platform, binary, tmp_path):
    (tmp_path / "main.tf.json").write_text(json.dumps({
        "provider": {"korvex": {"api_token": "short"}},
        "resource": {"korvex_project": {"p": {"name": "x"}}}}))
    env = dict(os.environ, PYTHONPATH=HERE, KORVEX_BINARY=binary, **platform.env("unused"))
    res = run(["plan", str(tmp_path)], env)
    assert res.returncode == 1
    assert "Error: Invalid api_token" in res.stderr and "short" not in res.stderr
