"""Terraform values in Python, their types, and the msgpack/JSON wire forms.

Types are the type JSON of the protocol, parsed: "string", "number", "bool",
"dynamic", ["list", T], ["set", T], ["map", T], ["tuple", [T...]],
["object", {name: T}] (optionally a third element listing optional names).

Values: None is null; an Unknown (UNKNOWN for a plain one) is an unknown
value; str and bool; int, float or Decimal for numbers (integral numbers are
always int); list for list, set and tuple values; dict for map and object
values. Sets are plain lists that compare without regard to order. Known
values of "dynamic" type are plain values whose type is inferred when they
are encoded.
"""

import json
import math
from decimal import Decimal, InvalidOperation

import msgpack

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1


class ValueError_(ValueError):
    """A value that does not fit its type; .path is the attribute path (list of steps)."""

    def __init__(self, message, path=()):
        super().__init__(message)
        self.message = message
        self.path = list(path)

    def __str__(self):
        p = format_path(self.path)
        return f"{p}: {self.message}" if p else self.message


class Unknown:
    """An unknown value, with the refinements a refined unknown carried.

    refinements keys: "nullness" (False = definitely not null), "prefix"
    (string prefix), "lower"/"upper" ((number, inclusive) bounds),
    "len_lower"/"len_upper" (collection length bounds).
    """

    __slots__ = ("refinements",)

    def __init__(self, refinements=None):
        self.refinements = dict(refinements or {})

    def __repr__(self):
        return f"Unknown({self.refinements})" if self.refinements else "UNKNOWN"

    def __eq__(self, other):
        return isinstance(other, Unknown)

    def __hash__(self):
        return 0


UNKNOWN = Unknown()


def is_unknown(v):
    return isinstance(v, Unknown)


# ---------------------------------------------------------------- types

def parse_type(data):
    """Parses type JSON (bytes, str or already-decoded JSON); raises ValueError_."""
    if isinstance(data, (bytes, bytearray)):
        data = data.decode("utf-8")
    if isinstance(data, str) and data[:1] in ('"', "["):
        try:
            data = json.loads(data)
        except ValueError as exc:
            raise ValueError_(f"invalid type JSON: {exc}")
    return _check_type(data)


def _check_type(t):
    if t in ("string", "number", "bool", "dynamic"):
        return t
    if isinstance(t, list) and len(t) >= 2:
        kind = t[0]
        if kind in ("list", "set", "map") and len(t) == 2:
            return [kind, _check_type(t[1])]
        if kind == "tuple" and len(t) == 2 and isinstance(t[1], list):
            return ["tuple", [_check_type(e) for e in t[1]]]
        if kind == "object" and len(t) in (2, 3) and isinstance(t[1], dict):
            out = ["object", {k: _check_type(v) for k, v in t[1].items()}]
            if len(t) == 3:
                if not isinstance(t[2], list) or any(n not in t[1] for n in t[2]):
                    raise ValueError_(f"invalid optional attribute list in type {t!r}")
                out.append(list(t[2]))
            return out
    raise ValueError_(f"invalid type JSON: {t!r}")


def type_json(t):
    return json.dumps(t, separators=(",", ":"))


def kind(t):
    return t if isinstance(t, str) else t[0]


def contains_dynamic(t):
    if t == "dynamic":
        return True
    if isinstance(t, str):
        return False
    if t[0] in ("list", "set", "map"):
        return contains_dynamic(t[1])
    if t[0] == "tuple":
        return any(contains_dynamic(e) for e in t[1])
    return any(contains_dynamic(e) for e in t[1].values())


def infer_type(v):
    """The type Terraform would give a literal (used for dynamic values)."""
    if v is None or is_unknown(v):
        return "dynamic"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, float, Decimal)):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return ["tuple", [infer_type(e) for e in v]]
    if isinstance(v, dict):
        return ["object", {k: infer_type(e) for k, e in v.items()}]
    raise ValueError_(f"cannot infer a type for {type(v).__name__}")


