"""A mini Terraform: validate, plan, apply, refresh, import and destroy a
configuration against the real provider binary, with the checks Terraform
core makes on every answer.

Every command starts fresh provider processes the way Terraform does (plan =
a validate walk and a plan walk; apply = those and an apply walk), and ends
each with GRPCController/Shutdown, checking that the process exits within
2 seconds and removes its socket.

Simplifications: one provider configuration (no aliases), no count/for_each,
an apply stops at the first resource that fails (after saving what Terraform
would save for it).
"""

import contextlib
import copy
import json
import os
from dataclasses import dataclass, field

from . import config as cfgmod
from .errors import BUG_SENTENCE, Diagnostic, TerraformError
from .launcher import ProviderProcess
from .objchange import (assert_object_compatible, assert_plan_valid, planned_data_object, proposed_new)
from .rpc import ProviderClient
from .schema import sensitive_paths
from .values import (UNKNOWN, ValueError_, contains_unknown, equal, format_path, get_path, is_unknown, render,
                     to_json_compatible, unknown_paths)

DEFAULT_ADDRESS = "registry.terraform.io/korvex/korvex"


@dataclass
class ResourceState:
    address: str
    mode: str                     # "managed" or "data"
    type: str
    name: str
    value: dict
    private: bytes = b""
    schema_version: int = 0
    tainted: bool = False


@dataclass
class Change:
    address: str
    mode: str
    type: str
    name: str
    action: str                   # create, update, replace, delete, noop, read
    prior: object = None
    planned: object = None
    config: object = None
    planned_private: bytes = b""
    prior_private: bytes = b""
    requires_replace: list = field(default_factory=list)
    reason: str = ""              # "tainted", "requires replacement", "orphan", "destroy", "import"
    create_before_destroy: bool = False
    import_id: str = None


@dataclass
class Plan:
    changes: dict                 # address -> Change, in walk order
    prior_state: dict             # address -> ResourceState after refresh (and import)
    destroy: bool = False
    warnings: list = field(default_factory=list)

    def is_empty(self):
        """No managed resource changes and no data source left to read at apply."""
        return all(c.action == "noop" for c in self.changes.values())

    def actions(self):
        return {a: c.action for a, c in self.changes.items()}

    def __getitem__(self, address):
        return self.changes[address]


class Session:
    """One provider process for one walk: started, schema known, maybe configured."""

    def __init__(self, tf, walk):
        self.tf = tf
        self.walk = walk
        self.process = ProviderProcess(tf.binary, tf.env, protocol_versions=tf.next_protocol_versions(),
                                       cwd=tf.workdir, rpc_timeout=tf.rpc_timeout)
        self.process.start()
        self.client = ProviderClient(self.process, tf.provider_address)
        try:
            self.schemas = tf._schemas_for(self)
        except BaseException:
            self.close(check=False)
            raise

    def close(self, check=True):
        p = self.process
        try:
            if p.running():
                p.shutdown(check=check and self.tf.check_shutdown)
        finally:
            p.kill()
            self.tf.log_lines += p.stderr_lines
            self.tf.rpc_calls.append((self.walk, list(self.client.calls)))
        if check and self.tf.check_secrets:
            self.check_logs_for_secrets()

    def check_logs_for_secrets(self):
        """Secrets (the API token, sensitive attribute values) must never reach a log line."""
        secrets = set(self.client.secrets)
        for name in ("KORVEX_API_TOKEN",):
            v = self.tf.env.get(name, os.environ.get(name)) if name in self.tf.env or name in os.environ else None
            if v and len(v) >= 8:
                secrets.add(v)
        for line in self.process.stderr_lines + self.process.extra_stdout:
            for sec in secrets:
                if sec in line:
                    raise TerraformError(
                        "Secret in provider log",
                        f"A sensitive value ({len(sec)} characters) appears in a line the provider wrote during "
                        f"the {self.walk} walk: " + line.replace(sec, "<SECRET>")[:2000])


