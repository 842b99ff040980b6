"""The real Terraform CLI against the provider binary under test.

`TerraformCLI` offers the harness's API (`tfharness.Terraform`) where the CLI
can give it: apply, plan, plan_is_empty, refresh, import_resource, destroy,
state as values. Configurations are the same dicts in Terraform's JSON syntax;
they are written as main.tf.json with a `required_providers` entry for
korvex/korvex added. Failures raise `tfharness.TerraformError` with
Terraform's own summary and detail, read from `-json` output.

The provider is installed from a filesystem mirror that `ProviderMirror`
builds once per session (`<tmp>/mirror/registry.terraform.io/korvex/korvex/
VERSION/linux_amd64/terraform-provider-korvex_vVERSION`); a CLI configuration
file points `terraform init` at it and at a shared plug-in cache, so init works
offline with no development overrides.

    cli = TerraformCLI(workdir, mirror, env=platform.env(token))
    cli.apply(config)
    plan = cli.plan(changed)           # saved with -out, read with show -json
    plan.actions()                     # address -> create/update/replace/delete/noop/read
    plan["korvex_project.p"].planned   # after-values, unknowns as tfharness.UNKNOWN
    plan["korvex_project.p"].changed_paths()
    cli.apply(changed, plan=plan)      # applies the saved plan file
    assert cli.plan_is_empty()
"""

import copy
import json
import os
import shutil
import subprocess
from dataclasses import dataclass, field

from tfharness import UNKNOWN, Diagnostic, TerraformError
from tfharness.values import is_unknown

PROVIDER_VERSION = "2.15.1"
PROVIDER_SOURCE = "korvex/korvex"
REGISTRY_HOST = "registry.terraform.io"
PLATFORM_DIR = "linux_amd64"


def find_terraform():
    """The terraform executable on the PATH, or None."""
    return shutil.which("terraform")


class ProviderMirror:
    """A filesystem mirror holding the binary under test, a plug-in cache and
    the CLI configuration file that names both."""

    def __init__(self, root, binary, version=PROVIDER_VERSION):
        self.root = os.path.abspath(root)
        self.version = version
        self.mirror_dir = os.path.join(self.root, "mirror")
        self.cache_dir = os.path.join(self.root, "plugin-cache")
        self.config_file = os.path.join(self.root, "terraform.rc")
        target = os.path.join(self.mirror_dir, REGISTRY_HOST, PROVIDER_SOURCE, version, PLATFORM_DIR)
        os.makedirs(target, exist_ok=True)
        os.makedirs(self.cache_dir, exist_ok=True)
        self.provider_path = os.path.join(target, f"terraform-provider-korvex_v{version}")
        shutil.copy2(binary, self.provider_path)
        os.chmod(self.provider_path, 0o755)
        with open(self.config_file, "w") as f:
            f.write(
                "provider_installation {\n"
                "  filesystem_mirror {\n"
                f"    path    = {json.dumps(self.mirror_dir)}\n"
                f"    include = [{json.dumps(PROVIDER_SOURCE)}]\n"
                "  }\n"
                "}\n"
                f"plugin_cache_dir = {json.dumps(self.cache_dir)}\n"
                "disable_checkpoint = true\n")

    def env(self):
        return {"TF_CLI_CONFIG_FILE": self.config_file, "TF_PLUGIN_CACHE_DIR": self.cache_dir}


# Variables of the caller's environment that would change how Terraform runs.
_DROPPED = ("TF_LOG", "TF_LOG_PATH", "TF_LOG_CORE", "TF_LOG_PROVIDER", "TF_CLI_ARGS", "TF_DATA_DIR",
            "TF_WORKSPACE", "TF_REATTACH_PROVIDERS", "TF_PLUGIN_CACHE_MAY_BREAK_DEPENDENCY_LOCK_FILE")


def _merge_unknown(after, unknown):
    """The planned value with Terraform's after_unknown markers turned into UNKNOWN."""
    if unknown is True:
        return UNKNOWN
    if isinstance(unknown, dict):
        out = dict(after) if isinstance(after, dict) else {}
        for k, u in unknown.items():
            out[k] = _merge_unknown(out.get(k), u)
        return out
    if isinstance(unknown, list) and isinstance(after, list):
        return [_merge_unknown(a, unknown[i] if i < len(unknown) else False) for i, a in enumerate(after)]
    return after


LABEL_MEMBERS = ("key", "name")


def element_label(element):
    """How a path names an element of a list or set of objects: its known
    "key" or "name" member ("environment[API_URL].value"), else "*"."""
    for member in LABEL_MEMBERS:
        v = element.get(member) if isinstance(element, dict) else None
        if isinstance(v, str) and not is_unknown(v):
            return v
    return "*"