def render_type(t):
    """cty Go syntax of a type, e.g. cty.List(cty.String)."""
    if isinstance(t, str):
        return {"string": "cty.String", "number": "cty.Number", "bool": "cty.Bool",
                "dynamic": "cty.DynamicPseudoType"}[t]
    if t[0] in ("list", "set", "map"):
        return f"cty.{t[0].capitalize()}({render_type(t[1])})"
    if t[0] == "tuple":
        return "cty.Tuple([]cty.Type{" + ", ".join(render_type(e) for e in t[1]) + "})"
    inner = ", ".join(f'"{k}":{render_type(v)}' for k, v in sorted(t[1].items()))
    return "cty.Object(map[string]cty.Type{" + inner + "})"


def friendly_type(t):
    """The short type name Terraform uses in messages ("string", "list of string")."""
    if isinstance(t, str):
        return t
    if t[0] in ("list", "set", "map"):
        return f"{t[0]} of {friendly_type(t[1])}"
    return t[0]


# ---------------------------------------------------------------- numbers

def normalize_number(v):
    """int for integral values, else float or Decimal; raises on NaN and junk."""
    if isinstance(v, bool):
        raise ValueError_("a number is required")
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        if math.isnan(v):
            raise ValueError_("NaN is not a valid number")
        if math.isinf(v):
            return v
        return int(v) if v.is_integer() else v
    if isinstance(v, Decimal):
        if v.is_nan():
            raise ValueError_("NaN is not a valid number")
        if v.is_infinite():
            return float(v)
        if v == v.to_integral_value():
            return int(v)
        return v
    if isinstance(v, str):
        try:
            d = Decimal(v.strip())
        except InvalidOperation:
            raise ValueError_(f"a number is required, got {v!r}")
        return normalize_number(d)
    raise ValueError_(f"a number is required, got {type(v).__name__}")


def number_text(v):
    """Plain decimal text of a number, as Terraform prints it."""
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        if math.isinf(v):
            return "+Inf" if v > 0 else "-Inf"
        return format(Decimal(repr(v)).normalize(), "f")
    return format(v.normalize(), "f")


# ---------------------------------------------------------------- equality

def equal(a, b, t="dynamic"):
    """cty RawEquals-like comparison: unknowns equal unknowns (refinements ignored),
    sets compare as sets, bools never equal numbers."""
    if is_unknown(a) or is_unknown(b):
        return is_unknown(a) and is_unknown(b)
    if a is None or b is None:
        return a is None and b is None
    k = kind(t)
    if k == "dynamic":
        return _equal_untyped(a, b)
    if k == "string":
        return isinstance(a, str) and isinstance(b, str) and a == b
    if k == "bool":
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if k == "number":
        return _is_num(a) and _is_num(b) and a == b
    if k in ("list", "tuple"):
        if not (isinstance(a, list) and isinstance(b, list)) or len(a) != len(b):
            return False
        ets = t[1] if k == "tuple" else [t[1]] * len(a)
        return all(equal(x, y, et) for x, y, et in zip(a, b, ets))
    if k == "set":
        if not (isinstance(a, list) and isinstance(b, list)):
            return False
        return set_equal(a, b, t[1])
    if k == "map":
        if not (isinstance(a, dict) and isinstance(b, dict)) or a.keys() != b.keys():
            return False
        return all(equal(a[x], b[x], t[1]) for x in a)
    if k == "object":
        if not (isinstance(a, dict) and isinstance(b, dict)):
            return False
        return all(equal(a.get(n), b.get(n), at) for n, at in t[1].items())
    raise ValueError_(f"unknown type {t!r}")


def set_equal(a, b, et):
    ua, ub = set_unique(a, et), set_unique(b, et)
    if len(ua) != len(ub):
        return False
    used = [False] * len(ub)
    for x in ua:
        for i, y in enumerate(ub):
            if not used[i] and equal(x, y, et):
                used[i] = True
                break
        else:
            return False
    return True


def set_unique(items, et):
    """Set elements with duplicates removed (unknown elements never collapse)."""
    out = []
    for x in items:
        if not is_unknown(x) and not contains_unknown(x) and any(equal(x, y, et) for y in out):
            continue
        out.append(x)
    return out


def _is_num(v):
    return isinstance(v, (int, float, Decimal)) and not isinstance(v, bool)