class Terraform:
    """Plays Terraform against the provider binary. See README.md for the API."""

    def __init__(self, config=None, *, binary=None, env=None, provider_address=DEFAULT_ADDRESS,
                 terraform_version="1.15.1", variables=None, workdir=None, check_shutdown=True,
                 validate_walk=True, rpc_timeout=600.0, cached_schema=True, check_secrets=True):
        self.binary = binary
        self.env = dict(env or {})
        self.provider_address = provider_address
        self.terraform_version = terraform_version
        self.variables = dict(variables or {})
        self.workdir = workdir
        self.check_shutdown = check_shutdown
        self.validate_walk = validate_walk
        self.rpc_timeout = rpc_timeout
        self.cached_schema = cached_schema
        self.check_secrets = check_secrets
        self.config = cfgmod.parse(config) if config is not None else cfgmod.Config()
        self.state = {}               # address -> ResourceState
        self.outputs = {}
        self.schemas = None
        self.warnings = []            # warnings of the last command
        self.log_lines = []           # stderr lines of every provider process
        self.rpc_calls = []           # (walk, [rpc names]) per process
        self.last_plan = None
        self._pv_turn = 0

    # ------------------------------------------------------------ plumbing
    @property
    def provider_ref(self):
        return f'provider["{self.provider_address}"]'

    def next_protocol_versions(self):
        """Terraform builds the list from a map, so its order varies: alternate."""
        self._pv_turn += 1
        return "5,6" if self._pv_turn % 2 else "6,5"

    def _schemas_for(self, session):
        c = session.client
        if self.schemas is None or not (self.cached_schema and self.schemas.capabilities.get("get_provider_schema_optional")):
            self.schemas = c.get_provider_schema()
            c.get_resource_identity_schemas()
        return self.schemas

    @contextlib.contextmanager
    def session(self, walk="manual"):
        """A started provider process with the schema loaded (for direct RPC tests)."""
        s = Session(self, walk)
        ok = False
        try:
            yield s
            ok = True
        finally:
            s.close(check=ok)

    def set_config(self, config):
        self.config = cfgmod.parse(config)
        return self

    def load_dir(self, path):
        self.config = cfgmod.load_dir(path)
        self.workdir = self.workdir or path
        return self

    def _cfg(self, config):
        if config is not None:
            self.config = cfgmod.parse(config)
        return self.config

    def _schema(self, mode, type_name, address):
        group = self.schemas.resources if mode == "managed" else self.schemas.data_sources
        s = group.get(type_name)
        if s is None:
            kind = "resource" if mode == "managed" else "data source"
            raise TerraformError(f"Invalid {kind} type",
                                 f'The provider {self.provider_address} does not support {kind} type "{type_name}".',
                                 address=address)
        return s

    def _problems(self, heading, address, problems, detail_fmt):
        diags = [Diagnostic("error", heading, detail_fmt(format_path(p), msg), p, address) for p, msg in problems]
        raise TerraformError(heading, diags[0].detail, diags, address)

    # ------------------------------------------------------------ evaluation
    def _scope(self, cfg, values, unknown_vars=False):
        locals_cache = {}

        def lookup(steps):
            head = steps[0]
            where = ".".join(map(str, steps))
            if head == "var":
                name = steps[1]
                if unknown_vars:
                    return UNKNOWN
                if name in self.variables:
                    v = self.variables[name]
                elif name in cfg.variables and "default" in (cfg.variables[name] or {}):
                    v = cfg.variables[name]["default"]
                elif name in cfg.variables:
                    raise cfgmod.ConfigError("No value for required variable",
                                             f'The root module input variable "{name}" is not set.')
                else:
                    raise cfgmod.ConfigError("Reference to undeclared input variable",
                                             f'An input variable with the name "{name}" has not been declared.')
                return cfgmod.traverse(v, steps[2:], where)
            if head == "local":
                name = steps[1]
                if name not in cfg.locals:
                    raise cfgmod.ConfigError("Reference to undeclared local value",
                                             f'A local value with the name "{name}" has not been declared.')
                if name not in locals_cache:
                    locals_cache[name] = cfgmod.evaluate(cfg.locals[name], lookup)
                return cfgmod.traverse(locals_cache[name], steps[2:], where)
            addr = cfgmod.ref_address(steps)
            if addr is None:
                raise cfgmod.ConfigError("Unsupported reference", f"{where} is not supported by the harness")
            if addr not in cfg.resources:
                raise cfgmod.ConfigError("Reference to undeclared resource",
                                         f'A managed resource "{addr}" has not been declared in the root module.')
            rest = steps[3:] if steps[0] == "data" else steps[2:]
            return cfgmod.traverse(values.get(addr, UNKNOWN), rest, where)

        return lookup

    def _dependencies(self, cfg):
        deps = {}
        for addr, rc in cfg.resources.items():
            ds = set()
            for steps in cfgmod.references(rc.body):
                ds |= self._ref_targets(cfg, steps, set())
            for d in rc.depends_on:
                ds.add(d.replace("${", "").replace("}", ""))
            ds.discard(addr)
            deps[addr] = ds
        return deps

    def _ref_targets(self, cfg, steps, seen):
        if steps[0] == "local":
            name = steps[1]
            if name in seen or name not in cfg.locals:
                return set()
            out = set()
            for s in cfgmod.references(cfg.locals[name]):
                out |= self._ref_targets(cfg, s, seen | {name})
            return out
        a = cfgmod.ref_address(steps)
        return {a} if a else set()

    def _order(self, cfg):
        deps = self._dependencies(cfg)
        order, state = [], {}

        def visit(a, chain):
            if state.get(a) == "done":
                return
            if state.get(a) == "busy":
                raise TerraformError("Cycle", "Cycle: " + ", ".join(chain + [a]))
            state[a] = "busy"
            for d in sorted(deps.get(a, ())):
                if d in cfg.resources:
                    visit(d, chain + [a])
            state[a] = "done"
            order.append(a)

        for a in cfg.resources:
            visit(a, [])
        return order, deps

    def _eval_resource(self, rc, schema, lookup):
        body = cfgmod.evaluate({k: v for k, v in rc.body.items() if k not in cfgmod.RESOURCE_META}, lookup)
        return cfgmod.config_value(schema.block, body, rc.address)

    def _provider_config(self, cfg, lookup):
        body = cfgmod.evaluate(cfg.provider, lookup)
        return cfgmod.config_value(self.schemas.provider.block, body, "provider.korvex", meta=("alias", "version"))

    # ------------------------------------------------------------ walks
    def validate(self, config=None):
        """terraform validate: ValidateProviderConfig (when the provider block
        is not empty) and Validate*Config for each block, variables unknown."""
        cfg = self._cfg(config)
        warnings = []
        with self.session("validate") as s:
            lookup = self._scope(cfg, {}, unknown_vars=True)
            if cfg.provider:
                pv = self._provider_config(cfg, lookup)
                warnings += _raise_errors(s.client.validate_provider_config(self.schemas.provider, pv))
            for addr, rc in cfg.resources.items():
                schema = self._schema(rc.mode, rc.type, addr)
                cv = self._eval_resource(rc, schema, lookup)
                if rc.mode == "managed":
                    d = s.client.validate_resource_config(rc.type, schema, cv, addr)
                else:
                    d = s.client.validate_data_resource_config(rc.type, schema, cv, addr)
                warnings += _raise_errors(d)
        self.warnings = warnings
        return warnings

    def _configure(self, s, cfg, lookup, require_known=False):
        pv = self._provider_config(cfg, lookup)
        if require_known and contains_unknown(pv):
            raise TerraformError("Invalid provider configuration",
                                 f"The configuration for {self.provider_ref} depends on values that cannot be "
                                 "determined until apply.")
        w = _raise_errors(s.client.validate_provider_config(self.schemas.provider, pv))
        w += _raise_errors(s.client.configure_provider(self.schemas.provider, pv, self.terraform_version))
        return w

    def _upgrade(self, s, rs):
        schema = self._schema(rs.mode, rs.type, rs.address)
        if rs.schema_version > schema.version:
            raise TerraformError("Resource instance managed by newer provider version",
                                 f"The current state of {rs.address} was created by a newer provider version than "
                                 "is currently selected. Upgrade the korvex provider to work with this state.",
                                 address=rs.address)
        value, diags = s.client.upgrade_resource_state(rs.type, schema, rs.schema_version, rs.value, rs.address)
        w = _raise_errors(diags)
        self._check_known(value, schema, rs.address, "Invalid resource state upgrade",
                          lambda p: f"The {rs.address} state upgrade returned unknown values at {p}.")
        if value is None:
            raise TerraformError("Invalid resource state upgrade",
                                 f"The provider returned a null object upgrading the state of {rs.address}.",
                                 address=rs.address)
        rs.value = value
        rs.schema_version = schema.version
        return w

    def _refresh_one(self, s, rs):
        """ReadResource; returns warnings; removes the resource from state when gone."""
        schema = self._schema(rs.mode, rs.type, rs.address)
        value, private, diags = s.client.read_resource(rs.type, schema, rs.value, rs.private, rs.address)
        w = _raise_errors(diags)
        if value is None:
            self.state.pop(rs.address, None)
            return w
        self._check_known(value, schema, rs.address, "Provider produced invalid object",
                          lambda p: f'Provider "{self.provider_address}" planned an invalid value for '
                                    f"{rs.address} during refresh: The returned state contains unknown values.")
        self._check_write_only_null(schema, value, rs.address)
        rs.value = value
        rs.private = private
        return w

    def _check_known(self, value, schema, address, heading, detail):
        paths = unknown_paths(value, schema.value_type()) if value is not None else []
        if paths:
            raise TerraformError(heading, detail(format_path(paths[0])), address=address)

    def _check_write_only_null(self, schema, value, address):
        def walk(attributes, obj, prefix):
            if not isinstance(obj, dict):
                return
            for name, a in attributes.items():
                v = obj.get(name)
                if a.write_only and v is not None:
                    raise TerraformError("Provider produced invalid object",
                                         f'Provider "{self.provider_address}" returned a value for the write-only '
                                         f'attribute "{address}.{prefix}{name}". Write-only attributes cannot be '
                                         "read back from the provider. " + BUG_SENTENCE, address=address)
                if a.nested is not None and v is not None:
                    elems = v.values() if isinstance(v, dict) and a.nested.nesting == "map" else (
                        v if isinstance(v, list) else [v])
                    for e in elems:
                        walk(a.nested.attributes, e, f"{prefix}{name}.")
        walk(schema.block.attributes, value, "")

    def refresh(self, config=None):
        """terraform refresh: UpgradeResourceState and ReadResource for every
        managed resource in state; data sources re-read."""
        cfg = self._cfg(config)
        warnings = []
        with self.session("refresh") as s:
            values = {a: rs.value for a, rs in self.state.items()}
            warnings += self._configure(s, cfg, self._scope(cfg, values))
            for addr, rs in list(self.state.items()):
                if rs.mode != "managed":
                    continue
                warnings += self._upgrade(s, rs)
                warnings += self._refresh_one(s, rs)
            order, _ = self._order(cfg)
            values = {a: rs.value for a, rs in self.state.items()}
            lookup = self._scope(cfg, values)
            for addr in order:
                rc = cfg.resources[addr]
                if rc.mode == "data":
                    schema = self._schema("data", rc.type, addr)
                    cv = self._eval_resource(rc, schema, lookup)
                    if not contains_unknown(cv):
                        warnings += self._read_data(s, rc, schema, cv)
                        values[addr] = self.state[addr].value
        self.warnings = warnings
        return warnings

    def _read_data(self, s, rc, schema, cv):
        addr = rc.address
        w = _raise_errors(s.client.validate_data_resource_config(rc.type, schema, cv, addr))
        value, diags = s.client.read_data_source(rc.type, schema, cv, addr)
        w += _raise_errors(diags)
        if value is None:
            raise TerraformError("Provider produced null object",
                                 f'Provider "{self.provider_address}" produced a null value for {addr}.\n\n'
                                 + BUG_SENTENCE, address=addr)
        if contains_unknown(value):
            raise TerraformError("Provider produced invalid object",
                                 f'Provider "{self.provider_address}" produced a value for {addr} that is not '
                                 "wholly known.\n\n" + BUG_SENTENCE, address=addr)
        self.state[addr] = ResourceState(addr, "data", rc.type, rc.name, value,
                                         schema_version=schema.version)
        return w

    def _import_into(self, s, address, import_id, type_name, name):
        """ImportResourceState + ReadResource; returns (ResourceState, warnings)."""
        schema = self._schema("managed", type_name, address)
        imported, diags = s.client.import_resource_state(type_name, self.schemas.resources, import_id, address)
        w = _raise_errors(diags)
        if not imported:
            raise TerraformError("Import returned no resources",
                                 f"While attempting to import with ID {import_id}, the provider returned no "
                                 "instance states.", address=address)
        if len(imported) > 1:
            raise TerraformError("Multiple import states not supported",
                                 f"While attempting to import with ID {import_id}, the provider returned "
                                 f"{len(imported)} instance states.", address=address)
        tname, state, private = imported[0]
        if tname != type_name:
            raise TerraformError("Invalid import", f"import of {address} returned type {tname}", address=address)
        if state is None:
            raise TerraformError("Import returned null resource",
                                 f"While attempting to import with ID {import_id}, the provider returned an "
                                 "instance with no state.", address=address)
        rs = ResourceState(address, "managed", type_name, name, state, private, schema.version)
        value, private2, diags = s.client.read_resource(type_name, schema, state, private, address)
        w += _raise_errors(diags)
        if value is None:
            raise TerraformError("Cannot import non-existent remote object",
                                 f'While attempting to import an existing object to "{address}", the provider '
                                 "detected that no object exists with the given id. Only pre-existing objects can "
                                 "be imported; check that the id is correct and that it is associated with the "
                                 "provider's configured region or endpoint, or use \"terraform apply\" to create "
                                 "a new remote object for this resource.", address=address)
        self._check_known(value, schema, address, "Provider produced invalid object",
                          lambda p: f'Provider "{self.provider_address}" planned an invalid value for {address} '
                                    "during refresh: The returned state contains unknown values.")
        rs.value, rs.private = value, private2
        return rs, w

    def import_resource(self, address, import_id, config=None):
        """terraform import ADDRESS ID: ImportResourceState then ReadResource;
        the result goes into state. Follow with plan() to see the difference."""
        cfg = self._cfg(config)
        if address not in cfg.resources or cfg.resources[address].mode != "managed":
            raise TerraformError("Configuration for import target does not exist",
                                 f"The configuration does not contain a resource {address}.")
        if address in self.state:
            raise TerraformError("Resource already managed by Terraform",
                                 f'Terraform is already managing a remote object for {address}.')
        rc = cfg.resources[address]
        with self.session("import") as s:
            values = {a: rs.value for a, rs in self.state.items()}
            w = self._configure(s, cfg, self._scope(cfg, values), require_known=True)
            rs, w2 = self._import_into(s, address, import_id, rc.type, rc.name)
        self.state[address] = rs
        self.warnings = w + w2
        return rs.value

    # ------------------------------------------------------------ plan
    def plan(self, config=None, *, refresh=True, destroy=False):
        """terraform plan (or plan -destroy). Returns a Plan; the state keeps
        the refreshed values only once the plan is applied, as in Terraform."""
        cfg = self._cfg(config)
        warnings = []
        if self.validate_walk and not destroy:
            warnings += self.validate(cfg)
        saved_state = copy.deepcopy(self.state)
        try:
            with self.session("plan") as s:
                plan = self._plan_walk(s, cfg, refresh, destroy)
        finally:
            refreshed = self.state
            self.state = saved_state
        plan.prior_state = refreshed
        plan.warnings = warnings + plan.warnings
        self.warnings = plan.warnings
        self.last_plan = plan
        return plan

    def _plan_walk(self, s, cfg, refresh, destroy):
        warnings = []
        order, deps = self._order(cfg)
        values = {a: rs.value for a, rs in self.state.items()}
        lookup = self._scope(cfg, values)
        warnings += self._configure(s, cfg, lookup)
        changes = {}
        caps = self.schemas.capabilities

        # Refresh everything in state first (Terraform does it per resource in
        # graph order; the observable calls per resource are the same).
        for addr, rs in list(self.state.items()):
            if rs.mode != "managed":
                continue
            warnings += self._upgrade(s, rs)
            if refresh:
                warnings += self._refresh_one(s, rs)
            if addr in self.state:
                values[addr] = self.state[addr].value
            else:
                values.pop(addr, None)

        if destroy:
            for addr in reversed(self._state_order(cfg, order)):
                rs = self.state.get(addr)
                if rs is None or rs.mode != "managed":
                    continue
                changes[addr] = self._plan_delete(s, rs, caps, "destroy")
            return Plan(changes, {}, True, warnings)

        for addr in order:
            rc = cfg.resources[addr]
            schema = self._schema(rc.mode, rc.type, addr)
            if rc.mode == "data":
                cv = self._eval_resource(rc, schema, lookup)
                pending = any(changes.get(d) is not None and changes[d].action != "noop" for d in deps[addr])
                if not contains_unknown(cv) and not pending:
                    warnings += self._read_data(s, rc, schema, cv)
                    values[addr] = self.state[addr].value
                    changes[addr] = Change(addr, "data", rc.type, rc.name, "noop",
                                           planned=self.state[addr].value, config=cv)
                else:
                    warnings += _raise_errors(s.client.validate_data_resource_config(rc.type, schema, cv, addr))
                    planned = planned_data_object(schema.block, cv)
                    values[addr] = planned
                    changes[addr] = Change(addr, "data", rc.type, rc.name, "read", planned=planned, config=cv)
                continue

            import_id = None
            if addr not in self.state and addr in cfg.imports:
                import_id = cfg.imports[addr]
                rs, w = self._import_into(s, addr, import_id, rc.type, rc.name)
                warnings += w
                self.state[addr] = rs
            rs = self.state.get(addr)
            cv = self._eval_resource(rc, schema, lookup)
            warnings += _raise_errors(s.client.validate_resource_config(rc.type, schema, cv, addr))
            ch, w = self._plan_managed(s, rc, schema, rs, cv)
            warnings += w
            ch.import_id = import_id
            if import_id is not None and ch.reason == "":
                ch.reason = "import"
            changes[addr] = ch
            values[addr] = ch.planned

        # Orphans: in state, gone from configuration.
        for addr, rs in list(self.state.items()):
            if addr in cfg.resources:
                continue
            if rs.mode == "managed":
                changes[addr] = self._plan_delete(s, rs, caps, "orphan")
            else:
                self.state.pop(addr)
        return Plan(changes, {}, False, warnings)

    def _state_order(self, cfg, order):
        """State addresses in dependency order (configured ones by the graph)."""
        known = [a for a in order if a in self.state]
        return known + [a for a in self.state if a not in known]

    def _plan_delete(self, s, rs, caps, reason):
        schema = self._schema("managed", rs.type, rs.address)
        ch = Change(rs.address, "managed", rs.type, rs.name, "delete", prior=rs.value, planned=None,
                    prior_private=rs.private, planned_private=rs.private, reason=reason)
        if rs.address in self.config.resources:
            lc = self.config.resources[rs.address].lifecycle
            if lc.get("prevent_destroy"):
                raise TerraformError("Instance cannot be destroyed",
                                     f"Resource {rs.address} has lifecycle.prevent_destroy set, but the plan calls "
                                     "for this resource to be destroyed.", address=rs.address)
        if caps.get("plan_destroy"):
            planned, _, ppriv, diags = s.client.plan_resource_change(
                rs.type, schema, rs.value, None, None, rs.private, rs.address)
            _raise_errors(diags)
            if planned is not None:
                raise TerraformError("Provider produced invalid plan",
                                     f'Provider "{self.provider_address}" planned a non-null destroy value for '
                                     f"{rs.address}.\n\n{BUG_SENTENCE}", address=rs.address)
            ch.planned_private = ppriv
        return ch

    def _apply_ignore_changes(self, rc, schema, prior, cv):
        ic = rc.lifecycle.get("ignore_changes")
        if prior is None or not ic:
            return cv
        cv = dict(cv)
        names = list(schema.block.attributes) + list(schema.block.block_types) if ic in ("all", ["all"]) else [
            n.replace("${", "").replace("}", "") for n in ic]
        for n in names:
            if n in cv:
                cv[n] = prior.get(n)
        return cv

    def _plan_managed(self, s, rc, schema, rs, cv):
        addr = rc.address
        prior = rs.value if rs else None
        prior_private = rs.private if rs else b""
        cv = self._apply_ignore_changes(rc, schema, prior, cv)
        planned, rr, ppriv, w = self._plan_call(s, rc, schema, prior, cv, prior_private)
        ch = Change(addr, "managed", rc.type, rc.name, "noop", prior=prior, planned=planned, config=cv,
                    prior_private=prior_private, planned_private=ppriv, requires_replace=rr,
                    create_before_destroy=bool(rc.lifecycle.get("create_before_destroy")))
        if prior is None:
            ch.action = "create"
            return ch, w
        replace = rs.tainted or self._replace_needed(schema, prior, planned, rr, addr)
        if replace:
            ch.action = "replace"
            ch.reason = "tainted" if rs.tainted else "requires replacement"
            planned2, _, ppriv2, w2 = self._plan_call(s, rc, schema, None, cv, ppriv)
            w += w2
            ch.planned, ch.planned_private = planned2, ppriv2
        elif equal(planned, prior, schema.value_type()):
            ch.action = "noop"
        else:
            ch.action = "update"
        return ch, w

    def _plan_call(self, s, rc, schema, prior, cv, prior_private):
        addr = rc.address
        proposed = proposed_new(schema.block, prior, cv)
        planned, rr, ppriv, diags = s.client.plan_resource_change(rc.type, schema, prior, proposed, cv,
                                                                   prior_private, addr)
        w = _raise_errors(diags)
        problems = assert_plan_valid(schema.block, prior, cv, planned)
        if problems:
            self._problems("Provider produced invalid plan", addr, problems,
                           lambda p, m: f'Provider "{self.provider_address}" planned an invalid value for '
                                        f"{addr}{p}: {m}.\n\n{BUG_SENTENCE}")
        return planned, rr, ppriv, w

    def _replace_needed(self, schema, prior, planned, rr, addr):
        t = schema.value_type()
        need = False
        for path in rr:
            try:
                pv, pt = get_path(prior, t, path)
                ok_prior = True
            except KeyError:
                ok_prior = False
            try:
                nv, nt = get_path(planned, t, path)
                ok_planned = True
            except KeyError:
                ok_planned = False
            if not ok_prior and not ok_planned:
                raise TerraformError("Provider produced invalid plan",
                                     f'Provider "{self.provider_address}" has indicated "requires replacement" on '
                                     f"{addr} for a non-existent attribute path {format_path(path)}.\n\n"
                                     + BUG_SENTENCE, address=addr)
            if not ok_prior or not ok_planned:
                need = True
                continue
            if is_unknown(pv) or is_unknown(nv) or not equal(pv, nv, pt):
                need = True
        return need

    # ------------------------------------------------------------ apply
    def apply(self, config=None, plan=None, *, refresh=True):
        """terraform apply: a plan (unless one is given), then a new provider
        process applies it. Returns the state (address -> value)."""
        cfg = self._cfg(config)
        if plan is None:
            plan = self.plan(cfg, refresh=refresh)
        warnings = list(plan.warnings)
        self.state = copy.deepcopy(plan.prior_state)
        with self.session("apply") as s:
            warnings += self._apply_walk(s, cfg, plan)
        if not plan.destroy:
            self._eval_outputs(cfg)
        self.warnings = warnings
        return self.values()

    def destroy(self, config=None):
        """terraform destroy: a refreshing destroy plan, then its apply."""
        cfg = self._cfg(config)
        plan = self.plan(cfg, destroy=True)
        self.apply(cfg, plan)
        self.outputs = {}
        return plan

    def _apply_walk(self, s, cfg, plan):
        order, deps = self._order(cfg)
        values = {a: rs.value for a, rs in self.state.items()}
        for a, ch in plan.changes.items():
            if ch.action in ("create", "update", "replace", "read"):
                values[a] = ch.planned
        lookup = self._scope(cfg, values)
        warnings = self._configure(s, cfg, lookup)

        deletes = [c for c in plan.changes.values() if c.action == "delete"]
        early_replace_deletes = [c for c in plan.changes.values()
                                 if c.action == "replace" and not c.create_before_destroy]
        for ch in reversed(sorted(early_replace_deletes, key=lambda c: _pos(order, c.address))):
            warnings += self._apply_delete(s, ch)
        if plan.destroy:
            for ch in deletes:
                warnings += self._apply_delete(s, ch)
            return warnings

        for addr in order:
            ch = plan.changes.get(addr)
            if ch is None:
                continue
            rc = cfg.resources[addr]
            schema = self._schema(rc.mode, rc.type, addr)
            if ch.mode == "data":
                if ch.action == "read":
                    cv = self._eval_resource(rc, schema, lookup)
                    warnings += self._read_data(s, rc, schema, cv)
                values[addr] = self.state[addr].value
                continue
            if ch.action == "noop":
                continue
            warnings += self._apply_change(s, rc, schema, ch, lookup)
            values[addr] = self.state[addr].value
        for ch in plan.changes.values():
            if ch.action == "replace" and ch.create_before_destroy:
                warnings += self._apply_delete(s, ch, deposed=True)
        for ch in reversed(sorted(deletes, key=lambda c: _pos(order, c.address))):
            warnings += self._apply_delete(s, ch)
        return warnings

    def _apply_delete(self, s, ch, deposed=False):
        schema = self._schema("managed", ch.type, ch.address)
        prior = ch.prior
        new, private, diags, _ = s.client.apply_resource_change(ch.type, schema, prior, None, None,
                                                                ch.planned_private if ch.action == "delete"
                                                                else ch.prior_private, ch.address)
        w = _raise_errors(diags)
        if new is not None:
            raise TerraformError("Provider returned invalid result object after apply",
                                 f"After applying a Delete plan, the provider returned a non-null object for "
                                 f"{ch.address}. Destroying should always produce a null value, so this is always "
                                 "a bug in the provider and should be reported in the provider's own repository. "
                                 "Terraform will still remove the object from the state", address=ch.address)
        if ch.action == "delete" or not deposed:
            rs = self.state.get(ch.address)
            if rs is not None and (ch.action == "delete" or equal(rs.value, prior, schema.value_type())):
                self.state.pop(ch.address, None)
        return w

    def _apply_change(self, s, rc, schema, ch, lookup):
        addr = rc.address
        t = schema.value_type()
        cv = self._eval_resource(rc, schema, lookup)
        prior = None if ch.action == "replace" else ch.prior
        rs = self.state.get(addr) if ch.action != "replace" else None
        w = []
        prior_private = b""
        if rs is not None:
            w += self._upgrade(s, rs)
            prior, prior_private = rs.value, rs.private
        cv = self._apply_ignore_changes(rc, schema, prior, cv)
        w += _raise_errors(s.client.validate_resource_config(rc.type, schema, cv, addr))

        # Re-plan with the values known now; it must agree with the saved plan.
        planned, rr, ppriv, w2 = self._plan_call(s, rc, schema, prior, cv, prior_private)
        w += w2
        problems = assert_object_compatible(schema.block, ch.planned, planned)
        if problems:
            self._problems("Provider produced inconsistent final plan", addr, problems,
                           lambda p, m: f"When expanding the plan for {addr} to include new values learned so far "
                                        f'during apply, provider "{self.provider_address}" produced an invalid new '
                                        f"value for {p}: {m}.\n\n{BUG_SENTENCE}")
        if ch.action == "update" and self._replace_needed(schema, prior, planned, rr, addr):
            raise TerraformError("Provider produced inconsistent final plan",
                                 f"When expanding the plan for {addr} to include new values learned so far during "
                                 f'apply, provider "{self.provider_address}" changed the planned action from Update '
                                 f"to DeleteThenCreate.\n\n{BUG_SENTENCE}", address=addr)

        new, private, diags, missing = s.client.apply_resource_change(rc.type, schema, prior, planned, cv,
                                                                       ppriv, addr)
        has_errors = any(d.is_error for d in diags)
        action_name = {"create": "Create", "update": "Update", "replace": "Create"}[ch.action]
        if missing and not has_errors:
            raise TerraformError("Provider produced invalid object",
                                 f'Provider "{self.provider_address}" produced an invalid nil value after apply '
                                 f"for {addr}.\n\n{BUG_SENTENCE}", address=addr)
        if has_errors:
            if new is not None:
                tainted = prior is None
                self.state[addr] = ResourceState(addr, "managed", rc.type, rc.name, _nulled_unknowns(new, t),
                                                 private, schema.version, tainted=tainted)
            _raise_errors(diags)
        w += [d for d in diags if not d.is_error]
        if new is None:
            raise TerraformError("Provider returned invalid result object after apply",
                                 f"After applying a {action_name} plan, the provider returned a null object for "
                                 f"{addr}. Only destroying should always produce a null value, so this is always a "
                                 "bug in the provider and should be reported in the provider's own repository.",
                                 address=addr)
        self._check_write_only_null(schema, new, addr)
        unknown = unknown_paths(new, t)
        problems = assert_object_compatible(schema.block, planned, new)
        self.state[addr] = ResourceState(addr, "managed", rc.type, rc.name, _nulled_unknowns(new, t), private,
                                         schema.version)
        if unknown:
            raise TerraformError("Provider returned invalid result object after apply",
                                 f"After the apply operation, the provider still indicated an unknown value for "
                                 f"{addr}{format_path(unknown[0])}. All values must be known after apply, so this "
                                 "is always a bug in the provider and should be reported in the provider's own "
                                 "repository. Terraform will still save the other known object values in the state.",
                                 address=addr)
        if problems:
            pref = json.dumps(self.provider_ref)
            self._problems("Provider produced inconsistent result after apply", addr, problems,
                           lambda p, m: f"When applying changes to {addr}, provider {pref} produced an unexpected "
                                        f"new value: {p.lstrip('.') or 'Root object'}: {m}.\n\n{BUG_SENTENCE}"
                           if p else f"When applying changes to {addr}, provider {pref} produced an unexpected "
                                     f"new value: {m}.\n\n{BUG_SENTENCE}")
        return w

    def _eval_outputs(self, cfg):
        values = {a: rs.value for a, rs in self.state.items()}
        lookup = self._scope(cfg, values)
        self.outputs = {n: cfgmod.evaluate(o.get("value"), lookup) for n, o in cfg.outputs.items()}

    # ------------------------------------------------------------ results
    def plan_is_empty(self, config=None, **kw):
        """Plans again and tells whether the plan has no changes at all."""
        return self.plan(config, **kw).is_empty()

    def values(self):
        return {a: rs.value for a, rs in self.state.items()}

    def resource(self, address):
        """The state value of a resource ("korvex_project.x" or "data.TYPE.NAME")."""
        return self.state[address].value

    __getitem__ = resource

    def state_json(self, mask_sensitive=True):
        """The state as JSON-compatible data, sensitive values masked."""
        out = {"resources": []}
        for a, rs in self.state.items():
            v = copy.deepcopy(rs.value)
            if mask_sensitive and self.schemas is not None:
                schema = self._schema(rs.mode, rs.type, a)
                for p in sensitive_paths(schema.block, v):
                    _set_path(v, p, "(sensitive value)")
            out["resources"].append({"address": a, "mode": rs.mode, "type": rs.type, "name": rs.name,
                                     "schema_version": rs.schema_version, "tainted": rs.tainted,
                                     "private": rs.private.decode("latin-1") if rs.private else "",
                                     "values": to_json_compatible(v)})
        out["outputs"] = {k: to_json_compatible(v) if not contains_unknown(v) else "(known after apply)"
                          for k, v in self.outputs.items()}
        return out

    def save_state(self, path):
        data = {"resources": [
            {"address": rs.address, "mode": rs.mode, "type": rs.type, "name": rs.name,
             "schema_version": rs.schema_version, "tainted": rs.tainted,
             "private": rs.private.hex(), "values": to_json_compatible(rs.value)}
            for rs in self.state.values()]}
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(data, f, indent=2)
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)

    def load_state(self, path):
        with open(path) as f:
            data = json.load(f)
        self.state = {r["address"]: ResourceState(r["address"], r["mode"], r["type"], r["name"], r["values"],
                                                  bytes.fromhex(r.get("private", "")), r.get("schema_version", 0),
                                                  r.get("tainted", False))
                      for r in data.get("resources", [])}
        return self

    def logs(self):
        """Every stderr line of every provider process so far, as one text."""
        return "\n".join(self.log_lines)

    def rpc_names(self, walk=None):
        return [n for w, names in self.rpc_calls if walk in (None, w) for n in names]


def _pos(order, address):
    return order.index(address) if address in order else len(order)


def _raise_errors(diags):
    if any(d.is_error for d in diags):
        raise TerraformError("", "", diags)
    return [d for d in diags if not d.is_error]


def _nulled_unknowns(v, t):
    if is_unknown(v):
        return None
    if isinstance(v, list):
        return [_nulled_unknowns(e, "dynamic") for e in v]
    if isinstance(v, dict):
        return {k: _nulled_unknowns(e, "dynamic") for k, e in v.items()}
    return v


def _set_path(v, path, new):
    cur = v
    for s in path[:-1]:
        cur = cur[s[1]] if isinstance(s, tuple) else cur[s]
    last = path[-1]
    cur[last[1] if isinstance(last, tuple) else last] = new


__all__ = ["Terraform", "Plan", "Change", "ResourceState", "Session", "render", "ValueError_"]
