"""Configurations in Terraform's JSON syntax, their expressions, and their
conversion into typed configuration values.

A configuration is a dict shaped like a `*.tf.json` file:

    {"provider": {"korvex": {"team": "local-team"}},
     "variable": {"name": {"default": "demo"}},
     "locals":   {"prefix": "x-${var.name}"},
     "resource": {"korvex_project": {"x": {"name": "${var.name}"}}},
     "data":     {"korvex_project": {"y": {"name": "${korvex_project.x.name}"}}},
     "import":   [{"to": "korvex_project.z", "id": "prj_123"}],
     "output":   {"id": {"value": "${korvex_project.x.id}"}}}

Strings may hold "${...}" references: var.NAME, local.NAME, TYPE.NAME[.attr...],
data.TYPE.NAME[.attr...], with [N] and ["key"] steps. A string that is one
reference takes the referenced value whole; otherwise the parts are joined as
text. "$${" is a literal "${". Functions and operators are not supported.
"""

import glob
import json
import os
import re
from dataclasses import dataclass, field

from .errors import TerraformError
from .values import (UNKNOWN, ValueError_, attr, contains_unknown, is_unknown, kind, normalize_number,
                     number_text, set_unique)

RESOURCE_META = {"count", "for_each", "depends_on", "lifecycle", "provider", "connection", "provisioner"}


class ConfigError(TerraformError):
    pass


@dataclass
class ResourceConfig:
    mode: str            # "managed" or "data"
    type: str
    name: str
    body: dict
    depends_on: list = field(default_factory=list)
    lifecycle: dict = field(default_factory=dict)

    @property
    def address(self):
        return f"{self.type}.{self.name}" if self.mode == "managed" else f"data.{self.type}.{self.name}"


@dataclass
class Config:
    provider: dict = field(default_factory=dict)
    resources: dict = field(default_factory=dict)   # address -> ResourceConfig, in file order
    variables: dict = field(default_factory=dict)
    locals: dict = field(default_factory=dict)
    outputs: dict = field(default_factory=dict)
    imports: dict = field(default_factory=dict)     # address -> import ID


def load_dir(path):
    """Merges every *.tf.json file of a directory (in name order)."""
    files = sorted(glob.glob(os.path.join(path, "*.tf.json")))
    if not files:
        raise ConfigError("No configuration files", f"The directory {path} contains no *.tf.json files.")
    docs = []
    for f in files:
        with open(f) as fh:
            try:
                docs.append(json.load(fh))
            except ValueError as exc:
                raise ConfigError("Invalid JSON", f"{f}: {exc}")
    return parse(docs)


def parse(doc, provider_name="korvex"):
    """A Config from a tf.json-style dict (or a list of them, merged)."""
    if isinstance(doc, Config):
        return doc
    docs = doc if isinstance(doc, list) else [doc]
    cfg = Config()
    for d in docs:
        if not isinstance(d, dict):
            raise ConfigError("Invalid configuration", "a configuration must be a JSON object")
        for key, val in d.items():
            if key == "terraform":
                continue
            if key == "provider":
                entries = val if isinstance(val, list) else [val]
                for e in entries:
                    for pname, pbody in e.items():
                        if pname != provider_name:
                            raise ConfigError("Unsupported provider", f"only the {provider_name} provider is known here")
                        if isinstance(pbody, list):
                            if len(pbody) != 1:
                                raise ConfigError("Unsupported provider", "provider aliases are not supported")
                            pbody = pbody[0]
                        if "alias" in pbody:
                            raise ConfigError("Unsupported provider", "provider aliases are not supported")
                        cfg.provider = dict(pbody)
            elif key in ("resource", "data"):
                mode = "managed" if key == "resource" else "data"
                for rtype, named in val.items():
                    for rname, body in named.items():
                        if isinstance(body, list):
                            if len(body) != 1:
                                raise ConfigError("Duplicate resource", f"{rtype}.{rname} declared more than once")
                            body = body[0]
                        rc = ResourceConfig(mode, rtype, rname, dict(body))
                        if "count" in body or "for_each" in body:
                            raise ConfigError("Unsupported argument", f"{rc.address}: count and for_each are not supported by the harness")
                        rc.depends_on = list(body.get("depends_on", []))
                        lc = body.get("lifecycle", {})
                        rc.lifecycle = lc[0] if isinstance(lc, list) and lc else (lc or {})
                        if rc.address in cfg.resources:
                            raise ConfigError("Duplicate resource configuration",
                                              f'A {rtype} resource named "{rname}" was already declared.')
                        cfg.resources[rc.address] = rc
            elif key == "variable":
                cfg.variables.update(val)
            elif key == "locals":
                entries = val if isinstance(val, list) else [val]
                for e in entries:
                    cfg.locals.update(e)
            elif key == "output":
                cfg.outputs.update(val)
            elif key == "import":
                for imp in (val if isinstance(val, list) else [val]):
                    to = imp.get("to", "")
                    cfg.imports[to.replace("${", "").replace("}", "")] = imp.get("id")
            else:
                raise ConfigError("Unsupported block type", f'Blocks of type "{key}" are not expected here.')
    return cfg


