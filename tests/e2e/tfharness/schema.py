"""Schemas as GetProviderSchema sends them, and the value types they imply."""

import re
from dataclasses import dataclass, field

from .values import ValueError_, contains_dynamic, parse_type

_BLOCK_NESTING = {1: "single", 2: "list", 3: "set", 4: "map", 5: "group"}
_OBJECT_NESTING = {1: "single", 2: "list", 3: "set", 4: "map"}


@dataclass
class Attribute:
    name: str
    type: object = None             # parsed type JSON, or None for a nested attribute
    nested: "NestedObject" = None
    required: bool = False
    optional: bool = False
    computed: bool = False
    sensitive: bool = False
    write_only: bool = False
    deprecated: bool = False
    description: str = ""

    def value_type(self):
        return self.type if self.nested is None else self.nested.value_type()

    @property
    def computed_only(self):
        return self.computed and not self.optional


@dataclass
class NestedObject:
    attributes: dict
    nesting: str                    # single, list, set, map

    def object_type(self):
        return ["object", {n: a.value_type() for n, a in self.attributes.items()}]

    def value_type(self):
        ot = self.object_type()
        return ot if self.nesting == "single" else [self.nesting, ot]


@dataclass
class Block:
    attributes: dict = field(default_factory=dict)
    block_types: dict = field(default_factory=dict)
    deprecated: bool = False
    description: str = ""

    def object_type(self):
        t = {n: a.value_type() for n, a in self.attributes.items()}
        t.update({n: b.value_type() for n, b in self.block_types.items()})
        return ["object", t]

    value_type = object_type


@dataclass
class NestedBlock:
    name: str
    nesting: str                    # single, list, set, map, group
    block: Block
    min_items: int = 0
    max_items: int = 0

    def value_type(self):
        ot = self.block.object_type()
        if self.nesting in ("single", "group"):
            return ot
        if self.nesting == "list" and contains_dynamic(ot):
            return "dynamic"  # a tuple whose length only the value knows
        if self.nesting == "map" and contains_dynamic(ot):
            return "dynamic"
        return [self.nesting, ot]


@dataclass
class Schema:
    version: int
    block: Block

    def value_type(self):
        return self.block.object_type()


def attribute_from_proto(pa):
    nested = object_from_proto(pa.nested_type) if pa.HasField("nested_type") else None
    t = None
    if pa.type:
        t = parse_type(pa.type)
    return Attribute(
        name=pa.name, type=t, nested=nested, required=pa.required, optional=pa.optional,
        computed=pa.computed, sensitive=pa.sensitive, write_only=getattr(pa, "write_only", False),
        deprecated=pa.deprecated, description=pa.description)


def object_from_proto(po):
    return NestedObject(
        attributes={a.name: attribute_from_proto(a) for a in po.attributes},
        nesting=_OBJECT_NESTING.get(po.nesting, f"invalid({po.nesting})"))


def block_from_proto(pb):
    return Block(
        attributes={a.name: attribute_from_proto(a) for a in pb.attributes},
        block_types={b.type_name: NestedBlock(
            name=b.type_name, nesting=_BLOCK_NESTING.get(b.nesting, f"invalid({b.nesting})"),
            block=block_from_proto(b.block), min_items=b.min_items, max_items=b.max_items)
            for b in pb.block_types},
        deprecated=pb.deprecated, description=pb.description)


def schema_from_proto(ps):
    return Schema(version=ps.version, block=block_from_proto(ps.block))


# ---------------------------------------------------------------- load-time checks

_NAME = re.compile(r"^[a-z0-9_]+$")