def changed_paths(prior, planned, prefix=""):
    """The attribute paths whose planned value differs from the prior one,
    as strings: "build_command", "git_repository.repo",
    "environment[API_URL].id" (a member of a set or list element, named by
    its key or name, else "*"), "target" (a whole collection of primitives).
    An unknown planned value counts as changed. Elements of lists/sets of
    objects are paired with the prior element they agree with most, so a set
    whose elements are merely reordered shows no change."""
    if is_unknown(planned):
        return {prefix} if prefix else {"<all>"}
    if prior == planned:
        return set()
    if isinstance(prior, dict) and isinstance(planned, dict):
        out = set()
        for k in sorted(set(prior) | set(planned)):
            out |= changed_paths(prior.get(k), planned.get(k), f"{prefix}.{k}" if prefix else k)
        return out
    if (isinstance(prior, list) and isinstance(planned, list) and len(prior) == len(planned) and prior
            and all(isinstance(e, dict) for e in prior) and all(isinstance(e, dict) for e in planned)):
        if _same_set(prior, planned):
            return set()
        out = set()
        left = list(prior)
        for element in planned:
            best = max(left, key=lambda p: sum(1 for k in element if _equal(p.get(k), element[k])))
            left.remove(best)
            out |= changed_paths(best, element, f"{prefix}[{element_label(element)}]")
        return out
    if isinstance(prior, list) and isinstance(planned, list) and _same_set(prior, planned):
        return set()
    return {prefix}


def _equal(a, b):
    return not is_unknown(a) and not is_unknown(b) and a == b


def _same_set(a, b):
    """Equal as multisets (sets come back in any order)."""
    if any(is_unknown(x) for x in a + b):
        return False
    key = lambda v: json.dumps(v, sort_keys=True, default=str)  # noqa: E731
    return sorted(map(key, a)) == sorted(map(key, b))


@dataclass
class CLIChange:
    address: str
    mode: str
    type: str
    name: str
    action: str                   # create, update, replace, delete, noop, read
    prior: object = None
    planned: object = None        # with UNKNOWN where the value is known only after apply
    replace_paths: list = field(default_factory=list)
    raw: dict = field(default_factory=dict)

    def changed_paths(self):
        return changed_paths(self.prior, self.planned)


@dataclass
class CLIPlan:
    changes: dict                 # address -> CLIChange
    plan_file: str
    destroy: bool = False
    warnings: list = field(default_factory=list)
    raw: dict = field(default_factory=dict)

    def actions(self):
        return {a: c.action for a, c in self.changes.items()}

    def is_empty(self):
        return all(c.action == "noop" for c in self.changes.values())

    def __getitem__(self, address):
        return self.changes[address]


def _action(actions):
    if actions == ["no-op"]:
        return "noop"
    if sorted(actions) == ["create", "delete"]:
        return "replace"
    return actions[0]