# ---------------------------------------------------------------- expressions

_TEMPLATE = re.compile(r"\$\$\{|\$\{([^}]*)\}")
_STEP = re.compile(r"""\s*(?:\.([A-Za-z_][A-Za-z0-9_-]*)|\[\s*(\d+)\s*\]|\[\s*"((?:[^"\\]|\\.)*)"\s*\])""")
_HEAD = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_-]*)")


def parse_traversal(text):
    """'korvex_project.x.id' -> ['korvex_project', 'x', 'id']; list indexes as ints."""
    m = _HEAD.match(text)
    if not m:
        raise ConfigError("Unsupported expression", f"cannot parse reference {text!r}")
    parts = [m.group(1)]
    pos = m.end()
    while pos < len(text.rstrip()):
        s = _STEP.match(text, pos)
        if not s:
            raise ConfigError("Unsupported expression",
                              f"only references are supported inside ${{...}}, got {text!r}")
        if s.group(1) is not None:
            parts.append(s.group(1))
        elif s.group(2) is not None:
            parts.append(int(s.group(2)))
        else:
            parts.append(json.loads('"' + s.group(3) + '"'))
        pos = s.end()
    return parts


def template_parts(s):
    """[('lit', text) | ('ref', [steps])] of a template string."""
    out, pos = [], 0
    for m in _TEMPLATE.finditer(s):
        if m.start() > pos:
            out.append(("lit", s[pos:m.start()]))
        if m.group(0) == "$${":
            out.append(("lit", "${"))
        else:
            out.append(("ref", parse_traversal(m.group(1))))
        pos = m.end()
    if pos < len(s):
        out.append(("lit", s[pos:]))
    return out


def references(raw):
    """Every traversal referenced anywhere inside a raw expression."""
    out = []
    if isinstance(raw, str):
        out += [p for k, p in template_parts(raw) if k == "ref"]
    elif isinstance(raw, list):
        for e in raw:
            out += references(e)
    elif isinstance(raw, dict):
        for e in raw.values():
            out += references(e)
    return out


def ref_address(steps):
    """The resource address a traversal points into, or None (var./local.)."""
    if steps[0] in ("var", "local", "path", "terraform", "count", "each", "self"):
        return None
    if steps[0] == "data":
        if len(steps) < 3:
            raise ConfigError("Invalid reference", "a data source reference needs a type and a name")
        return f"data.{steps[1]}.{steps[2]}"
    if len(steps) < 2:
        raise ConfigError("Invalid reference", f"a resource reference needs a type and a name: {steps[0]}")
    return f"{steps[0]}.{steps[1]}"


