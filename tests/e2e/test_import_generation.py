"""Import with configuration generation, for every importable type, through
the real terraform CLI: an `import` block and `terraform plan
-generate-config-out` write a configuration that, once the secrets the
platform never returns are filled in, validates and plans nothing but the
import. The objects come from each type's per-attribute table (its seed and
base configuration), made by a first working directory. The harness runs
the same cycle (also where terraform is absent): it imports and writes the
configuration as terraform does (every attribute but the computed-only ones,
with its imported value)."""

import copy
import json
import os
import re

import pytest

from plancheck import TypeTable
from test_plan_per_attribute import PROJECT, TABLES, seed_projects

DEPLOYMENT_ENV = {"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"}


def scoped(v, *parts):
    """An import ID: the state's team first when it has one."""
    return "/".join(([v["team_id"]] if v.get("team_id") else []) + list(parts))


IMPORT_IDS = {
    "korvex_project": lambda v: scoped(v, v["id"]),
    "korvex_project_domain": lambda v: scoped(v, v["project_id"], v["domain"]),
    "korvex_custom_environment": lambda v: scoped(v, v["project_id"], v["name"]),
    "korvex_project_deployment_retention": lambda v: scoped(v, v["project_id"]),
    "korvex_project_environment_variable": lambda v: scoped(v, v["project_id"], v["id"]),
    "korvex_shared_environment_variable": lambda v: f"{v['team_id']}/{v['id']}",
    "korvex_dns_record": lambda v: scoped(v, v["id"]),
    "korvex_zelkon": lambda v: scoped(v, v["id"]),
    "korvex_zelkon_schema": lambda v: scoped(v, v["id"]),
    "korvex_zelkon_item": lambda v: scoped(v, v["zelkon_id"], v["key"]),
    "korvex_zelkon_token": lambda v: scoped(v, v["zelkon_id"], v["token"]),
    "korvex_firewall_config": lambda v: scoped(v, v["project_id"]),
    "korvex_firewall_bypass": lambda v: f"{v['team_id']}/{v['id']}",
    "korvex_attack_challenge_mode": lambda v: scoped(v, v["project_id"]),
    "korvex_access_group": lambda v: scoped(v, v["id"]),
    "korvex_access_group_project": lambda v: scoped(v, v["access_group_id"], v["project_id"]),
    "korvex_team_member": lambda v: f"{v['team_id']}/{v['user_id']}",
    "korvex_log_drain": lambda v: scoped(v, v["id"]),
    "korvex_microfrontend_group": lambda v: scoped(v, v["id"]),
    "korvex_microfrontend_group_membership": lambda v: scoped(v, v["microfrontend_group_id"], v["project_id"]),
}


# A bypass rule imports only by "team_id/bypass_rule_id": one in a team.
TEAM_BYPASS = TypeTable(type="korvex_firewall_bypass", provider={"team": "local-team"},
                        seed=seed_projects("team_local"), changes=[],
                        base={"project_id": PROJECT, "domain": "*", "source_ip": "198.51.100.7"})


def first_tables():
    seen = {TEAM_BYPASS.type: TEAM_BYPASS}
    for t in TABLES:
        if t.type in IMPORT_IDS and t.type not in seen:
            seen[t.type] = t
    return [pytest.param(t, id=t.type) for t in seen.values()]


def test_every_importable_type_is_covered():
    """Each importable type has an import ID here and a table to make its object."""
    # The pages are generated from each type's own answer to "does it import"
    # (the docs test keeps them current): a page with the import syntax is an
    # importable type.
    importable = set()
    pages = os.path.join(os.environ.get("KORVEX_SOURCE_DIR", "."), "docs", "resources")
    for name in os.listdir(pages):
        with open(os.path.join(pages, name)) as f:
            if "Import is supported using the following syntax" in f.read():
                importable.add("korvex_" + name.removesuffix(".md"))
    assert importable == set(IMPORT_IDS)
    assert {p.values[0].type for p in first_tables()} == set(IMPORT_IDS)


def fill_secrets(text, values):
    """Puts the source configuration's value in for each `name = null # sensitive`
    line whose name the source configuration sets at its top level (a map or a
    list as JSON, which HCL reads as an object or a tuple)."""
    def put(m):
        name = m.group(2)
        if name not in values or not isinstance(values[name], (str, int, float, bool, dict, list)):
            return m.group(0)
        return f"{m.group(1)}{name} = {json.dumps(values[name])}"
    return re.sub(r"(?m)^(\s*)(\w+)\s*=\s*null\s*# sensitive$", put, text)


