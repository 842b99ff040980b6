"""Release artefacts and local installation, as Terraform takes them.

scripts/release.sh packages the binary under test (KORVEX_RELEASE_BINARY, a
stripped copy; no second build); `terraform init` installs the zip from a
filesystem mirror in packed layout and records hashes that must match the
zip's. scripts/install-local.sh puts the binary into the implied local
mirror of a scratch HOME, where a plain `terraform init` finds it."""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import zipfile

import pytest

import tfcli
from tfharness.proto import source_dir

ROOT = source_dir()
VERSION = tfcli.PROVIDER_VERSION
EXE = f"terraform-provider-korvex_v{VERSION}"
ZIP = f"terraform-provider-korvex_{VERSION}_{tfcli.PLATFORM_DIR}.zip"
SUMS = f"terraform-provider-korvex_{VERSION}_SHA256SUMS"
MANIFEST = f"terraform-provider-korvex_{VERSION}_manifest.json"
CONFIG = f"""terraform {{
  required_providers {{
    korvex = {{ source = "korvex/korvex", version = "{VERSION}" }}
  }}
}}

provider "korvex" {{}}
"""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def h1(files):
    """Terraform's "h1:" hash of a package: name -> contents."""
    lines = "".join(f"{sha256(files[name])}  {name}\n" for name in sorted(files))
    return "h1:" + base64.b64encode(hashlib.sha256(lines.encode()).digest()).decode()


def has_symbols(data):
    return b".symtab" in data or b".debug_info" in data


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TF_", "KORVEX_", "GPG_"))}
    env.update(CHECKPOINT_DISABLE="1", TF_IN_AUTOMATION="1", **extra)
    return env


def lock_hashes(workdir):
    text = (workdir / ".terraform.lock.hcl").read_text()
    block = re.search(r'provider "registry\.terraform\.io/korvex/korvex" \{(.*?)\n\}', text, re.S)
    assert block, text
    assert f'version     = "{VERSION}"' in block.group(1), text
    return re.findall(r'"((?:h1|zh):[^"]+)"', block.group(1))