def _equal_untyped(a, b):
    if is_unknown(a) or is_unknown(b):
        return is_unknown(a) and is_unknown(b)
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if _is_num(a) or _is_num(b):
        return _is_num(a) and _is_num(b) and a == b
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(_equal_untyped(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_equal_untyped(a[k], b[k]) for k in a)
    return False


def contains_unknown(v):
    if is_unknown(v):
        return True
    if isinstance(v, list):
        return any(contains_unknown(e) for e in v)
    if isinstance(v, dict):
        return any(contains_unknown(e) for e in v.values())
    return False


def unknown_paths(v, t="dynamic", path=()):
    """Paths (tuples of steps) of every unknown inside v of type t."""
    if is_unknown(v):
        return [path]
    out = []
    k = kind(t)
    if isinstance(v, list):
        for i, e in enumerate(v):
            et = t[1][i] if k == "tuple" else (t[1] if k in ("list", "set") else "dynamic")
            step = ("set", e) if k == "set" else i
            out += unknown_paths(e, et, path + (step,))
    elif isinstance(v, dict):
        for key, e in v.items():
            if k == "object":
                out += unknown_paths(e, t[1].get(key, "dynamic"), path + (("attr", key),))
            elif k == "map":
                out += unknown_paths(e, t[1], path + (key,))
            else:
                out += unknown_paths(e, "dynamic", path + (("attr", key),))
    return out


# ---------------------------------------------------------------- conformance

def conform(v, t, path=()):
    """Checks v against type t and returns it normalised (numbers, set
    duplicates). Raises ValueError_ with the path on a mismatch."""
    if v is None or is_unknown(v):
        return v
    k = kind(t)
    if k == "dynamic":
        return _normalize_untyped(v, path)
    if k == "string":
        if not isinstance(v, str):
            raise ValueError_(f"string required, got {_pytype(v)}", path)
        return v
    if k == "bool":
        if not isinstance(v, bool):
            raise ValueError_(f"bool required, got {_pytype(v)}", path)
        return v
    if k == "number":
        if not _is_num(v):
            raise ValueError_(f"number required, got {_pytype(v)}", path)
        try:
            return normalize_number(v)
        except ValueError_ as exc:
            raise ValueError_(exc.message, path)
    if k in ("list", "set"):
        if not isinstance(v, list):
            raise ValueError_(f"{k} required, got {_pytype(v)}", path)
        out = [conform(e, t[1], path + (i,)) for i, e in enumerate(v)]
        return set_unique(out, t[1]) if k == "set" else out
    if k == "tuple":
        if not isinstance(v, list) or len(v) != len(t[1]):
            raise ValueError_(f"tuple of {len(t[1])} elements required", path)
        return [conform(e, et, path + (i,)) for i, (e, et) in enumerate(zip(v, t[1]))]
    if k == "map":
        if not isinstance(v, dict):
            raise ValueError_(f"map required, got {_pytype(v)}", path)
        return {key: conform(e, t[1], path + (key,)) for key, e in v.items()}
    if k == "object":
        if not isinstance(v, dict):
            raise ValueError_(f"object required, got {_pytype(v)}", path)
        attrs = t[1]
        extra = [n for n in v if n not in attrs]
        if extra:
            raise ValueError_(f"unsupported attribute {extra[0]!r}", path)
        missing = [n for n in attrs if n not in v]
        if missing:
            raise ValueError_(f"an object with {len(attrs)} attributes is required ({len(v)} given)", path)
        return {n: conform(v[n], at, path + (("attr", n),)) for n, at in attrs.items()}
    raise ValueError_(f"unknown type {t!r}", path)


def _normalize_untyped(v, path):
    if v is None or is_unknown(v) or isinstance(v, (bool, str)):
        return v
    if _is_num(v):
        return normalize_number(v)
    if isinstance(v, list):
        return [_normalize_untyped(e, path + (i,)) for i, e in enumerate(v)]
    if isinstance(v, dict):
        return {k: _normalize_untyped(e, path + (("attr", k),)) for k, e in v.items()}
    raise ValueError_(f"unsupported value {type(v).__name__}", path)


def _pytype(v):
    if isinstance(v, bool):
        return "bool"
    if _is_num(v):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "list/set/tuple"
    if isinstance(v, dict):
        return "object/map"
    return type(v).__name__


def null_object(t):
    """An object of type t with every attribute null."""
    return {n: None for n in t[1]}


# ---------------------------------------------------------------- msgpack

_PLAIN_UNKNOWN = msgpack.ExtType(0, b"\x00")


def _ext_hook(code, data):
    if len(data) <= 1:
        return Unknown()
    if code != 12:
        raise ValueError_(f"unsupported extension type 0x{code:02x} with len {len(data)}")
    if len(data) > 1024:
        raise ValueError_("unknown value refinements are too long")
    try:
        raw = msgpack.unpackb(data, strict_map_key=False, raw=False)
    except Exception as exc:
        raise ValueError_(f"invalid refinements: {exc}")
    if not isinstance(raw, dict):
        raise ValueError_("refinements must be a map")
    ref = {}
    names = {1: "nullness", 2: "prefix", 3: "lower", 4: "upper", 5: "len_lower", 6: "len_upper"}
    for key, val in raw.items():
        name = names.get(key)
        if name is None:
            continue
        if name in ("lower", "upper"):
            if not (isinstance(val, list) and len(val) == 2):
                raise ValueError_("invalid number bound refinement")
            val = (normalize_number(val[0]), bool(val[1]))
        ref[name] = val
    return Unknown(ref)


def encode_msgpack(v, t):
    """msgpack bytes of value v of type t (objects must carry every attribute)."""
    return msgpack.packb(_to_wire(v, t, ()), use_bin_type=True)


def _to_wire(v, t, path):
    if is_unknown(v):
        return _PLAIN_UNKNOWN
    if t == "dynamic":
        if v is None:
            return None
        vt = infer_type(v)
        return [type_json(vt).encode("utf-8"), _to_wire(v, vt, path)]
    if v is None:
        return None
    k = kind(t)
    if k == "string":
        if not isinstance(v, str):
            raise ValueError_(f"string required, got {_pytype(v)}", path)
        return v
    if k == "bool":
        if not isinstance(v, bool):
            raise ValueError_(f"bool required, got {_pytype(v)}", path)
        return v
    if k == "number":
        n = normalize_number(v)
        if isinstance(n, int):
            return n if INT64_MIN <= n <= INT64_MAX else str(n)
        if isinstance(n, float):
            return n
        f = float(n)
        return f if Decimal(repr(f)) == n else number_text(n)
    if k in ("list", "set"):
        if not isinstance(v, list):
            raise ValueError_(f"{k} required, got {_pytype(v)}", path)
        items = set_unique(v, t[1]) if k == "set" else v
        return [_to_wire(e, t[1], path + (i,)) for i, e in enumerate(items)]
    if k == "tuple":
        if not isinstance(v, list) or len(v) != len(t[1]):
            raise ValueError_(f"tuple of {len(t[1])} elements required", path)
        return [_to_wire(e, et, path + (i,)) for i, (e, et) in enumerate(zip(v, t[1]))]
    if k == "map":
        if not isinstance(v, dict):
            raise ValueError_(f"map required, got {_pytype(v)}", path)
        return {key: _to_wire(e, t[1], path + (key,)) for key, e in v.items()}
    if k == "object":
        if not isinstance(v, dict):
            raise ValueError_(f"object required, got {_pytype(v)}", path)
        extra = [n for n in v if n not in t[1]]
        if extra:
            raise ValueError_(f"unsupported attribute {extra[0]!r}", path)
        return {n: _to_wire(v.get(n), at, path + (("attr", n),)) for n, at in t[1].items()}
    raise ValueError_(f"unknown type {t!r}", path)


def decode_msgpack(data, t):
    """Decodes msgpack bytes as a value of type t; raises ValueError_ on any
    mismatch (objects must carry exactly their attributes)."""
    try:
        raw = msgpack.unpackb(data, ext_hook=_ext_hook, raw=False, strict_map_key=False)
    except ValueError_:
        raise
    except Exception as exc:
        raise ValueError_(f"invalid msgpack: {type(exc).__name__}: {exc}")
    return _from_wire(raw, t, ())


def _from_wire(w, t, path):
    if is_unknown(w):
        return w
    if t == "dynamic":
        if w is None:
            return None
        if not (isinstance(w, list) and len(w) == 2 and isinstance(w[0], (bytes, str))):
            raise ValueError_("dynamic value must be [type, value]", path)
        vt = parse_type(w[0] if isinstance(w[0], bytes) else w[0].encode())
        return _from_wire(w[1], vt, path)
    if w is None:
        return None
    k = kind(t)
    if k == "string":
        if not isinstance(w, str):
            raise ValueError_(f"string required, got {_pytype(w)}", path)
        return w
    if k == "bool":
        if not isinstance(w, bool):
            raise ValueError_(f"bool required, got {_pytype(w)}", path)
        return w
    if k == "number":
        if isinstance(w, bool) or not isinstance(w, (int, float, str)):
            raise ValueError_(f"number required, got {_pytype(w)}", path)
        try:
            return normalize_number(w)
        except ValueError_ as exc:
            raise ValueError_(exc.message, path)
    if k in ("list", "set"):
        if not isinstance(w, list):
            raise ValueError_(f"{k} required, got {_pytype(w)}", path)
        out = [_from_wire(e, t[1], path + (i,)) for i, e in enumerate(w)]
        return set_unique(out, t[1]) if k == "set" else out
    if k == "tuple":
        if not isinstance(w, list) or len(w) != len(t[1]):
            raise ValueError_(f"tuple of {len(t[1])} elements required", path)
        return [_from_wire(e, et, path + (i,)) for i, (e, et) in enumerate(zip(w, t[1]))]
    if k == "map":
        if not isinstance(w, dict) or not all(isinstance(x, str) for x in w):
            raise ValueError_("map with string keys required", path)
        return {key: _from_wire(e, t[1], path + (key,)) for key, e in w.items()}
    if k == "object":
        if not isinstance(w, dict) or not all(isinstance(x, str) for x in w):
            raise ValueError_("object required", path)
        extra = [n for n in w if n not in t[1]]
        if extra:
            raise ValueError_(f"unsupported attribute {extra[0]!r}", path)
        if len(w) != len(t[1]):
            raise ValueError_(f"an object with {len(t[1])} attributes is required ({len(w)} given)", path)
        return {n: _from_wire(w[n], at, path + (("attr", n),)) for n, at in t[1].items()}
    raise ValueError_(f"unknown type {t!r}", path)


# ---------------------------------------------------------------- JSON

def to_json_compatible(v, t="dynamic"):
    """A JSON-encodable copy (numbers that are not float-exact become strings
    only when they are Decimals). Raises on unknowns."""
    if is_unknown(v):
        raise ValueError_("unknown values cannot be encoded as JSON")
    if v is None or isinstance(v, (bool, str, int)):
        return v
    if isinstance(v, float):
        return v
    if isinstance(v, Decimal):
        f = float(v)
        return f if Decimal(repr(f)) == v else number_text(v)
    if isinstance(v, list):
        return [to_json_compatible(e) for e in v]
    if isinstance(v, dict):
        return {k: to_json_compatible(e) for k, e in v.items()}
    raise ValueError_(f"cannot encode {type(v).__name__} as JSON")


def encode_json(v, t):
    """JSON bytes of a wholly known value (the raw_state form)."""
    conform(v, t)
    return json.dumps(_json_wire(v, t), separators=(",", ":")).encode("utf-8")


def _json_wire(v, t):
    if is_unknown(v):
        raise ValueError_("unknown values cannot be encoded as JSON")
    if v is None:
        return None
    if t == "dynamic":
        vt = infer_type(v)
        return {"value": _json_wire(v, vt), "type": vt}
    k = kind(t)
    if k == "number":
        return to_json_compatible(normalize_number(v))
    if k in ("list", "set"):
        return [_json_wire(e, t[1]) for e in v]
    if k == "tuple":
        return [_json_wire(e, et) for e, et in zip(v, t[1])]
    if k == "map":
        return {key: _json_wire(e, t[1]) for key, e in v.items()}
    if k == "object":
        return {n: _json_wire(v.get(n), at) for n, at in t[1].items()}
    return v


# ---------------------------------------------------------------- rendering

def render(v, t="dynamic"):
    """cty Go syntax (%#v) of a value, as Terraform's error texts show it."""
    if is_unknown(v):
        s = f"cty.UnknownVal({render_type(t)})"
        if v.refinements:
            s += ".Refine()..."
        return s
    if v is None:
        return f"cty.NullVal({render_type(t)})"
    k = kind(t)
    if k == "dynamic":
        return render(v, infer_type(v))
    if k == "string":
        return f"cty.StringVal({json.dumps(v, ensure_ascii=False)})"
    if k == "bool":
        return "cty.True" if v else "cty.False"
    if k == "number":
        n = normalize_number(v)
        if isinstance(n, int):
            return f"cty.NumberIntVal({n})"
        return f"cty.NumberFloatVal({number_text(n)})"
    if k in ("list", "set"):
        if not v:
            return f"cty.{k.capitalize()}ValEmpty({render_type(t[1])})"
        return f"cty.{k.capitalize()}Val([]cty.Value{{" + ", ".join(render(e, t[1]) for e in v) + "})"
    if k == "tuple":
        if not v:
            return "cty.EmptyTupleVal"
        return "cty.TupleVal([]cty.Value{" + ", ".join(render(e, et) for e, et in zip(v, t[1])) + "})"
    if k == "map":
        if not v:
            return f"cty.MapValEmpty({render_type(t[1])})"
        return "cty.MapVal(map[string]cty.Value{" + ", ".join(
            f"{json.dumps(key)}:{render(e, t[1])}" for key, e in sorted(v.items())) + "})"
    if k == "object":
        if not t[1]:
            return "cty.EmptyObjectVal"
        return "cty.ObjectVal(map[string]cty.Value{" + ", ".join(
            f"{json.dumps(n)}:{render(v.get(n), at)}" for n, at in sorted(t[1].items())) + "})"
    return repr(v)


def format_path(path):
    """Terraform's path text: .attr, [0], ["key"]. Steps: ("attr", name),
    int index, str map key, or ("set", element)."""
    out = []
    for s in path:
        if isinstance(s, tuple) and s[0] == "attr":
            out.append("." + s[1])
        elif isinstance(s, tuple) and s[0] == "set":
            out.append("[" + render(s[1]) + "]")
        elif isinstance(s, bool):
            out.append(f"[{s}]")
        elif isinstance(s, int):
            out.append(f"[{s}]")
        else:
            out.append("[" + json.dumps(s) + "]")
    return "".join(out)


def attr(name):
    """A path step naming an attribute."""
    return ("attr", name)


def get_path(v, t, path):
    """(value, type) at path, or raises KeyError when the path does not exist."""
    for s in path:
        if is_unknown(v):
            return UNKNOWN, _step_type(t, s)
        st = _step_type(t, s)
        if v is None:
            return None, st
        if isinstance(s, tuple) and s[0] == "attr":
            if not isinstance(v, dict) or kind(t) != "object" or s[1] not in t[1]:
                raise KeyError(s)
            v = v[s[1]]
        elif isinstance(s, int) and not isinstance(s, bool):
            if kind(t) not in ("list", "tuple") or not isinstance(v, list) or not 0 <= s < len(v):
                raise KeyError(s)
            v = v[s]
        elif isinstance(s, str):
            if kind(t) != "map" or not isinstance(v, dict) or s not in v:
                raise KeyError(s)
            v = v[s]
        else:
            raise KeyError(s)
        t = st
    return v, t


def _step_type(t, s):
    k = kind(t)
    if isinstance(s, tuple) and s[0] == "attr":
        if k != "object" or s[1] not in t[1]:
            raise KeyError(s)
        return t[1][s[1]]
    if isinstance(s, int) and not isinstance(s, bool):
        if k == "list":
            return t[1]
        if k == "tuple" and 0 <= s < len(t[1]):
            return t[1][s]
        raise KeyError(s)
    if isinstance(s, str):
        if k == "map":
            return t[1]
        raise KeyError(s)
    raise KeyError(s)
