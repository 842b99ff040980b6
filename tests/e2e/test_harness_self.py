"""The harness is the oracle for every end-to-end test: check its own wire
codec and its copies of Terraform's plan and apply rules on small fixtures."""

import pytest

from tfharness.objchange import assert_object_compatible, assert_plan_valid, proposed_new
from tfharness.schema import Attribute, Block, NestedBlock, NestedObject
from tfharness.values import (UNKNOWN, ValueError_, decode_msgpack, encode_msgpack, is_unknown)

OBJ = ["object", {"a": "string", "n": "number"}]


@pytest.mark.parametrize("value,typ,wire", [
    (None, "string", "c0"),
    (UNKNOWN, "string", "d40000"),
    ("hé", "string", "a368c3a9"),
    (5, "number", "05"),
    (2 ** 63, "number", "b339323233333732303336383534373735383038"),   # beyond int64: decimal text
    (2.5, "number", "cb4004000000000000"),
    (True, "bool", "c3"),
    ([1, 1, 2], ["set", "number"], "920102"),                            # sets collapse duplicates
    ({"a": "x", "n": None}, OBJ, "82a161a178a16ec0"),                     # every attribute present
    (None, "dynamic", "c0"),
    ("x", "dynamic", "92c40822737472696e6722a178"),
])
def test_msgpack_wire_forms(value, typ, wire):
    assert encode_msgpack(value, typ).hex() == wire
    back = decode_msgpack(bytes.fromhex(wire), typ)
    assert (is_unknown(back) and is_unknown(value)) or back == (value if typ[0] != "set" else [1, 2])


@pytest.mark.parametrize("wire,typ,message", [
    ("81a161a178", OBJ, "an object with 2 attributes is required (1 given)"),
    ("83a161a178a16ec0a17ac0", OBJ, "unsupported attribute 'z'"),
    ("a178", "number", "a number is required"),
    ("c70205aabb", "string", "unsupported extension type 0x05 with len 2"),
    ("c1", "string", "invalid msgpack"),
])
def test_msgpack_decode_refuses_bad_values(wire, typ, message):
    with pytest.raises(ValueError_, match=message.replace("(", r"\(").replace(")", r"\)")):
        decode_msgpack(bytes.fromhex(wire), typ)


def test_refined_unknown_is_unknown_with_refinements():
    v = decode_msgpack(bytes.fromhex("c7080c8201c202a3707265"), "string")
    assert is_unknown(v) and v.refinements == {"nullness": False, "prefix": "pre"}


def _schema():
    tags = NestedObject({"key": Attribute("key", "string", required=True),
                         "labels": Attribute("labels", ["set", "string"], optional=True, computed=True),
                         "id": Attribute("id", "string", computed=True)}, "set")
    return Block(attributes={
        "id": Attribute("id", "string", computed=True),
        "name": Attribute("name", "string", required=True),
        "region": Attribute("region", "string", optional=True, computed=True),
        "note": Attribute("note", "string", optional=True),
        "tags": Attribute("tags", nested=tags, optional=True),
    }, block_types={"rule": NestedBlock("rule", "list", Block(attributes={
        "path": Attribute("path", "string", required=True),
        "hits": Attribute("hits", "number", computed=True)}))})


def test_proposed_new_state_keeps_computed_prior_and_matches_set_elements():
    b = _schema()
    prior = {"id": "p1", "name": "a", "region": "iad1", "note": "old",
             "tags": [{"key": "k", "labels": [], "id": "t1"}, {"key": "m", "labels": ["x"], "id": "t2"}],
             "rule": [{"path": "/a", "hits": 3}]}
    config = {"id": None, "name": "b", "region": None, "note": None,
              "tags": [{"key": "k", "labels": None, "id": None}, {"key": "m", "labels": None, "id": None}],
              "rule": [{"path": "/a", "hits": None}, {"path": "/b", "hits": None}]}
    p = proposed_new(b, prior, config)
    assert p["id"] == "p1" and p["region"] == "iad1"      # computed, null in config: prior kept
    assert p["note"] is None and p["name"] == "b"          # non-computed: config wins, even null
    assert p["rule"] == [{"path": "/a", "hits": 3}, {"path": "/b", "hits": None}]  # lists by index
    # Set elements: a differing set-typed value stops the match even when computed,
    # so the element whose prior labels are [] finds no partner; the other does.
    by_key = {t["key"]: t for t in p["tags"]}
    assert by_key["k"]["id"] is None
    assert by_key["m"]["id"] is None  # labels ["x"] vs null differ too: no match
    prior["tags"][1]["labels"] = None
    p = proposed_new(b, prior, config)
    assert {t["key"]: t["id"] for t in p["tags"]} == {"k": None, "m": "t2"}