def terraform(args, cwd, env):
    return subprocess.run(["terraform", *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=300)


def release(binary, out, **env):
    return subprocess.run([os.path.join(ROOT, "scripts", "release.sh")], capture_output=True, text=True,
                          env=clean_env(KORVEX_RELEASE_BINARY=binary, KORVEX_DIST_DIR=str(out), **env), timeout=300)


@pytest.fixture(scope="module")
def dist(binary, tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    proc = release(binary, out)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "GPG_FINGERPRINT is not set" in proc.stderr and "unsigned release" in proc.stderr
    return out


@pytest.fixture
def gnupg_home():
    """A throwaway keyring with one signing key without passphrase: (GNUPGHOME, fingerprint)."""
    home = tempfile.mkdtemp(prefix="kvx-gpg-")  # short: the agent's socket lives in it
    env = dict(os.environ, GNUPGHOME=home)
    gpg = ["gpg", "--batch", "--no-tty"]
    subprocess.run([*gpg, "--passphrase", "", "--quick-generate-key", "Korvex Release Test <release@example.invalid>",
                    "ed25519", "sign", "never"], env=env, check=True, capture_output=True, timeout=120)
    listed = subprocess.run([*gpg, "--with-colons", "--list-secret-keys"], env=env, check=True,
                            capture_output=True, text=True).stdout
    fingerprint = next(line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:"))
    yield home, fingerprint
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)
    shutil.rmtree(home, ignore_errors=True)


def test_release_signs_the_checksums_with_the_named_key(binary, gnupg_home, tmp_path):
    home, fingerprint = gnupg_home
    proc = release(binary, tmp_path, GNUPGHOME=home, GPG_FINGERPRINT=fingerprint)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"signed by {fingerprint}" in proc.stdout and "not signed" not in proc.stderr
    assert sorted(os.listdir(tmp_path)) == sorted([ZIP, SUMS, MANIFEST, SUMS + ".sig"])
    sig = (tmp_path / (SUMS + ".sig")).read_bytes()
    assert not sig.startswith(b"-----BEGIN")  # binary, not armoured

    env = dict(os.environ, GNUPGHOME=home)
    verify = ["gpg", "--batch", "--status-fd", "1", "--verify", str(tmp_path / (SUMS + ".sig"))]
    good = subprocess.run([*verify, str(tmp_path / SUMS)], env=env, capture_output=True, text=True)
    assert good.returncode == 0 and f"VALIDSIG {fingerprint}" in good.stdout, good.stdout + good.stderr
    tampered = tmp_path / "tampered"
    tampered.write_bytes((tmp_path / SUMS).read_bytes().replace(b"manifest", b"Manifest"))
    assert subprocess.run([*verify, str(tampered)], env=env, capture_output=True).returncode != 0

    # A fingerprint the keyring lacks stops the release instead of making an unsigned one.
    proc = release(binary, tmp_path / "other", GNUPGHOME=home, GPG_FINGERPRINT="0" * 40)
    assert proc.returncode == 1 and "names no secret key of the keyring" in proc.stderr


def test_versions_agree():
    """The version the provider reports, the one the build names and the ones
    the examples and tests ask for are the same."""
    with open(os.path.join(ROOT, "src", "client", "client.h")) as f:
        reported = re.search(r'kProviderVersion = "([^"]+)"', f.read()).group(1)
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        built = re.search(r"project\(terraform-provider-korvex VERSION (\S+)", f.read()).group(1)
    asked = set()
    for rel in ("examples/provider/provider.tf", "examples/quickstart/main.tf.json"):
        with open(os.path.join(ROOT, rel)) as f:
            asked |= set(re.findall(r'version"?\s*[=:]\s*"([0-9.]+)"', f.read()))
    assert reported == built == VERSION and asked == {VERSION}


def test_release_artefacts(dist, binary):
    assert sorted(os.listdir(dist)) == sorted([ZIP, SUMS, MANIFEST])
    assert json.loads((dist / MANIFEST).read_text()) == {"version": 1, "metadata": {"protocol_versions": ["6.0"]}}

    sums = dict(reversed(line.split("  ")) for line in (dist / SUMS).read_text().splitlines())
    assert sums == {ZIP: sha256((dist / ZIP).read_bytes()), MANIFEST: sha256((dist / MANIFEST).read_bytes())}

    with zipfile.ZipFile(dist / ZIP) as z:
        (info,) = z.infolist()
        exe = z.read(info)
    assert info.filename == EXE
    assert (info.external_attr >> 16) & 0o777 == 0o755
    assert exe[:4] == b"\x7fELF" and not has_symbols(exe)
    with open(binary, "rb") as f:
        original = f.read()
    assert len(exe) <= len(original)


def test_release_zip_installs_from_a_mirror(dist, tmp_path):
    if not tfcli.find_terraform():
        pytest.skip("terraform is not on the PATH")
    mirror = tmp_path / "mirror" / tfcli.REGISTRY_HOST / "korvex" / "korvex"
    mirror.mkdir(parents=True)
    (mirror / ZIP).write_bytes((dist / ZIP).read_bytes())  # packed layout: the zip as released
    rc = tmp_path / "terraform.rc"
    rc.write_text('provider_installation {\n  filesystem_mirror {\n'
                  f'    path    = {json.dumps(str(tmp_path / "mirror"))}\n'
                  '    include = ["korvex/korvex"]\n  }\n}\n')
    work = tmp_path / "work"
    work.mkdir()
    (work / "main.tf").write_text(CONFIG)
    env = clean_env(TF_CLI_CONFIG_FILE=str(rc))

    init = terraform(["init", "-input=false", "-no-color"], work, env)
    assert init.returncode == 0, init.stdout + init.stderr
    hashes = lock_hashes(work)
    with zipfile.ZipFile(dist / ZIP) as z:
        assert h1({EXE: z.read(EXE)}) in hashes
    sums = dict(reversed(line.split("  ")) for line in (dist / SUMS).read_text().splitlines())
    for zh in (h for h in hashes if h.startswith("zh:")):
        assert zh == "zh:" + sums[ZIP]

    # The installed binary serves its schema.
    schema = terraform(["providers", "schema", "-json"], work, env)
    assert schema.returncode == 0, schema.stderr
    provider = json.loads(schema.stdout)["provider_schemas"][f"{tfcli.REGISTRY_HOST}/korvex/korvex"]
    assert "korvex_deployment" in provider["resource_schemas"]


def test_install_local_lets_plain_init_find_the_provider(binary, tmp_path):
    """No CLI configuration at all: Terraform's implied local mirror in HOME."""
    if not tfcli.find_terraform():
        pytest.skip("terraform is not on the PATH")
    home = tmp_path / "home"
    home.mkdir()
    env = clean_env(HOME=str(home))
    proc = subprocess.run([os.path.join(ROOT, "scripts", "install-local.sh"), binary], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    installed = home / ".terraform.d" / "plugins" / tfcli.REGISTRY_HOST / "korvex" / "korvex" / VERSION / \
        tfcli.PLATFORM_DIR / EXE
    data = installed.read_bytes()
    assert os.access(installed, os.X_OK) and not has_symbols(data)
    assert os.listdir(installed.parent) == [EXE]

    work = tmp_path / "work"
    work.mkdir()
    (work / "main.tf").write_text(CONFIG)
    init = terraform(["init", "-input=false", "-no-color"], work, env)
    out = init.stdout + init.stderr
    assert init.returncode == 0, out
    assert f"Installed korvex/korvex v{VERSION}" in out
    assert "override" not in out.lower(), out
    assert h1({EXE: data}) in lock_hashes(work)
    validate = terraform(["validate", "-no-color"], work, env)
    assert validate.returncode == 0 and "Warning" not in validate.stdout + validate.stderr, validate.stdout