class TerraformCLI:
    """One working directory driven by the real terraform executable.

    env: the provider's environment (KORVEX_*); the mirror's CLI configuration,
    TF_IN_AUTOMATION and CHECKPOINT_DISABLE are added. Each command runs with
    -input=false and a timeout."""

    def __init__(self, workdir, mirror, env=None, terraform=None, timeout=300):
        self.workdir = os.path.abspath(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.mirror = mirror
        self.terraform = terraform or find_terraform()
        if not self.terraform:
            raise RuntimeError("terraform is not on the PATH")
        self.timeout = timeout
        base = {k: v for k, v in os.environ.items() if k not in _DROPPED and not k.startswith("KORVEX_")}
        base.update(mirror.env())
        base.update({"TF_IN_AUTOMATION": "1", "CHECKPOINT_DISABLE": "1", "TF_INPUT": "0"})
        for k, v in (env or {}).items():
            if v is None:
                base.pop(k, None)
            else:
                base[k] = v
        self.env = base
        self.config = None
        self.warnings = []
        self.commands = []        # every command line run, for failure reports
        self._initialised = False
        self._plans = 0

    # ------------------------------------------------------------ running
    def run(self, *args, check=True):
        """Runs `terraform ARGS` in the working directory: CompletedProcess."""
        cmd = [self.terraform, *args]
        self.commands.append(" ".join(args))
        proc = subprocess.run(cmd, cwd=self.workdir, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=self.timeout)
        if check and proc.returncode != 0:
            raise self._error(proc)
        return proc

    def _run_json(self, *args):
        """A command with -json streaming output: its diagnostics become
        warnings or a TerraformError."""
        proc = self.run(args[0], "-json", *args[1:], check=False)
        diags = []
        for line in proc.stdout.splitlines():
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if msg.get("type") == "diagnostic":
                diags.append(_diagnostic(msg.get("diagnostic") or {}))
        self.warnings = [d for d in diags if not d.is_error]
        if proc.returncode != 0:
            errors = [d for d in diags if d.is_error]
            if errors:
                raise TerraformError("", "", diags, errors[0].address)
            raise self._error(proc)
        return proc

    def _error(self, proc):
        text = (proc.stderr or "") + (proc.stdout or "")
        summary, detail = _parse_text_error(text)
        return TerraformError(summary, detail)

    def init(self):
        self._write_config()
        self.run("init", "-input=false", "-no-color")
        self._initialised = True

    # ------------------------------------------------------------ configuration
    def set_config(self, config):
        self.config = copy.deepcopy(config)
        self._write_config()

    def _cfg(self, config):
        if config is not None:
            self.set_config(config)
        if self.config is None:
            raise ValueError("no configuration given")
        if not self._initialised:
            self.init()

    def _write_config(self):
        cfg = copy.deepcopy(self.config or {})
        tf_block = cfg.setdefault("terraform", {})
        providers = tf_block.setdefault("required_providers", {})
        providers.setdefault("korvex", {"source": PROVIDER_SOURCE, "version": self.mirror.version})
        with open(os.path.join(self.workdir, "main.tf.json"), "w") as f:
            json.dump(cfg, f, indent=2)

    # ------------------------------------------------------------ commands
    def plan(self, config=None, *, refresh=True, destroy=False):
        """terraform plan -out, read back with show -json: a CLIPlan. The plan
        does not change the state."""
        self._cfg(config)
        self._plans += 1
        plan_file = os.path.join(self.workdir, f"plan-{self._plans}.tfplan")
        args = ["plan", "-input=false", "-no-color", "-out=" + plan_file]
        if not refresh:
            args.append("-refresh=false")
        if destroy:
            args.append("-destroy")
        self._run_json(*args)
        warnings = list(self.warnings)
        raw = json.loads(self.run("show", "-json", "-no-color", plan_file).stdout)
        changes = {}
        for rc in raw.get("resource_changes") or []:
            ch = rc["change"]
            changes[rc["address"]] = CLIChange(
                address=rc["address"], mode=rc["mode"], type=rc["type"], name=rc["name"],
                action=_action(ch["actions"]), prior=ch.get("before"),
                planned=_merge_unknown(ch.get("after"), ch.get("after_unknown")),
                replace_paths=ch.get("replace_paths") or [], raw=rc)
        return CLIPlan(changes, plan_file, destroy, warnings, raw)

    def apply(self, config=None, plan=None, *, refresh=True):
        """terraform apply: of the saved plan when one is given, else
        -auto-approve of the configuration. Returns the state values."""
        if plan is not None:
            if config is not None:
                self.set_config(config)
            self._run_json("apply", "-input=false", "-no-color", "-auto-approve", plan.plan_file)
        else:
            self._cfg(config)
            args = ["apply", "-input=false", "-no-color", "-auto-approve"]
            if not refresh:
                args.append("-refresh=false")
            self._run_json(*args)
        return self.values()

    def plan_is_empty(self, config=None, **kw):
        return self.plan(config, **kw).is_empty()

    def refresh(self, config=None):
        """terraform apply -refresh-only: the refreshed state values."""
        self._cfg(config)
        self._run_json("apply", "-refresh-only", "-input=false", "-no-color", "-auto-approve")
        return self.values()

    def destroy(self, config=None):
        self._cfg(config)
        self._run_json("destroy", "-input=false", "-no-color", "-auto-approve")
        return self.values()

    def import_resource(self, address, import_id, config=None):
        """terraform import ADDRESS ID (the resource must be in the configuration)."""
        self._cfg(config)
        proc = self.run("import", "-input=false", "-no-color", address, import_id, check=False)
        if proc.returncode != 0:
            raise self._error(proc)
        return self.values()

    def state_rm(self, *addresses):
        self.run("state", "rm", "-no-color", *addresses)

    # ------------------------------------------------------------ state
    def show(self):
        """terraform show -json of the state (sensitive values included)."""
        if not os.path.exists(os.path.join(self.workdir, "terraform.tfstate")):
            return {}
        return json.loads(self.run("show", "-json", "-no-color").stdout)

    def values(self):
        """address -> attribute values of every resource and data source in state."""
        out = {}
        values = (self.show().get("values") or {}).get("root_module") or {}

        def walk(module):
            for r in module.get("resources") or []:
                out[r["address"]] = r.get("values")
            for child in module.get("child_modules") or []:
                walk(child)
        walk(values)
        return out

    @property
    def state(self):
        return self.values()

    def __getitem__(self, address):
        return self.values()[address]

    resource = __getitem__

    @property
    def outputs(self):
        values = self.show().get("values") or {}
        return {k: v.get("value") for k, v in (values.get("outputs") or {}).items()}


def _diagnostic(d):
    address = d.get("address") or ""
    return Diagnostic(d.get("severity", "error"), d.get("summary", ""), d.get("detail", ""), (), address)


def _parse_text_error(text):
    """Summary and detail of the first "Error: ..." of plain CLI output."""
    lines = [ln.lstrip("│╷╵ ").rstrip() for ln in text.splitlines()]
    for i, ln in enumerate(lines):
        if ln.startswith("Error: "):
            summary = ln[len("Error: "):]
            rest = []
            for nxt in lines[i + 1:]:
                if nxt.startswith("Error: "):
                    break
                rest.append(nxt)
            detail = "\n".join(rest).strip()
            # Drop the "with ADDRESS," / "on main.tf.json line N" context lines.
            body = [ln for ln in detail.split("\n") if not ln.startswith(("with ", "on ")) and ln != "in resource"]
            return summary, "\n".join(body).strip()
    return "terraform failed", text.strip()
