"""Typed calls of the protocol-6 RPCs: Python values in, Python values out.

Each method encodes its values with the schema's types, makes the call, turns
a gRPC failure into the diagnostic Terraform shows, and decodes the answer,
checking what Terraform checks on the way (type conformance, deferrals,
legacy_type_system, diagnostic severities). Raises TerraformError.
"""

from dataclasses import dataclass, field

import grpc

from .errors import Diagnostic, TerraformError
from .schema import check_schema, schema_from_proto, sensitive_paths
from .values import ValueError_, attr, decode_msgpack, encode_json, encode_msgpack

_SEVERITY = {0: "invalid", 1: "error", 2: "warning"}

_GRPC_ERRORS = {
    grpc.StatusCode.UNAVAILABLE: ("Plugin did not respond",
                                  "The plugin encountered an error, and failed to respond to the {m} call. "
                                  "The plugin logs may contain more details."),
    grpc.StatusCode.CANCELLED: ("Request cancelled", "The {m} request was cancelled."),
    grpc.StatusCode.UNIMPLEMENTED: ("Unsupported plugin method", "The {m} method is not supported by this plugin."),
}


@dataclass
class ProviderSchemas:
    provider: object
    resources: dict
    data_sources: dict
    capabilities: dict
    provider_meta: object = None
    diagnostics: list = field(default_factory=list)
    ephemeral_resources: dict = field(default_factory=dict)


def path_from_proto(p):
    steps = []
    for s in p.steps:
        which = s.WhichOneof("selector")
        if which == "attribute_name":
            steps.append(attr(s.attribute_name))
        elif which == "element_key_string":
            steps.append(s.element_key_string)
        elif which == "element_key_int":
            steps.append(int(s.element_key_int))
    return tuple(steps)


