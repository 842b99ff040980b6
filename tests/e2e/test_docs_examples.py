"""The examples that the documentation shows, and the quickstart, through the
real Terraform CLI with the provider installed from a mirror.

Every example directory becomes a module of one root configuration (the
provider example), so one `terraform init` and one `terraform validate` check
them all, the provider's own validators included."""

import json
import os
import re
import shutil
import subprocess

import pytest

import tfcli
from conftest import TOKEN
from tfharness.proto import source_dir

pytestmark = pytest.mark.cli

EXAMPLES = os.path.join(source_dir(), "examples")
VERSIONS_TF = """terraform {
  required_providers {
    korvex = { source = "korvex/korvex" }
  }
}
"""
# An input variable without a default, for the root to set.
VARIABLE = re.compile(r'^variable\s+"([^"]+)"\s*\{(?:(?!^\}).)*^\}', re.S | re.M)


def example_dirs():
    """(module name, example directory) of every resource, data-source and ephemeral-resource example."""
    out = []
    for kind, prefix in (("resources", "r"), ("data-sources", "d"), ("ephemeral-resources", "e")):
        for name in sorted(os.listdir(os.path.join(EXAMPLES, kind))):
            out.append((f"{prefix}_{name}", os.path.join(EXAMPLES, kind, name)))
    return out


def required_variables(directory):
    names = []
    for fn in os.listdir(directory):
        if fn.endswith(".tf"):
            with open(os.path.join(directory, fn)) as f:
                for m in VARIABLE.finditer(f.read()):
                    if not re.search(r"^\s*default\s*=", m.group(0), re.M):
                        names.append(m.group(1))
    return names


def test_every_example_validates(cli_mirror, platform, tmp_path):
    root = tmp_path / "examples"
    root.mkdir()
    shutil.copy(os.path.join(EXAMPLES, "provider", "provider.tf"), root / "provider.tf")
    calls = []
    for module, directory in example_dirs():
        dest = root / "modules" / module
        shutil.copytree(directory, dest, ignore=shutil.ignore_patterns("*.sh"))
        (dest / "versions.tf").write_text(VERSIONS_TF)
        inputs = "".join(f'  {v} = "example"\n' for v in required_variables(directory))
        calls.append(f'module "{module}" {{\n  source = "./modules/{module}"\n{inputs}}}\n')
    (root / "examples.tf").write_text("\n".join(calls))

    cli = tfcli.TerraformCLI(str(root), cli_mirror, env=platform.env(TOKEN))
    cli.run("init", "-input=false", "-no-color")
    proc = cli.run("validate", "-json", "-no-color", check=False)
    result = json.loads(proc.stdout)
    problems = [
        f"{d['severity']}: {d['summary']}: {d.get('detail', '')} "
        f"({(d.get('range') or {}).get('filename', '?')}:{((d.get('range') or {}).get('start') or {}).get('line', '?')})"
        for d in result.get("diagnostics", [])
    ]
    assert result["valid"] and not problems, "\n".join(problems)
    assert len(calls) == 28 + 23 + 1


def test_quickstart_deploys_the_site_and_destroys_it(binary, tmp_path):
    """scripts/run-quickstart.sh as the README runs it: install, init without
    overrides, apply, outputs, destroy. HOME is a scratch directory, so the
    installation goes where a user's would, but not into ours."""
    if not tfcli.find_terraform():
        pytest.skip("terraform is not on the PATH")
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("KORVEX_", "TF_")) and k != "HOME"}
    env.update(HOME=str(home), KORVEX_BINARY=binary, KORVEX_DEPLOYMENT_POLL_INTERVAL_MS="10")
    proc = subprocess.run([os.path.join(source_dir(), "scripts", "run-quickstart.sh")], env=env,
                          capture_output=True, text=True, timeout=600)
    out = proc.stdout + proc.stderr
    assert proc.returncode == 0, out
    assert "Apply complete! Resources: 5 added, 0 changed, 0 destroyed." in out
    assert re.search(r'^deployment_url = "https://quickstart-site-[0-9a-z]+-[a-z-]+\.korvex\.app"$', out, re.M), out
    assert 'alias = "quickstart.example.com"' in out
    assert "Destroy complete! Resources: 5 destroyed." in out
    assert "override" not in out.lower(), out
    assert "hello from the quickstart" not in out  # variable values stay out of the output
    installed = home / ".terraform.d" / "plugins" / "registry.terraform.io" / "korvex" / "korvex" / \
        tfcli.PROVIDER_VERSION / tfcli.PLATFORM_DIR / f"terraform-provider-korvex_v{tfcli.PROVIDER_VERSION}"
    assert installed.is_file() and os.access(installed, os.X_OK)