def check_schema(block, where=""):
    """Problems Terraform reports as "has invalid schema" (notes 4.1)."""
    problems = []
    for name, a in block.attributes.items():
        problems += _check_attribute(a, f"{where}{name}")
    for name, b in block.block_types.items():
        p = f"{where}{name}"
        if not _NAME.match(name):
            problems.append(f"{p}: invalid block type name")
        if name in block.attributes:
            problems.append(f"{p}: block type name conflicts with an attribute")
        if b.nesting not in ("single", "list", "set", "map", "group"):
            problems.append(f"{p}: invalid nesting mode {b.nesting}")
        if b.nesting == "single" and not (b.min_items == b.max_items and b.min_items in (0, 1)):
            problems.append(f"{p}: MinItems and MaxItems must be set to either 0 or 1 in NestingSingle mode")
        if b.nesting == "group" and (b.min_items or b.max_items):
            problems.append(f"{p}: MinItems and MaxItems cannot be used in NestingGroup mode")
        if b.nesting in ("list", "set") and b.max_items and b.min_items > b.max_items:
            problems.append(f"{p}: MinItems must be less than or equal to MaxItems")
        if b.nesting == "map" and (b.min_items or b.max_items):
            problems.append(f"{p}: MinItems and MaxItems must both be 0 in NestingMap mode")
        if b.nesting == "set" and contains_dynamic(b.block.object_type()):
            problems.append(f"{p}: NestingSet blocks may not contain attributes of cty.DynamicPseudoType")
        problems += check_schema(b.block, p + ".")
    return problems


def _check_attribute(a, p):
    problems = []
    if not _NAME.match(a.name):
        problems.append(f"{p}: invalid attribute name")
    if not (a.optional or a.required or a.computed):
        problems.append(f"{p}: must set Optional, Required or Computed")
    if a.optional and a.required:
        problems.append(f"{p}: cannot set both Optional and Required")
    if a.computed and a.required:
        problems.append(f"{p}: cannot set both Computed and Required")
    if a.type is None and a.nested is None:
        problems.append(f"{p}: either Type or NestedType must be defined")
    if a.type is not None and a.nested is not None:
        problems.append(f"{p}: Type and NestedType cannot both be set")
    if a.nested is not None:
        if a.nested.nesting not in ("single", "list", "set", "map"):
            problems.append(f"{p}: invalid nesting mode {a.nested.nesting}")
        if a.nested.nesting == "set" and contains_dynamic(a.nested.object_type()):
            problems.append(f"{p}: set nested attributes may not contain dynamic attributes")
        for n, na in a.nested.attributes.items():
            problems += _check_attribute(na, f"{p}.{n}")
    return problems


def find_attribute(block, path):
    """The Attribute a value path ends at inside a block's value, or None (a
    block, an element, or no such path)."""
    node, attr = block, None
    for s in path:
        if isinstance(s, tuple) and s[0] == "attr":
            if isinstance(node, NestedBlock):
                if node.nesting not in ("single", "group"):
                    return None
                node = node.block
            name = s[1]
            if isinstance(node, Block) and name in node.block_types:
                node, attr = node.block_types[name], None
            elif isinstance(node, (Block, NestedObject)) and name in node.attributes:
                attr = node.attributes[name]
                node = attr.nested
            else:
                return None
        else:
            attr = None
            if isinstance(node, NestedBlock):
                node = node.block
    return attr


def sensitive_paths(block, value, path=()):
    """Paths of sensitive attributes that hold a non-null value, nested
    attributes and blocks included."""
    out = []
    if not isinstance(value, dict):
        return out
    for name, a in block.attributes.items():
        v = value.get(name)
        if v is None:
            continue
        p = path + (("attr", name),)
        if a.sensitive:
            out.append(p)
        elif a.nested is not None:
            out += _nested_sensitive(a.nested, v, p)
    for name, nb in getattr(block, "block_types", {}).items():
        v = value.get(name)
        p = path + (("attr", name),)
        if nb.nesting in ("single", "group"):
            out += sensitive_paths(nb.block, v, p)
        elif isinstance(v, list):
            for i, e in enumerate(v):
                out += sensitive_paths(nb.block, e, p + (i,))
        elif isinstance(v, dict):
            for k, e in v.items():
                out += sensitive_paths(nb.block, e, p + (k,))
    return out


def _nested_sensitive(obj, v, path):
    if obj.nesting == "single":
        return sensitive_paths(obj, v, path)
    if isinstance(v, list):
        return [p for i, e in enumerate(v) for p in sensitive_paths(obj, e, path + (i,))]
    if isinstance(v, dict):
        return [p for k, e in v.items() for p in sensitive_paths(obj, e, path + (k,))]
    return []


__all__ = ["Attribute", "NestedObject", "Block", "NestedBlock", "Schema", "schema_from_proto",
           "block_from_proto", "check_schema", "find_attribute", "sensitive_paths", "ValueError_"]