def test_plan_validity_rules():
    b = _schema()
    prior = {"id": "p1", "name": "a", "region": "iad1", "note": "x", "tags": None, "rule": []}
    config = {"id": None, "name": "a", "region": None, "note": None, "tags": None, "rule": []}
    ok = dict(prior, note=None, id=UNKNOWN, region="sfo1")  # computed may change; optional+computed null in config
    assert assert_plan_valid(b, prior, config, ok) == []
    bad = dict(ok, note="x")
    assert assert_plan_valid(b, prior, config, bad) == [
        ((("attr", "note"),), 'planned value cty.StringVal("x") for a non-computed attribute')]
    bad = dict(ok, name="A")
    assert "does not match config value" in assert_plan_valid(b, prior, config, bad)[0][1]
    bad = dict(ok, rule=None)
    assert "must be empty to indicate no blocks, not null" in assert_plan_valid(b, prior, config, bad)[0][1]
    assert assert_plan_valid(b, prior, config, None) == [((), "planned for absence but config wants existence")]


def test_apply_consistency_rules():
    b = _schema()
    planned = {"id": UNKNOWN, "name": "a", "region": "iad1", "note": None,
               "tags": [{"key": "k", "labels": ["x"], "id": UNKNOWN}], "rule": []}
    good = dict(planned, id="p9", tags=[{"key": "k", "labels": ["x"], "id": "t"}])
    assert assert_object_compatible(b, planned, good) == []
    probs = assert_object_compatible(b, planned, dict(good, region="sfo1"))
    assert probs == [((("attr", "region"),), 'was cty.StringVal("iad1"), but now cty.StringVal("sfo1")')]
    probs = assert_object_compatible(b, planned, dict(good, note="n"))
    assert probs[0][1] == 'was null, but now cty.StringVal("n")'
    grown = dict(good, tags=good["tags"] + [{"key": "z", "labels": [], "id": "u"}])
    assert any("does not correlate" in m for _, m in assert_object_compatible(b, planned, grown))
    assert assert_object_compatible(b, planned, None) == [((), "Root object was present, but now absent")]


def test_secret_scan_of_provider_logs():
    from types import SimpleNamespace

    from tfharness import TerraformError
    from tfharness.core import Session
    from tfharness.rpc import ProviderClient
    from tfharness.schema import Schema

    client = ProviderClient.__new__(ProviderClient)
    client.secrets = set()
    schema = Schema(0, _schema())
    client.note_secrets(schema, {"name": "n", "tags": [{"key": "k", "labels": None, "id": None}]})
    assert client.secrets == set()
    schema.block.attributes["note"].sensitive = True
    client.note_secrets(schema, {"note": "s3cr3t-value"}, {"note": "short"})
    assert client.secrets == {"s3cr3t-value"}

    s = Session.__new__(Session)
    s.walk, s.client = "apply", client
    s.tf = SimpleNamespace(env={"KORVEX_API_TOKEN": "tokentokentoken"})
    s.process = SimpleNamespace(stderr_lines=['{"@message":"creating","payload":"{}"}'], extra_stdout=[])
    s.check_logs_for_secrets()
    for leaked in ('{"payload":"{\\"note\\":\\"s3cr3t-value\\"}"}', "auth tokentokentoken"):
        s.process.stderr_lines = [leaked]
        with pytest.raises(TerraformError, match="Secret in provider log") as exc:
            s.check_logs_for_secrets()
        assert "s3cr3t-value" not in str(exc.value) and "tokentokentoken" not in str(exc.value)