class ProviderClient:
    def __init__(self, process, address="registry.terraform.io/korvex/korvex", timeout=None):
        self.process = process
        self.address = address
        self.pb = process.stubs.tfplugin6_pb2
        self.timeout = timeout or process.rpc_timeout
        self.calls = []          # RPC names in the order they were made
        self.secrets = set()     # sensitive string values seen going in or out

    # ------------------------------------------------------------ plumbing
    def call(self, name, request, timeout=None):
        self.calls.append(name)
        try:
            return getattr(self.process.provider, name)(request, timeout=timeout or self.timeout)
        except grpc.RpcError as exc:
            m = f"plugin6.(*GRPCProvider).{name}"
            code = exc.code()
            if code in _GRPC_ERRORS:
                summary, detail = _GRPC_ERRORS[code]
                detail = detail.format(m=m)
            else:
                summary = "Plugin error"
                detail = f"The plugin returned an unexpected error from {m}: rpc error: code = {code.name} desc = {exc.details()}"
            raise TerraformError(summary, detail) from exc

    def diagnostics(self, resp, address=""):
        out = []
        for d in resp.diagnostics:
            sev = _SEVERITY.get(d.severity, "invalid")
            out.append(Diagnostic(sev, d.summary, d.detail,
                                  path_from_proto(d.attribute) if d.HasField("attribute") else (), address))
        return out

    def note_secrets(self, schema, *values):
        """Remembers the sensitive strings (8+ characters) inside values of a schema."""
        for v in values:
            for path in sensitive_paths(schema.block, v) if isinstance(v, dict) else ():
                cur = v
                for step in path:
                    key = step[1] if isinstance(step, tuple) else step
                    try:
                        cur = cur[key]
                    except (KeyError, IndexError, TypeError):
                        cur = None
                        break
                if isinstance(cur, str) and len(cur) >= 8:
                    self.secrets.add(cur)

    def dv(self, value, t):
        return self.pb.DynamicValue(msgpack=encode_msgpack(value, t))

    def decode(self, dyn, t, what, address):
        """Decodes a DynamicValue answer (msgpack, else JSON, else null)."""
        try:
            if dyn is None:
                return None
            if dyn.msgpack:
                return decode_msgpack(dyn.msgpack, t)
            if dyn.json:
                import json as _json
                from .values import conform
                return conform(_json.loads(dyn.json), t)
            return None
        except (ValueError_, ValueError) as exc:
            raise TerraformError("Provider produced invalid object",
                                 f'Provider "{self.address}" produced an invalid value {what} for {address}: {exc}.',
                                 address=address)

    def _no_deferral(self, resp, address):
        if resp.HasField("deferred"):
            raise TerraformError("Provider deferred changes when Terraform did not allow deferrals",
                                 f'The provider signaled a deferred action for "{address}", but in this context '
                                 "deferrals are disabled. This is a bug in the provider, please file an issue "
                                 "with the provider developers.", address=address)

    def _caps(self):
        return self.pb.ClientCapabilities(deferral_allowed=False, write_only_attributes_allowed=True)

    # ------------------------------------------------------------ RPCs
    def get_provider_schema(self):
        resp = self.call("GetProviderSchema", self.pb.GetProviderSchema.Request())
        diags = self.diagnostics(resp)
        if any(d.is_error for d in diags):
            raise TerraformError("Failed to load plugin schemas", "", diags)
        if resp.ByteSize() > 64 * 1024 * 1024:
            raise TerraformError("Failed to load plugin schemas",
                                 f"grpc: received message larger than max ({resp.ByteSize()} vs. 67108864)")
        if not resp.HasField("provider"):
            raise TerraformError("Failed to load plugin schemas",
                                 "Error while loading schemas for plugin components: missing provider schema.")
        try:
            provider = schema_from_proto(resp.provider)
            resources = {k: schema_from_proto(v) for k, v in resp.resource_schemas.items()}
            data_sources = {k: schema_from_proto(v) for k, v in resp.data_source_schemas.items()}
            ephemerals = {k: schema_from_proto(v) for k, v in resp.ephemeral_resource_schemas.items()}
        except ValueError_ as exc:
            raise TerraformError("Failed to load plugin schemas", f"invalid type JSON in schema: {exc}")
        problems = [f"provider: {p}" for p in check_schema(provider.block)]
        for kind_, group in (("resource", resources), ("data source", data_sources),
                             ("ephemeral resource", ephemerals)):
            for name, s in group.items():
                if s.version < 0:
                    problems.append(f"{kind_} {name}: schema version must not be negative")
                problems += [f"{kind_} {name}: {p}" for p in check_schema(s.block)]
        if problems:
            raise TerraformError("Failed to load plugin schemas",
                                 f'provider {self.address} has invalid schema:\n' + "\n".join(problems))
        caps = {}
        if resp.HasField("server_capabilities"):
            sc = resp.server_capabilities
            caps = {f.name: getattr(sc, f.name) for f in sc.DESCRIPTOR.fields}
        meta = schema_from_proto(resp.provider_meta) if resp.HasField("provider_meta") else None
        return ProviderSchemas(provider, resources, data_sources, caps, meta, diags, ephemerals)

    def get_resource_identity_schemas(self):
        """Called by recent Terraform right after the schema; UNIMPLEMENTED means none."""
        try:
            resp = self.call("GetResourceIdentitySchemas", self.pb.GetResourceIdentitySchemas.Request())
        except TerraformError as exc:
            if exc.summary == "Unsupported plugin method":
                return {}
            raise
        return dict(resp.identity_schemas)

    def validate_provider_config(self, schema, config):
        self.note_secrets(schema, config)
        resp = self.call("ValidateProviderConfig", self.pb.ValidateProviderConfig.Request(
            config=self.dv(config, schema.value_type())))
        return self.diagnostics(resp, "provider")

    def configure_provider(self, schema, config, terraform_version):
        self.note_secrets(schema, config)
        resp = self.call("ConfigureProvider", self.pb.ConfigureProvider.Request(
            terraform_version=terraform_version, config=self.dv(config, schema.value_type()),
            client_capabilities=self._caps()))
        return self.diagnostics(resp, "provider")

    def validate_resource_config(self, type_name, schema, config, address=""):
        self.note_secrets(schema, config)
        resp = self.call("ValidateResourceConfig", self.pb.ValidateResourceConfig.Request(
            type_name=type_name, config=self.dv(config, schema.value_type()), client_capabilities=self._caps()))
        return self.diagnostics(resp, address)

    def validate_data_resource_config(self, type_name, schema, config, address=""):
        self.note_secrets(schema, config)
        resp = self.call("ValidateDataResourceConfig", self.pb.ValidateDataResourceConfig.Request(
            type_name=type_name, config=self.dv(config, schema.value_type())))
        return self.diagnostics(resp, address)

    def upgrade_resource_state(self, type_name, schema, version, state, address="", raw_json=None):
        t = schema.value_type()
        raw = raw_json if raw_json is not None else encode_json(state, t)
        resp = self.call("UpgradeResourceState", self.pb.UpgradeResourceState.Request(
            type_name=type_name, version=version, raw_state=self.pb.RawState(json=raw)))
        diags = self.diagnostics(resp, address)
        value = None
        if not any(d.is_error for d in diags):
            value = self.decode(resp.upgraded_state, t, "during state upgrade", address)
        self.note_secrets(schema, state, value)
        return value, diags

    def read_resource(self, type_name, schema, state, private=b"", address=""):
        t = schema.value_type()
        resp = self.call("ReadResource", self.pb.ReadResource.Request(
            type_name=type_name, current_state=self.dv(state, t), private=private,
            client_capabilities=self._caps()))
        diags = self.diagnostics(resp, address)
        self._no_deferral(resp, address)
        value = self.decode(resp.new_state, t, "during refresh", address)
        self.note_secrets(schema, state, value)
        return value, resp.private, diags

    def plan_resource_change(self, type_name, schema, prior, proposed, config, prior_private=b"", address=""):
        t = schema.value_type()
        resp = self.call("PlanResourceChange", self.pb.PlanResourceChange.Request(
            type_name=type_name, prior_state=self.dv(prior, t), proposed_new_state=self.dv(proposed, t),
            config=self.dv(config, t), prior_private=prior_private, client_capabilities=self._caps()))
        diags = self.diagnostics(resp, address)
        self._no_deferral(resp, address)
        if resp.legacy_type_system:
            raise TerraformError("Provider produced invalid plan",
                                 "legacy_type_system must stay false for this provider", address=address)
        planned = self.decode(resp.planned_state, t, "during planning", address)
        self.note_secrets(schema, prior, config, planned)
        replace = [path_from_proto(p) for p in resp.requires_replace]
        return planned, replace, resp.planned_private, diags

    def apply_resource_change(self, type_name, schema, prior, planned, config, planned_private=b"", address=""):
        t = schema.value_type()
        resp = self.call("ApplyResourceChange", self.pb.ApplyResourceChange.Request(
            type_name=type_name, prior_state=self.dv(prior, t), planned_state=self.dv(planned, t),
            config=self.dv(config, t), planned_private=planned_private))
        diags = self.diagnostics(resp, address)
        if resp.legacy_type_system:
            raise TerraformError("Provider produced inconsistent result after apply",
                                 "legacy_type_system must stay false for this provider", address=address)
        missing = not resp.HasField("new_state")
        value = self.decode(resp.new_state, t, "after apply", address)
        self.note_secrets(schema, prior, planned, config, value)
        return value, resp.private, diags, missing

    def import_resource_state(self, type_name, resource_schemas, import_id, address=""):
        resp = self.call("ImportResourceState", self.pb.ImportResourceState.Request(
            type_name=type_name, id=import_id, client_capabilities=self._caps()))
        diags = self.diagnostics(resp, address)
        self._no_deferral(resp, address)
        out = []
        if not any(d.is_error for d in diags):
            for r in resp.imported_resources:
                s = resource_schemas.get(r.type_name)
                if s is None:
                    if not r.type_name:
                        raise TerraformError("Invalid import",
                                             f"import of {address} didn't set type", address=address)
                    raise TerraformError("Invalid import", f"unknown resource type {r.type_name!r}", address=address)
                state = self.decode(r.state, s.value_type(), "during import", address)
                self.note_secrets(s, state)
                out.append((r.type_name, state, r.private))
        return out, diags

    def read_data_source(self, type_name, schema, config, address=""):
        t = schema.value_type()
        resp = self.call("ReadDataSource", self.pb.ReadDataSource.Request(
            type_name=type_name, config=self.dv(config, t), client_capabilities=self._caps()))
        diags = self.diagnostics(resp, address)
        self._no_deferral(resp, address)
        value = self.decode(resp.state, t, "while reading", address)
        self.note_secrets(schema, config, value)
        return value, diags

    def validate_resource_config_without_write_only(self, type_name, schema, config, address=""):
        """ValidateResourceConfig as Terraform before 1.11 sends it: no client capabilities."""
        self.note_secrets(schema, config)
        resp = self.call("ValidateResourceConfig", self.pb.ValidateResourceConfig.Request(
            type_name=type_name, config=self.dv(config, schema.value_type())))
        return self.diagnostics(resp, address)

    # ------------------------------------------------------------ ephemeral resources
    def validate_ephemeral_resource_config(self, type_name, schema, config, address=""):
        self.note_secrets(schema, config)
        resp = self.call("ValidateEphemeralResourceConfig", self.pb.ValidateEphemeralResourceConfig.Request(
            type_name=type_name, config=self.dv(config, schema.value_type())))
        return self.diagnostics(resp, address)

    def open_ephemeral_resource(self, type_name, schema, config, address=""):
        """(result, private bytes, renew_at or None, diagnostics)."""
        t = schema.value_type()
        resp = self.call("OpenEphemeralResource", self.pb.OpenEphemeralResource.Request(
            type_name=type_name, config=self.dv(config, t), client_capabilities=self._caps()))
        diags = self.diagnostics(resp, address)
        self._no_deferral(resp, address)
        result = self.decode(resp.result, t, "when opening", address) if resp.HasField("result") else None
        self.note_secrets(schema, config, result)
        renew_at = resp.renew_at.ToDatetime() if resp.HasField("renew_at") else None
        return result, resp.private, renew_at, diags

    def renew_ephemeral_resource(self, type_name, private, address=""):
        resp = self.call("RenewEphemeralResource", self.pb.RenewEphemeralResource.Request(
            type_name=type_name, private=private))
        return resp.private, self.diagnostics(resp, address)

    def close_ephemeral_resource(self, type_name, private, address=""):
        resp = self.call("CloseEphemeralResource", self.pb.CloseEphemeralResource.Request(
            type_name=type_name, private=private))
        return self.diagnostics(resp, address)

    def stop_provider(self, timeout=10):
        resp = self.call("StopProvider", self.pb.StopProvider.Request(), timeout=timeout)
        return resp.Error