def evaluate(raw, lookup):
    """Evaluates a raw expression; lookup(steps) gives a referenced value."""
    if isinstance(raw, str):
        parts = template_parts(raw)
        if len(parts) == 1 and parts[0][0] == "ref":
            return lookup(parts[0][1])
        if not any(k == "ref" for k, _ in parts):
            return "".join(t for _, t in parts)
        text = []
        for k, p in parts:
            if k == "lit":
                text.append(p)
                continue
            v = lookup(p)
            if is_unknown(v):
                return UNKNOWN
            if v is None:
                raise ConfigError("Invalid template interpolation value",
                                  f"The expression ${{{'.'.join(map(str, p))}}} result is null. "
                                  "Cannot include a null value in a string template.")
            text.append(_to_text(v, p))
        return "".join(text)
    if isinstance(raw, list):
        return [evaluate(e, lookup) for e in raw]
    if isinstance(raw, dict):
        return {k: evaluate(v, lookup) for k, v in raw.items()}
    return raw


def _to_text(v, p):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return v
    try:
        return number_text(normalize_number(v))
    except ValueError_:
        raise ConfigError("Invalid template interpolation value",
                          f"Cannot include the given value in a string template: string required "
                          f"(${{{'.'.join(map(str, p))}}}).")


def traverse(value, steps, where):
    """Applies attribute/index steps to a value; unknown stays unknown."""
    for s in steps:
        if is_unknown(value):
            return UNKNOWN
        if value is None:
            raise ConfigError("Attempt to get attribute from null value",
                              f"{where}: this value is null, so it does not have any attributes or elements.")
        if isinstance(s, int):
            if not isinstance(value, list) or not 0 <= s < len(value):
                raise ConfigError("Invalid index", f"{where}: the given key does not identify an element ({s}).")
            value = value[s]
        else:
            if not isinstance(value, dict) or s not in value:
                raise ConfigError("Unsupported attribute", f'{where}: This object does not have an attribute named "{s}".')
            value = value[s]
    return value


# ---------------------------------------------------------------- typed configuration values

def config_value(block, body, address, meta=RESOURCE_META):
    """A configuration value for a block from an evaluated body: every
    attribute and block present, absent ones null (blocks: empty), values
    converted to the schema's types. Raises ConfigError as Terraform would."""
    if is_unknown(body):
        return UNKNOWN
    if not isinstance(body, dict):
        raise ConfigError("Incorrect block type", f"{address}: a block body must be an object")
    out = {}
    for key in body:
        if key in meta:
            continue
        if key not in block.attributes and key not in block.block_types:
            raise ConfigError("Unsupported argument", f'An argument named "{key}" is not expected here.',
                              address=address)
    for name, a in block.attributes.items():
        if name not in body:
            if a.required:
                raise ConfigError("Missing required argument",
                                  f'The argument "{name}" is required, but no definition was found.',
                                  address=address)
            out[name] = None
            continue
        out[name] = convert_attribute(a, body[name], name, address)
    for name, nb in block.block_types.items():
        out[name] = _block_value(nb, body.get(name), address)
    return out


def _block_value(nb, raw, address):
    if is_unknown(raw):
        return UNKNOWN
    if nb.nesting in ("single", "group"):
        if raw is None or raw == []:
            if nb.nesting == "group":
                return config_value(nb.block, {}, address, meta=())
            if nb.min_items:
                raise ConfigError(f"Missing {nb.name} block", f'A block of type "{nb.name}" is required here.',
                                  address=address)
            return None
        if isinstance(raw, list):
            if len(raw) != 1:
                raise ConfigError(f"Too many {nb.name} blocks", f'No more than 1 "{nb.name}" blocks are allowed',
                                  address=address)
            raw = raw[0]
        return config_value(nb.block, raw, address, meta=())
    if nb.nesting == "map":
        raw = raw or {}
        if not isinstance(raw, dict):
            raise ConfigError("Incorrect block type", f'{nb.name} blocks must be labelled objects', address=address)
        return {k: config_value(nb.block, v, address, meta=()) for k, v in raw.items()}
    items = raw if isinstance(raw, list) else ([] if raw is None else [raw])
    vals = [config_value(nb.block, e, address, meta=()) for e in items]
    if not contains_unknown(vals):
        if nb.min_items and len(vals) < nb.min_items:
            raise ConfigError(f"Insufficient {nb.name} blocks",
                              f'At least {nb.min_items} "{nb.name}" blocks are required.', address=address)
        if nb.max_items and len(vals) > nb.max_items:
            raise ConfigError(f"Too many {nb.name} blocks",
                              f'No more than {nb.max_items} "{nb.name}" blocks are allowed', address=address)
    if nb.nesting == "set":
        vals = set_unique(vals, nb.block.object_type())
    return vals