def generated(block, value, secrets):
    """The configuration terraform generates for an imported value, the
    secrets filled in: every attribute but the computed-only ones."""
    out = {}
    for name, a in block.attributes.items():
        if a.computed_only:
            continue
        v = secrets.get(name) if a.sensitive else value.get(name)
        if v is None:
            continue
        if a.nested is not None:
            inner = a.nested
            if inner.nesting == "single":
                v = generated(inner, v, {})
            elif inner.nesting == "map":
                v = {k: generated(inner, e, {}) for k, e in v.items()}
            else:
                v = [generated(inner, e, {}) for e in v]
        out[name] = v
    for name, b in getattr(block, "block_types", {}).items():
        v = value.get(name)
        if v:
            out[name] = generated(b.block, v, {}) if b.nesting in ("single", "group") else [
                generated(b.block, e, {}) for e in v]
    return out


def harness_generation(make_tf, table, import_id):
    tf = make_tf(env=DEPLOYMENT_ENV)
    provider = {"korvex": dict(table.provider)}
    placeholder = {"provider": provider, "resource": {table.type: {"t": copy.deepcopy(table.base)}}}
    value = tf.import_resource(table.address, import_id, placeholder)
    with tf.session() as s:
        block = s.schemas.resources[table.type].block
    config = {"provider": provider, "resource": {table.type: {"t": generated(block, value, table.base)}}}
    assert tf.plan_is_empty(config), config


@pytest.mark.parametrize("runner", [pytest.param("cli", marks=pytest.mark.cli), "harness"])
@pytest.mark.parametrize("table", first_tables())
def test_import_generates_a_configuration_that_plans_only_the_import(request, make_tf, platform, table, runner):
    if table.seed:
        table.seed(platform)
    source = make_tf(env=DEPLOYMENT_ENV)
    state = source.apply(table.config())
    import_id = IMPORT_IDS[table.type](state[table.address])
    if runner == "harness":
        harness_generation(make_tf, table, import_id)
        return
    make_tf_cli = request.getfixturevalue("make_tf_cli")

    target = make_tf_cli(env=DEPLOYMENT_ENV, name="target")
    target.set_config({"provider": {"korvex": dict(table.provider)},
                       "import": [{"to": table.address, "id": import_id}]})
    target.init()
    generated = os.path.join(target.workdir, "generated.tf")
    # The generated configuration lacks the secrets: this plan may refuse it
    # for them alone, and still writes it.
    proc = target.run("plan", "-input=false", "-no-color", "-generate-config-out=" + generated, check=False)
    if proc.returncode != 0:
        errors = re.findall(r"Error: (.+)", proc.stdout + proc.stderr)
        # A missing secret is refused as a required attribute, or as a missing
        # one of the plain and write-only forms.
        assert set(errors) <= {"Missing Configuration for Required Attribute", "Invalid Attribute Combination"}, \
            proc.stdout + proc.stderr
    with open(generated) as f:
        text = f.read()
    with open(generated, "w") as f:
        f.write(fill_secrets(text, table.base))

    target.run("validate", "-no-color")
    plan = target.plan()
    change = plan.changes[table.address]
    assert change.raw["change"].get("importing"), change.raw
    # Nothing but the import: no update, no replacement, nothing else.
    assert change.action == "noop", (change.action, change.raw["change"])
    assert [a for a, c in plan.changes.items() if c.action != "noop"] == []


@pytest.mark.cli
def test_token_import_by_its_id_says_what_the_id_is(make_tf_cli, platform):
    """The token's ID cannot find a token (the platform looks tokens up by
    value): the import says so, naming the form, and never repeats a token."""
    [table] = [t for t in TABLES if t.type == "korvex_zelkon_token"][:1]
    table.seed(platform)
    source = make_tf_cli(name="source")
    v = source.apply(table.config())[table.address]
    target = make_tf_cli(name="target")
    target.set_config({"provider": {"korvex": dict(table.provider)}, "resource": {"korvex_zelkon_token": {
        "t": {"zelkon_id": v["zelkon_id"], "label": "reader"}}}})
    target.init()
    proc = target.run("import", "-input=false", "-no-color", "korvex_zelkon_token.t",
                      f"{v['zelkon_id']}/{v['id']}", check=False)
    out = proc.stdout + proc.stderr
    assert proc.returncode != 0
    assert "Missing Resource Import State" not in out
    assert "Error importing Zelkon Token" in out and "not its ID" in out, out
    assert v["token"] not in out
