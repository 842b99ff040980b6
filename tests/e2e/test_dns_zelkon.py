"""DNS records and Zelkon stores (with their schema, items and read tokens),
end to end over the real binary against the local platform: create, a plan
with no change, updates in place, replacements, import by every ID form,
drift, destroy, and the checks and messages around them."""

import copy
import json

import pytest

from plancheck import DELETE, Change, TypeTable
from tfharness import TerraformError

TEAM = {"team": "local-team"}
TEAM_ID = "team_local"
ZELKON_ENDPOINT = "https://zelkon.korvex.com"


def config(resources=None, data=None, provider=None):
    cfg = {"provider": {"korvex": provider or {}}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def requests(platform, method, path):
    return platform.requests(method=method, path=path)


def api(platform, token, method, path, body=None):
    """One call to the platform's API outside Terraform; its decoded answer."""
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


# ================================================================ DNS records

DOMAIN = "example.com"

RECORDS = {
    # Host names written without the final dot that the platform adds.
    "www": {"domain": DOMAIN, "name": "www", "type": "CNAME", "value": "target.example.net"},
    "mx": {"domain": DOMAIN, "name": "", "type": "MX", "value": "mail.example.com", "mx_priority": 0},
    "sip": {"domain": DOMAIN, "name": "_sip._tcp", "type": "SRV",
            "srv": {"priority": 10, "weight": 5, "port": 5060, "target": "sip.example.com"}},
    "api": {"domain": DOMAIN, "name": "api", "type": "A", "value": "192.0.2.10", "ttl": 300,
            "comment": "the API"},
    "spf": {"domain": DOMAIN, "name": "", "type": "TXT", "value": "v=spf1 -all"},
}


def dns_config(records, provider=TEAM):
    return config({"korvex_dns_record": copy.deepcopy(records)}, provider=provider)


def record(tf, name):
    return tf[f"korvex_dns_record.{name}"]


def test_dns_record_cycle(tf, make_tf, platform, token):
    records = copy.deepcopy(RECORDS)
    tf.apply(dns_config(records))

    created = {r["json"]["type"]: r["json"] for r in requests(platform, "POST", r"^/v4/domains/example\.com/records$")}
    assert created["MX"] == {"name": "", "type": "MX", "value": "mail.example.com", "comment": ""}  # no mxPriority 0
    assert created["SRV"]["srv"] == {"port": 5060, "priority": 10, "target": "sip.example.com", "weight": 5}
    assert "value" not in created["SRV"] and "ttl" not in created["CNAME"]
    assert created["A"]["ttl"] == 300

    # The configured form is kept against the platform's final dot.
    assert record(tf, "www")["value"] == "target.example.net"
    assert record(tf, "mx")["value"] == "mail.example.com" and record(tf, "mx")["mx_priority"] == 0
    assert record(tf, "sip")["value"] is None
    assert record(tf, "sip")["srv"] == RECORDS["sip"]["srv"]
    assert record(tf, "www")["ttl"] == 60  # the platform's default
    assert record(tf, "spf")["comment"] == ""
    assert {record(tf, n)["team_id"] for n in RECORDS} == {TEAM_ID}
    assert tf.plan_is_empty()

    # Changes in place: one PATCH per record, and an unconfigured TTL is never sent as 0.
    ids = {n: record(tf, n)["id"] for n in RECORDS}
    platform.clear_requests()
    records["www"]["name"] = "www2"
    records["mx"]["mx_priority"] = 10
    records["sip"]["srv"]["port"] = 5061
    records["api"].update(ttl=600, comment="")
    records["spf"].update(value="v=spf1 ~all", comment="sender policy")
    plan = tf.plan(dns_config(records))
    assert set(plan.actions().values()) == {"update"}
    assert plan["korvex_dns_record.www"].planned["ttl"] == 60  # kept, not unknown
    tf.apply(dns_config(records))
    patches = {r["path"].rsplit("/", 1)[1]: r["json"] for r in requests(platform, "PATCH", r"^/v4/domains/records/")}
    assert set(patches) == set(ids.values())
    assert all(body.get("ttl") != 0 for body in patches.values())
    assert patches[ids["mx"]]["mxPriority"] == 10
    assert patches[ids["api"]]["ttl"] == 600 and patches[ids["api"]]["comment"] == ""
    assert patches[ids["sip"]]["srv"]["port"] == 5061
    assert {n: record(tf, n)["id"] for n in RECORDS} == ids
    assert record(tf, "www")["ttl"] == 60 and record(tf, "sip")["srv"]["port"] == 5061
    assert tf.plan_is_empty()

    # A TTL changed on the platform stays when the configuration leaves it out.
    api(platform, token, "PATCH", f"/v4/domains/records/{ids['www']}?teamId={TEAM_ID}", {"ttl": 120, "comment": ""})
    tf.refresh()
    assert record(tf, "www")["ttl"] == 120
    assert tf.plan_is_empty()

    # Type and domain replace the record.
    records["www"]["type"] = "ALIAS"
    records["spf"]["domain"] = "example.org"
    plan = tf.plan(dns_config(records))
    assert plan.actions() == {**{f"korvex_dns_record.{n}": "noop" for n in RECORDS},
                              "korvex_dns_record.www": "replace", "korvex_dns_record.spf": "replace"}
    tf.apply(dns_config(records))
    assert record(tf, "www")["id"] != ids["www"] and record(tf, "www")["type"] == "ALIAS"
    assert record(tf, "spf")["domain"] == "example.org"
    assert platform.store("dns_records").keys() == {record(tf, n)["id"] for n in RECORDS}
    assert tf.plan_is_empty()

    # Drift: a value changed on the platform is planned back; a deleted record is created again.
    api(platform, token, "PATCH", f"/v4/domains/records/{ids['api']}?teamId={TEAM_ID}",
        {"value": "192.0.2.99", "comment": ""})
    api(platform, token, "DELETE", f"/v2/domains/{DOMAIN}/records/{ids['mx']}?teamId={TEAM_ID}")
    plan = tf.plan()
    assert plan.actions()["korvex_dns_record.api"] == "update"
    assert plan["korvex_dns_record.api"].prior["value"] == "192.0.2.99"
    assert plan.actions()["korvex_dns_record.mx"] == "create"
    tf.apply()
    assert platform.store("dns_records")[ids["api"]]["value"] == "192.0.2.10"
    assert tf.plan_is_empty()

    # A record already gone when it is deleted counts as deleted.
    platform.fault(r"^/v2/domains/example\.com/records/", method="DELETE", status=404)
    tf.destroy()
    assert tf.state == {}
    assert len(platform.store("dns_records")) == 1  # the one whose delete the fault answered


def test_dns_record_import(tf, make_tf, platform):
    tf.apply(dns_config(RECORDS))
    ids = {n: record(tf, n)["id"] for n in RECORDS}

    # Imported values are what the platform answers, final dot included: a
    # configuration that writes the dot plans no change.
    dotted = copy.deepcopy(RECORDS)
    dotted["www"]["value"] += "."
    dotted["mx"]["value"] += "."
    dotted["sip"]["srv"]["target"] += "."
    for form in (lambda i: i, lambda i: f"{TEAM_ID}/{i}"):
        fresh = make_tf(dns_config(dotted))
        for name, rid in ids.items():
            fresh.import_resource(f"korvex_dns_record.{name}", form(rid))
        assert fresh["korvex_dns_record.www"]["value"] == "target.example.net."
        assert fresh["korvex_dns_record.sip"]["srv"]["target"] == "sip.example.com."
        assert fresh["korvex_dns_record.mx"]["mx_priority"] == 0
        assert fresh["korvex_dns_record.api"]["comment"] == "the API"
        assert {fresh[f"korvex_dns_record.{n}"]["team_id"] for n in RECORDS} == {TEAM_ID}
        assert fresh.plan_is_empty()

    # Written without the dot, the imported record plans an update of its value alone.
    fresh = make_tf(dns_config(RECORDS))
    fresh.import_resource("korvex_dns_record.www", ids["www"])
    change = fresh.plan().changes["korvex_dns_record.www"]
    assert change.action == "update"
    assert {k for k in change.planned if change.planned[k] != change.prior[k]} == {"value"}

    platform.clear_requests()
    for bad in ("a/b/c", "team/rec/extra/more"):
        with pytest.raises(TerraformError) as exc:
            make_tf(dns_config(RECORDS)).import_resource("korvex_dns_record.www", bad)
        assert exc.value.summary == "Error importing DNS Record"
        assert exc.value.detail == (f"Invalid id '{bad}' specified. should be in format "
                                    "\"team_id/record_id\" or \"record_id\"")
    assert requests(platform, None, r"domains") == []

    with pytest.raises(TerraformError) as exc:
        make_tf(dns_config(RECORDS)).import_resource("korvex_dns_record.www", "rec_missing")
    assert exc.value.summary == "Error reading DNS Record"
    assert exc.value.detail.startswith("Could not get DNS Record rec_missing, unexpected error: not_found")


def test_dns_record_without_a_team(tf, platform):
    """No team anywhere: the records carry a null team and no team query."""
    tf.apply(dns_config({"spf": RECORDS["spf"]}, provider={}))
    assert record(tf, "spf")["team_id"] is None
    assert all("teamId" not in r["query"] for r in requests(platform, None, r"domains"))
    assert tf.plan_is_empty()

    # Setting a team replaces the record.
    with_team = dns_config({"spf": dict(RECORDS["spf"], team_id=TEAM_ID)}, provider={})
    assert tf.plan(with_team).actions() == {"korvex_dns_record.spf": "replace"}
    tf.apply(with_team)
    assert record(tf, "spf")["team_id"] == TEAM_ID
    tf.destroy()


INVALID = "DNS Record Invalid"


@pytest.mark.parametrize("attrs, errors", [
    # Every broken rule is reported, all at once.
    ({"type": "A", "srv": {"priority": 1, "weight": 1, "port": 1, "target": "x."}, "mx_priority": 5},
     ["The `value` attribute must be set on records of `type` 'A'",
      "The `srv` attribute should only be set on records of `type` 'SRV'",
      "The `mx_priority` attribute should only be set on records of `type` 'MX'"]),
    ({"type": "SRV", "value": "10 5 5060 sip.example.com."},
     ["A DNS Record type of 'SRV' requires the `srv` attribute to be set",
      "The `value` attribute should not be set on records of `type` 'SRV'"]),
    ({"type": "MX", "value": "mail.example.com"},
     ["A DNS Record type of 'MX' requires the `mx_priority` attribute to be set"]),
])
def test_dns_record_configuration_rules(tf, attrs, errors):
    with pytest.raises(TerraformError) as exc:
        tf.validate(dns_config({"r": {"domain": DOMAIN, "name": "x", **attrs}}))
    found = sorted(d.detail for d in exc.value.errors if d.summary == INVALID)
    assert found == sorted(errors)


@pytest.mark.parametrize("attrs, summary", [
    ({"ttl": 59}, "Invalid Attribute Value"),
    ({"ttl": 2147483648}, "Invalid Attribute Value"),
    ({"comment": "c" * 501}, "Invalid Attribute Value Length"),
    ({"type": "SPF"}, "Invalid Attribute Value Match"),
])
def test_dns_record_attribute_checks(tf, attrs, summary):
    cfg = dns_config({"r": {**RECORDS["api"], **attrs}})
    with pytest.raises(TerraformError) as exc:
        tf.validate(cfg)
    assert exc.value.has(summary)


def test_dns_record_refusals_and_odd_answers(tf, platform):
    # The platform's refusal reaches the user whole (an A record's address is checked at validation already).
    with pytest.raises(TerraformError) as exc:
        tf.apply(dns_config({"bad": dict(RECORDS["api"], type="CNAME", value="not a host")}))
    assert exc.value.summary == "Error creating DNS Record"
    assert exc.value.detail.startswith("Could not create DNS Record, unexpected error: invalid_value - ")

    # An MX value that does not split in two cannot be read back.
    tf.apply(dns_config({"mx": RECORDS["mx"]}))
    rid = record(tf, "mx")["id"]
    platform.fault(r"^/domains/records/", method="GET", status=200,
                   body={"id": rid, "name": "", "recordType": "MX", "value": "mail.example.com.", "ttl": 60,
                         "comment": "", "domain": DOMAIN})
    with pytest.raises(TerraformError) as exc:
        tf.refresh()
    assert exc.value.summary == "Error parsing DNS Record response"
    assert exc.value.detail == "expected a 2 part value '{priority} {value}', but got mail.example.com."

    # The same answer right after a create: the record exists, so it stays in
    # state (tainted) and the next apply replaces it instead of leaving it behind.
    tf.destroy()
    platform.fault(r"^/domains/records/", method="GET", status=200,
                   body={"name": "", "recordType": "MX", "value": "broken", "ttl": 60, "comment": "",
                         "domain": DOMAIN})
    with pytest.raises(TerraformError) as exc:
        tf.apply(dns_config({"mx": RECORDS["mx"]}))
    assert exc.value.summary == "Error parsing DNS Record response"
    assert exc.value.detail.startswith("Could not parse create DNS Record response, unexpected error: ")
    assert tf.state["korvex_dns_record.mx"].tainted
    first = record(tf, "mx")["id"]
    assert list(platform.store("dns_records")) == [first]
    tf.apply()
    assert list(platform.store("dns_records")) == [record(tf, "mx")["id"]] != [first]
    tf.destroy()


# ================================================================ Zelkon

SCHEMA = {"type": "object",
          "properties": {"greeting": {"type": "string", "maxLength": 20}},
          "additionalProperties": {"type": "string"}}
SECRET_VALUE = "item-secret-value-0042"


def compact(value):
    """The compact form the provider sends and reads back."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def zelkon_config(schema_text=None, name="config-store", greeting="hello", secret_key="api key",
                  label="reader", data=True, provider=TEAM):
    store = "${korvex_zelkon.s.id}"
    resources = {
        "korvex_zelkon": {"s": {"name": name}},
        "korvex_zelkon_schema": {"s": {"id": store, "definition": schema_text or json.dumps(SCHEMA, indent=2)}},
        "korvex_zelkon_item": {
            "greeting": {"zelkon_id": store, "key": "greeting", "value": greeting,
                         "depends_on": ["korvex_zelkon_schema.s"]},
            "secret": {"zelkon_id": store, "key": secret_key, "value": SECRET_VALUE,
                       "depends_on": ["korvex_zelkon_schema.s"]},
        },
        "korvex_zelkon_token": {"t": {"zelkon_id": store, "label": label}},
    }
    sources = {
        "korvex_zelkon": {"s": {"id": store}},
        "korvex_zelkon_schema": {"s": {"id": "${korvex_zelkon_schema.s.id}"}},
        "korvex_zelkon_item": {"greeting": {"id": "${korvex_zelkon_item.greeting.zelkon_id}", "key": "greeting"}},
        "korvex_zelkon_token": {"t": {"zelkon_id": "${korvex_zelkon_token.t.zelkon_id}",
                                      "token": "${korvex_zelkon_token.t.token}"}},
    } if data else None
    return config(resources, sources, provider)


def assert_no_item_secret(tf):
    assert SECRET_VALUE not in tf.logs()


def test_zelkon_cycle(tf, platform, token):
    tf.apply(zelkon_config())
    store = tf["korvex_zelkon.s"]
    zid = store["id"]
    assert store == {"id": zid, "name": "config-store", "team_id": TEAM_ID}
    stored = platform.store("zelkon")[zid]
    assert stored["_schema"] == SCHEMA
    assert stored["_items"] == {"greeting": "hello", "api key": SECRET_VALUE}

    # The definition travels compact with sorted members; the state keeps the configured text.
    [upsert] = requests(platform, "POST", rf"^/v1/zelkon/{zid}/schema$")
    assert upsert["body"] == '{"definition":' + compact(SCHEMA) + "}"
    assert tf["korvex_zelkon_schema.s"] == {"id": zid, "definition": json.dumps(SCHEMA, indent=2),
                                            "team_id": TEAM_ID}
    items = [r["json"] for r in requests(platform, "PATCH", rf"^/v1/zelkon/{zid}/items$")]
    assert {"items": [{"operation": "upsert", "key": "greeting", "value": "hello"}]} in items
    assert tf["korvex_zelkon_item.greeting"] == {"zelkon_id": zid, "team_id": TEAM_ID, "key": "greeting",
                                                "value": "hello"}

    tok = tf["korvex_zelkon_token.t"]
    assert tok["label"] == "reader" and tok["zelkon_id"] == zid
    assert tok["team_id"] == TEAM_ID  # the team its calls were scoped to: the provider's
    assert tok["token"].startswith("zk_") and tok["id"].startswith("zkt_")
    assert tok["connection_string"] == f"{ZELKON_ENDPOINT}/{zid}?token={tok['token']}"

    values = tf.values()
    assert values["data.korvex_zelkon.s"] == store
    assert values["data.korvex_zelkon_schema.s"]["definition"] == compact(SCHEMA)
    assert values["data.korvex_zelkon_item.greeting"]["value"] == "hello"
    assert values["data.korvex_zelkon_token.t"]["label"] == "reader"
    assert values["data.korvex_zelkon_token.t"]["connection_string"] == tok["connection_string"]
    assert tf.plan_is_empty()

    # In place: a new name (PUT, same ID) and a new definition (one upsert).
    platform.clear_requests()
    schema2 = copy.deepcopy(SCHEMA)
    schema2["properties"]["greeting"]["maxLength"] = 30
    cfg = zelkon_config(json.dumps(schema2, indent=2), name="renamed-store")
    plan = tf.plan(cfg)
    assert plan.actions()["korvex_zelkon.s"] == "update"
    assert plan.actions()["korvex_zelkon_schema.s"] == "update"
    assert {plan.actions()[a] for a in ("korvex_zelkon_item.greeting", "korvex_zelkon_item.secret",
                                        "korvex_zelkon_token.t")} == {"noop"}
    tf.apply(cfg)
    [put] = requests(platform, "PUT", rf"^/v1/zelkon/{zid}$")
    assert put["json"] == {"slug": "renamed-store"}
    assert tf["korvex_zelkon.s"]["id"] == zid
    assert platform.store("zelkon")[zid]["_schema"] == schema2
    assert requests(platform, "PATCH", "items") == []
    assert requests(platform, "POST", "/token$") == [] and requests(platform, "DELETE", "/tokens$") == []
    assert tf.plan_is_empty()

    # Re-formatting the definition is an update that sends the same body.
    platform.clear_requests()
    cfg = zelkon_config(compact(schema2), name="renamed-store")
    tf.apply(cfg)
    [upsert] = requests(platform, "POST", rf"^/v1/zelkon/{zid}/schema$")
    assert upsert["body"] == '{"definition":' + compact(schema2) + "}"
    assert tf.plan_is_empty()

    # Items and tokens are replaced, never updated: the old item is deleted, then the new one written.
    platform.clear_requests()
    old_token = tok["token"]
    cfg = zelkon_config(compact(schema2), name="renamed-store", greeting="hello again", secret_key="api-key",
                        label="reader-2")
    plan = tf.plan(cfg)
    for a in ("korvex_zelkon_item.greeting", "korvex_zelkon_item.secret", "korvex_zelkon_token.t"):
        assert plan.actions()[a] == "replace", a
    tf.apply(cfg)
    ops = [r["json"]["items"][0] for r in requests(platform, "PATCH", rf"^/v1/zelkon/{zid}/items$")]
    greeting_ops = [(o["operation"], o["value"]) for o in ops if o["key"] == "greeting"]
    assert greeting_ops == [("delete", ""), ("upsert", "hello again")]
    assert platform.store("zelkon")[zid]["_items"] == {"greeting": "hello again", "api-key": SECRET_VALUE}
    [deleted] = requests(platform, "DELETE", rf"^/v1/zelkon/{zid}/tokens$")
    assert deleted["json"] == {"tokens": [old_token]}
    assert tf["korvex_zelkon_token.t"]["token"] != old_token
    assert tf.plan_is_empty()

    # Drift: each change made on the platform shows in the next plan.
    api(platform, token, "PATCH", f"/v1/zelkon/{zid}/items?teamId={TEAM_ID}",
        {"items": [{"operation": "upsert", "key": "greeting", "value": "changed"}]})
    api(platform, token, "PUT", f"/v1/zelkon/{zid}?teamId={TEAM_ID}", {"slug": "other-name"})
    api(platform, token, "POST", f"/v1/zelkon/{zid}/schema?teamId={TEAM_ID}", {"definition": SCHEMA})
    api(platform, token, "DELETE", f"/v1/zelkon/{zid}/tokens?teamId={TEAM_ID}",
        {"tokens": [tf["korvex_zelkon_token.t"]["token"]]})
    plan = tf.plan()
    assert plan.actions()["korvex_zelkon_item.greeting"] == "replace"
    assert plan.actions()["korvex_zelkon.s"] == "update"
    assert plan.actions()["korvex_zelkon_schema.s"] == "update"
    assert plan.actions()["korvex_zelkon_token.t"] == "create"
    assert plan.actions()["korvex_zelkon_item.secret"] == "noop"
    tf.apply()
    assert platform.store("zelkon")[zid]["_schema"] == schema2
    assert tf.plan_is_empty()

    # A schema removed on the platform is created again.
    api(platform, token, "DELETE", f"/v1/zelkon/{zid}/schema?teamId={TEAM_ID}")
    assert tf.plan().actions()["korvex_zelkon_schema.s"] == "create"

    tf.destroy()
    assert [a for a in tf.state if not a.startswith("data.")] == []
    assert platform.store("zelkon") == {}
    assert_no_item_secret(tf)


def test_zelkon_import(tf, make_tf, platform):
    final = zelkon_config(compact(SCHEMA), data=False)
    tf.apply(final)
    zid = tf["korvex_zelkon.s"]["id"]
    tok = tf["korvex_zelkon_token.t"]["token"]

    forms = [
        {"korvex_zelkon.s": zid, "korvex_zelkon_schema.s": zid,
         "korvex_zelkon_item.greeting": f"{zid}/greeting", "korvex_zelkon_item.secret": f"{zid}/api key",
         "korvex_zelkon_token.t": f"{zid}/{tok}"},
        {"korvex_zelkon.s": f"{TEAM_ID}/{zid}", "korvex_zelkon_schema.s": f"{TEAM_ID}/{zid}",
         "korvex_zelkon_item.greeting": f"{TEAM_ID}/{zid}/greeting",
         "korvex_zelkon_item.secret": f"{TEAM_ID}/{zid}/api key",
         "korvex_zelkon_token.t": f"{TEAM_ID}/{zid}/{tok}"},
    ]
    for ids in forms:
        fresh = make_tf(final)
        for address, import_id in ids.items():
            fresh.import_resource(address, import_id)
        assert fresh["korvex_zelkon_schema.s"]["definition"] == compact(SCHEMA)
        assert fresh["korvex_zelkon_item.secret"]["value"] == SECRET_VALUE
        assert fresh["korvex_zelkon_token.t"]["connection_string"] == tf["korvex_zelkon_token.t"]["connection_string"]
        assert fresh["korvex_zelkon_token.t"]["id"] == tf["korvex_zelkon_token.t"]["id"]
        assert fresh["korvex_zelkon.s"]["team_id"] == TEAM_ID
        assert fresh.plan_is_empty()
        assert_no_item_secret(fresh)

    platform.clear_requests()
    bad_ids = [
        ("korvex_zelkon.s", "a/b/c", "Error importing Zelkon", '"team_id/zelkon_id" or "zelkon_id"'),
        ("korvex_zelkon_schema.s", "a/b/c", "Error importing Zelkon Schema", '"team_id/zelkon_id" or "zelkon_id"'),
        ("korvex_zelkon_item.greeting", "greeting", "Error importing Zelkon Item",
         '"team_id/zelkon_id/key" or "zelkon_id/key"'),
        ("korvex_zelkon_item.greeting", "a/b/c/d", "Error importing Zelkon Item",
         '"team_id/zelkon_id/key" or "zelkon_id/key"'),
        ("korvex_zelkon_token.t", "only-one", "Error importing zelkon token",
         '"team_id/zelkon_id/token" or "zelkon_id/token"'),
    ]
    for address, bad, summary, forms_text in bad_ids:
        with pytest.raises(TerraformError) as exc:
            make_tf(final).import_resource(address, bad)
        assert exc.value.summary == summary
        assert exc.value.detail == f"Invalid id '{bad}' specified. should be in format {forms_text}"
    assert requests(platform, None, r"^/v1/zelkon") == []

    # Importing what does not exist imports nothing.
    fresh = make_tf(final)
    with pytest.raises(TerraformError):
        fresh.import_resource("korvex_zelkon_item.greeting", f"{zid}/missing-key")
    assert "korvex_zelkon_item.greeting" not in fresh.state


def test_zelkon_on_the_personal_account(tf, platform):
    """No team anywhere: the store's owner is the user, which is no team to
    send back; the state keeps the team the provider used (none)."""
    cfg = zelkon_config(provider={}, data=False)
    tf.apply(cfg)
    zid = tf["korvex_zelkon.s"]["id"]
    assert platform.store("zelkon")[zid]["ownerId"] == "usr_local"
    assert tf["korvex_zelkon.s"]["team_id"] is None
    assert tf["korvex_zelkon_schema.s"]["team_id"] is None
    assert tf["korvex_zelkon_item.greeting"]["team_id"] == ""  # items keep the empty team as it came
    assert tf["korvex_zelkon_token.t"]["team_id"] is None
    platform.clear_requests()
    assert tf.plan_is_empty()
    reads = requests(platform, "GET", r"^/v1/zelkon/")
    assert reads and all("teamId" not in r["query"] for r in reads)

    # Moving the store to a team replaces it.
    cfg["resource"]["korvex_zelkon"]["s"]["team_id"] = TEAM_ID
    assert tf.plan(cfg).actions()["korvex_zelkon.s"] == "replace"
    tf.destroy(cfg)
    assert platform.store("zelkon") == {}


def test_zelkon_missing_objects(tf, platform, token):
    store = api(platform, token, "POST", "/v1/zelkon", {"slug": "bare"})
    api(platform, token, "PATCH", f"/v1/zelkon/{store['id']}/items",
        {"items": [{"operation": "upsert", "key": "obj", "value": {"not": "a string"}}]})
    cases = [
        ("korvex_zelkon_schema", {"id": store["id"]}, "Error reading Zelkon Schema", "Zelkon Schema not found"),
        ("korvex_zelkon_item", {"id": store["id"], "key": "absent"}, "Error reading ZelkonItem",
         "Zelkon Item not found"),
        ("korvex_zelkon_item", {"id": store["id"], "key": "obj"}, "Error reading ZelkonItem", "unexpected error: "),
        ("korvex_zelkon", {"id": "zlk_missing"}, "Error reading Zelkon", "not_found"),
        ("korvex_zelkon_token", {"zelkon_id": store["id"], "token": "zk_not-a-token-0000"},
         "Error reading Zelkon Token", "not_found"),
    ]
    for kind, attrs, summary, part in cases:
        with pytest.raises(TerraformError) as exc:
            tf.plan(config(data={kind: {"x": attrs}}))
        assert exc.value.has(summary, part), (kind, attrs, exc.value)

    # A schema or token removed outside Terraform leaves the state at the next refresh.
    cfg = config({"korvex_zelkon_schema": {"s": {"id": store["id"], "definition": "{}"}},
                  "korvex_zelkon_token": {"t": {"zelkon_id": store["id"], "label": "t"}},
                  "korvex_zelkon_item": {"i": {"zelkon_id": store["id"], "key": "k", "value": "v"}}})
    tf.apply(cfg)
    api(platform, token, "DELETE", f"/v1/zelkon/{store['id']}")
    tf.refresh()
    assert tf.state == {}


@pytest.mark.parametrize("kind, attrs, summary", [
    ("korvex_zelkon", {"name": "n" * 33}, "Invalid Attribute Value Match"),
    ("korvex_zelkon", {"name": "Upper"}, "Invalid Attribute Value Match"),
    ("korvex_zelkon", {"name": "with.dot"}, "Invalid Attribute Value Match"),
    ("korvex_zelkon_token", {"zelkon_id": "zlk_x", "label": "l" * 53}, "Invalid Attribute Value Length"),
    ("korvex_zelkon_schema", {"id": "zlk_x", "definition": "{not json"}, "Invalid value provided"),
])
def test_zelkon_attribute_checks(tf, kind, attrs, summary):
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({kind: {"x": attrs}}))
    assert exc.value.has(summary)


def test_zelkon_checks_that_pass(tf):
    tf.validate(config({"korvex_zelkon": {"x": {"name": ""}},
                        "korvex_zelkon_token": {"t": {"zelkon_id": "zlk_x", "label": "l" * 52}}}))
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_zelkon": {"x": {"name": "n" * 33}}}))
    assert exc.value.has("Invalid Attribute Value Match", "The name of an Zelkon can only contain up to 32 "
                         "alphanumeric lowercase characters, hyphens and underscores.")


def test_zelkon_schema_refuses_items(tf, platform):
    cfg = zelkon_config(data=False)
    cfg["resource"]["korvex_zelkon_item"]["greeting"]["value"] = "g" * 21
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg)
    assert exc.value.summary == "Error creating Zelkon Item"
    assert "schema_validation_failed" in exc.value.detail
    assert "korvex_zelkon_item.greeting" not in tf.state
    assert_no_item_secret(tf)
    tf.destroy(cfg)


# ================================================================ one attribute at a time
# Tables of the per-attribute plan check (plancheck.py); test_plan_per_attribute
# runs them with every other type's.

OTHER_TEAM = "team_other"


def seed_other_team(platform):
    platform.seed(teams=[{"id": OTHER_TEAM, "slug": "other-team", "name": "Other Team"}])


DNS_PATCH = ("PATCH", r"^/v4/domains/records/[^/]+$")
DNS_REPLACE = [("DELETE", r"^/v2/domains/[^/]+/records/[^/]+$"), ("POST", r"^/v4/domains/[^/]+/records$")]
DNS_REPLACED = ("id", "ttl", "team_id")

DNS_TABLES = [
    TypeTable(
        type="korvex_dns_record", provider=TEAM, seed=seed_other_team, replaced=DNS_REPLACED,
        base={"domain": DOMAIN, "name": "www", "type": "CNAME", "value": "target.example.net", "comment": "note"},
        changes=[
            Change("name", {"name": "www2"}, calls=[DNS_PATCH]),
            Change("value", {"value": "other.example.net"}, calls=[DNS_PATCH], cli=True),
            Change("ttl", {"ttl": 300}, calls=[DNS_PATCH]),
            Change("comment", {"comment": "changed"}, calls=[DNS_PATCH]),
            Change("comment removed", {"comment": DELETE}, paths=("comment",), calls=[DNS_PATCH]),
            Change("type", {"type": "ALIAS"}, action="replace", calls=DNS_REPLACE),
            Change("domain", {"domain": "example.org"}, action="replace", calls=DNS_REPLACE),
            Change("team_id", {"team_id": OTHER_TEAM}, action="replace", calls=DNS_REPLACE, cli=True),
        ]),
    TypeTable(
        type="korvex_dns_record", provider=TEAM, replaced=DNS_REPLACED,
        base={"domain": DOMAIN, "name": "", "type": "MX", "value": "mail.example.com", "mx_priority": 10},
        changes=[
            Change("mx_priority", {"mx_priority": 0}, calls=[DNS_PATCH]),
            Change("mx value", {"value": "mx.example.net"}, calls=[DNS_PATCH]),
        ]),
    TypeTable(
        type="korvex_dns_record", provider=TEAM, replaced=DNS_REPLACED,
        base={"domain": DOMAIN, "name": "_sip._tcp", "type": "SRV",
              "srv": {"priority": 10, "weight": 5, "port": 5060, "target": "sip.example.com"}},
        changes=[
            Change("srv.port", {"srv.port": 5061}, calls=[DNS_PATCH]),
            Change("srv.target", {"srv.target": "sip2.example.com."}, calls=[DNS_PATCH]),
        ]),
]

STORES = {"korvex_zelkon": {"s": {"name": "plan-store-one"}, "s2": {"name": "plan-store-two"},
                            "o": {"name": "plan-store-other", "team_id": OTHER_TEAM}}}
STORE_ONE, STORE_TWO, STORE_OTHER = ("${korvex_zelkon.s.id}", "${korvex_zelkon.s2.id}", "${korvex_zelkon.o.id}")
SCHEMA_POST = ("POST", r"^/v1/zelkon/[^/]+/schema$")
ITEM_PATCH = ("PATCH", r"^/v1/zelkon/[^/]+/items$")
TOKEN_REPLACE = [("DELETE", r"^/v1/zelkon/[^/]+/tokens$"), ("POST", r"^/v1/zelkon/[^/]+/token$")]

ZELKON_TABLES = [
    TypeTable(
        type="korvex_zelkon", provider=TEAM, seed=seed_other_team, replaced=("id", "team_id"),
        base={"name": "plan-store"},
        changes=[
            Change("name", {"name": "plan-store-renamed"}, calls=[("PUT", r"^/v1/zelkon/[^/]+$")], cli=True),
            Change("team_id", {"team_id": OTHER_TEAM}, action="replace",
                   calls=[("DELETE", r"^/v1/zelkon/[^/]+$"), ("POST", r"^/v1/zelkon$")]),
        ]),
    TypeTable(
        type="korvex_zelkon_schema", provider=TEAM, seed=seed_other_team, others=STORES, replaced=("team_id",),
        base={"id": STORE_ONE, "definition": '{"type": "object"}'},
        changes=[
            Change("definition", {"definition": '{"type": "object", "maxProperties": 5}'}, calls=[SCHEMA_POST],
                   cli=True),
            Change("definition reformatted", {"definition": '{\n  "type" : "object"\n}'}, calls=[SCHEMA_POST]),
            Change("id", {"id": STORE_TWO}, action="replace",
                   calls=[("DELETE", r"^/v1/zelkon/[^/]+/schema$"), SCHEMA_POST]),
            Change("team_id", {"team_id": OTHER_TEAM, "id": STORE_OTHER}, action="replace",
                   calls=[("DELETE", r"^/v1/zelkon/[^/]+/schema$"), SCHEMA_POST]),
        ]),
    TypeTable(
        type="korvex_zelkon_item", provider=TEAM, seed=seed_other_team, others=STORES, replaced=("team_id",),
        base={"zelkon_id": STORE_ONE, "key": "greeting", "value": "hello"},
        changes=[
            Change("value", {"value": "hello again"}, action="replace", calls=[ITEM_PATCH, ITEM_PATCH], cli=True),
            Change("key", {"key": "salutation"}, action="replace", calls=[ITEM_PATCH, ITEM_PATCH]),
            Change("zelkon_id", {"zelkon_id": STORE_TWO}, action="replace", calls=[ITEM_PATCH, ITEM_PATCH]),
            Change("team_id", {"team_id": OTHER_TEAM, "zelkon_id": STORE_OTHER}, action="replace",
                   calls=[ITEM_PATCH, ITEM_PATCH]),
        ]),
    TypeTable(
        type="korvex_zelkon_token", provider=TEAM, seed=seed_other_team, others=STORES,
        replaced=("id", "token", "connection_string", "team_id"),
        base={"zelkon_id": STORE_ONE, "label": "reader"},
        changes=[
            Change("label", {"label": "reader-two"}, action="replace", calls=TOKEN_REPLACE, cli=True),
            Change("zelkon_id", {"zelkon_id": STORE_TWO}, action="replace", calls=TOKEN_REPLACE),
            Change("team_id", {"team_id": OTHER_TEAM, "zelkon_id": STORE_OTHER}, action="replace",
                   calls=TOKEN_REPLACE),
        ]),
]

PLAN_TABLES = DNS_TABLES + ZELKON_TABLES


# ================================================================ whole configurations, real CLI and harness

@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf):
    """The real terraform CLI (skipped without terraform on the PATH) or the harness."""
    if request.param == "cli":
        return request.getfixturevalue("make_tf_cli")()
    return make_tf()


def managed(values):
    return {a: v for a, v in values.items() if not a.startswith("data.")}


def forget(runner, address):
    if hasattr(runner, "state_rm"):
        runner.state_rm(address)
    else:
        del runner.state[address]


def test_dns_records_in_one_configuration(runner, platform, token):
    cfg = dns_config(RECORDS)
    state = managed(runner.apply(cfg))
    assert len(state) == len(RECORDS)
    assert state["korvex_dns_record.www"]["value"] == "target.example.net"
    assert state["korvex_dns_record.sip"]["srv"]["target"] == "sip.example.com"
    assert runner.plan_is_empty(cfg)

    # Every record changes in place in one apply; none is replaced, no TTL is sent as 0.
    records = copy.deepcopy(RECORDS)
    records["www"]["name"] = "www2"
    records["mx"].update(mx_priority=5, value="mx.example.com")
    records["sip"]["srv"]["weight"] = 7
    records["api"]["ttl"] = 900
    records["spf"]["comment"] = "sender policy"
    cfg2 = dns_config(records)
    plan = runner.plan(cfg2)
    assert set(plan.actions().values()) == {"update"}
    platform.clear_requests()
    after = managed(runner.apply(cfg2, plan=plan))
    assert {a: v["id"] for a, v in after.items()} == {a: v["id"] for a, v in state.items()}
    assert all(r["json"].get("ttl") != 0 for r in requests(platform, "PATCH", r"^/v4/domains/records/"))
    assert after["korvex_dns_record.mx"]["value"] == "mx.example.com"
    assert runner.plan_is_empty(cfg2)

    # Forget two records and import them back, by both ID forms.
    forget(runner, "korvex_dns_record.api")
    forget(runner, "korvex_dns_record.spf")
    runner.import_resource("korvex_dns_record.api", after["korvex_dns_record.api"]["id"], config=cfg2)
    runner.import_resource("korvex_dns_record.spf", f"{TEAM_ID}/{after['korvex_dns_record.spf']['id']}", config=cfg2)
    assert runner.plan_is_empty(cfg2)

    # Deleted on the platform: planned again.
    api(platform, token, "DELETE",
        f"/v2/domains/{DOMAIN}/records/{after['korvex_dns_record.www']['id']}?teamId={TEAM_ID}")
    assert runner.plan(cfg2).actions()["korvex_dns_record.www"] == "create"

    runner.destroy(cfg2)
    assert managed(runner.values()) == {}
    assert platform.store("dns_records") == {}


def test_zelkon_in_one_configuration(runner, platform, token):
    cfg = zelkon_config()
    state = runner.apply(cfg)
    assert len(managed(state)) == 5
    zid = state["korvex_zelkon.s"]["id"]
    tok = state["korvex_zelkon_token.t"]
    assert tok["connection_string"] == f"{ZELKON_ENDPOINT}/{zid}?token={tok['token']}"
    assert state["data.korvex_zelkon_item.greeting"]["value"] == "hello"
    assert runner.plan_is_empty(cfg)

    # In place: the store's name and the schema; replaced: an item and the token.
    cfg2 = zelkon_config(compact(SCHEMA), name="renamed-store", greeting="hi", label="reader-2")
    plan = runner.plan(cfg2)
    actions = managed(plan.actions())
    assert actions == {"korvex_zelkon.s": "update", "korvex_zelkon_schema.s": "update",
                       "korvex_zelkon_item.greeting": "replace", "korvex_zelkon_item.secret": "noop",
                       "korvex_zelkon_token.t": "replace"}
    state = runner.apply(cfg2, plan=plan)
    assert state["korvex_zelkon.s"]["id"] == zid
    assert platform.store("zelkon")[zid]["_items"] == {"greeting": "hi", "api key": SECRET_VALUE}
    assert runner.plan_is_empty(cfg2)

    # Forget everything and import it back.
    tok = state["korvex_zelkon_token.t"]["token"]
    imports = {"korvex_zelkon.s": zid, "korvex_zelkon_schema.s": f"{TEAM_ID}/{zid}",
               "korvex_zelkon_item.greeting": f"{zid}/greeting",
               "korvex_zelkon_item.secret": f"{TEAM_ID}/{zid}/api key", "korvex_zelkon_token.t": f"{zid}/{tok}"}
    for address in imports:
        forget(runner, address)
    for address, import_id in imports.items():
        runner.import_resource(address, import_id, config=cfg2)
    assert runner.plan_is_empty(cfg2)

    # Changed on the platform: the item is replaced, the store renamed back.
    api(platform, token, "PATCH", f"/v1/zelkon/{zid}/items?teamId={TEAM_ID}",
        {"items": [{"operation": "upsert", "key": "greeting", "value": "changed"}]})
    api(platform, token, "PUT", f"/v1/zelkon/{zid}?teamId={TEAM_ID}", {"slug": "elsewhere"})
    actions = managed(runner.plan(cfg2).actions())
    assert actions["korvex_zelkon_item.greeting"] == "replace" and actions["korvex_zelkon.s"] == "update"

    runner.destroy(cfg2)
    assert managed(runner.values()) == {}
    assert platform.store("zelkon") == {}


@pytest.mark.cli
def test_providers_schema_lists_the_types(tf_cli):
    tf_cli.set_config({"provider": {"korvex": {}}})
    tf_cli.init()
    schema = json.loads(tf_cli.run("providers", "schema", "-json").stdout)
    [provider] = schema["provider_schemas"].values()
    assert {"korvex_dns_record", "korvex_zelkon", "korvex_zelkon_schema", "korvex_zelkon_item",
            "korvex_zelkon_token"} <= set(provider["resource_schemas"])
    assert {"korvex_zelkon", "korvex_zelkon_schema", "korvex_zelkon_item",
            "korvex_zelkon_token"} <= set(provider["data_source_schemas"])
    token = provider["resource_schemas"]["korvex_zelkon_token"]["block"]["attributes"]
    assert token["token"]["sensitive"] and token["connection_string"]["sensitive"]


def test_zelkon_gone_before_its_update(tf, platform, token):
    """Deleted between plan and apply: the update reports it, and the next
    plan creates the store again."""
    tf.apply(config({"korvex_zelkon": {"s": {"name": "first"}}}, provider=TEAM))
    zid = tf["korvex_zelkon.s"]["id"]
    cfg = config({"korvex_zelkon": {"s": {"name": "second"}}}, provider=TEAM)
    plan = tf.plan(cfg)
    api(platform, token, "DELETE", f"/v1/zelkon/{zid}?teamId={TEAM_ID}")
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg, plan=plan)
    assert exc.value.summary == "Error updating Zelkon"
    assert exc.value.detail == f"Could not update Zelkon {TEAM_ID} {zid}, unexpected error: not_found - " \
                               f"Zelkon store {zid} not found."
    assert tf.plan(cfg).actions() == {"korvex_zelkon.s": "create"}