def convert_attribute(a, v, name, address):
    try:
        if a.nested is not None:
            return _convert_nested(a.nested, v, (attr(name),))
        return convert(v, a.type, (attr(name),))
    except ValueError_ as exc:
        raise ConfigError("Incorrect attribute value type",
                          f'Inappropriate value for attribute "{name}": {exc.message}.', address=address)


def _convert_nested(obj, v, path):
    if v is None or is_unknown(v):
        return v
    if obj.nesting == "single":
        return _convert_nested_object(obj, v, path)
    if obj.nesting in ("list", "set"):
        if not isinstance(v, list):
            raise ValueError_(f"{obj.nesting} of object required", path)
        out = [_convert_nested_object(obj, e, path + (i,)) for i, e in enumerate(v)]
        return set_unique(out, obj.object_type()) if obj.nesting == "set" else out
    if obj.nesting == "map":
        if not isinstance(v, dict):
            raise ValueError_("map of object required", path)
        return {k: _convert_nested_object(obj, e, path + (k,)) for k, e in v.items()}
    raise ValueError_(f"unknown nesting {obj.nesting}", path)


def _convert_nested_object(obj, v, path):
    if v is None or is_unknown(v):
        return v
    if not isinstance(v, dict):
        raise ValueError_("object required", path)
    for k in v:
        if k not in obj.attributes:
            raise ValueError_(f'unsupported attribute "{k}"', path)
    out = {}
    for n, na in obj.attributes.items():
        if n not in v:
            if na.required:
                raise ValueError_(f'attribute "{n}" is required', path)
            out[n] = None
        elif na.nested is not None:
            out[n] = _convert_nested(na.nested, v[n], path + (attr(n),))
        else:
            out[n] = convert(v[n], na.type, path + (attr(n),))
    return out


def convert(v, t, path=()):
    """Terraform's automatic conversions into type t (numbers and bools to
    strings and back, tuples to lists and sets, objects to maps)."""
    if v is None or is_unknown(v):
        return v
    k = kind(t)
    if k == "dynamic":
        return v
    if k == "string":
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, str):
            return v
        if isinstance(v, (int, float)) or type(v).__name__ == "Decimal":
            return number_text(normalize_number(v))
        raise ValueError_("string required", path)
    if k == "number":
        if isinstance(v, bool) or not isinstance(v, (int, float, str)) and type(v).__name__ != "Decimal":
            raise ValueError_("a number is required", path)
        return normalize_number(v)
    if k == "bool":
        if isinstance(v, bool):
            return v
        if v in ("true", "false"):
            return v == "true"
        raise ValueError_("bool required", path)
    if k in ("list", "set"):
        if not isinstance(v, list):
            raise ValueError_(f"{k} of {_tname(t[1])} required", path)
        out = [convert(e, t[1], path + (i,)) for i, e in enumerate(v)]
        return set_unique(out, t[1]) if k == "set" else out
    if k == "tuple":
        if not isinstance(v, list) or len(v) != len(t[1]):
            raise ValueError_("tuple required", path)
        return [convert(e, et, path + (i,)) for i, (e, et) in enumerate(zip(v, t[1]))]
    if k == "map":
        if not isinstance(v, dict):
            raise ValueError_(f"map of {_tname(t[1])} required", path)
        return {key: convert(e, t[1], path + (key,)) for key, e in v.items()}
    if k == "object":
        if not isinstance(v, dict):
            raise ValueError_("object required", path)
        for key in v:
            if key not in t[1]:
                raise ValueError_(f'unsupported attribute "{key}"', path)
        optional = set(t[2]) if len(t) > 2 else set()
        out = {}
        for n, at in t[1].items():
            if n not in v and n not in optional:
                raise ValueError_(f'attribute "{n}" is required', path)
            out[n] = convert(v.get(n), at, path + (attr(n),))
        return out
    raise ValueError_(f"unsupported type {t!r}", path)


def _tname(t):
    return t if isinstance(t, str) else t[0]
