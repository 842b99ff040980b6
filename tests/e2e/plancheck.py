"""The per-attribute plan check: change one configured attribute at a time.

For every change in a type's table, starting from a freshly applied base
configuration on a reset platform:

1. the plan shows the resource under test with the expected action
   (`update`, or `replace` for attributes that replace) and every other
   resource unchanged;
2. the changed attribute paths of the plan are exactly the configured ones
   plus, at most, the computed attributes that the table lists as followers;
3. planning made no write call to the platform, and applying the saved plan
   makes exactly the write calls (every method but GET) that the table lists;
4. the next plan is empty.

It runs through the harness (`tf`, every change) and through the real
Terraform CLI (`tf_cli`, the changes marked `cli=True`; skipped where
terraform is not on the PATH).

Adding a type
-------------
In tests/e2e/test_plan_per_attribute.py (or a test file of your own), build a
`TypeTable` and add it to `TABLES`:

    TypeTable(
        type="korvex_thing",
        base={"project_id": PROJECT, "name": "one"},   # the resource under test, always named "t"
        others={"korvex_project": {"p": {...}}},        # more resources the base needs (optional)
        seed=lambda platform: platform.seed(projects=[{"id": PROJECT, "name": "x"}]),
        provider={"team": "local-team"},                # the provider block (optional)
        changes=[
            # `set` maps a path in the resource's configuration to its new value
            # ("a.b" for nested attributes, "a[0].b" for an element of a list or
            # set; DELETE removes it from the configuration).
            Change("name", {"name": "two"},
                   calls=[("PATCH", r"^/v1/things/[^/]+$")]),
            # Attributes that replace: the table's `replaced` paths (computed
            # attributes planned anew, e.g. replaced=("id", "team_id")) may follow.
            Change("project_id", {"project_id": OTHER}, action="replace",
                   calls=[("DELETE", r"^/v1/things/"), ("POST", r"^/v1/things$")]),
            # A known provider fault: a strict xfail that flips once it is mended.
            Change("comment", {"comment": "x"}, calls=[...],
                   xfail="the update erases the comment"),
            # A small sample also runs through the real terraform CLI.
            Change("size", {"size": 2}, calls=[...], cli=True),
        ]),

The changed paths the plan must show default to the keys of `set`, with list
indexes written as the element's label, its "key" or "name" member, else
"*" ("environment[0].value" -> "environment[ALPHA].value"); give `paths=`
when the plan shows the change elsewhere (a whole set, say). A changed path
is allowed when it equals, or lies below, a configured path or a follower;
in followers "[*]" stands for any element ("environment[*].id"), and a
whole element may follow ("environment[ALPHA]": a changed element plans its
computed members anew). Calls are
(method, path regex) pairs, each matched by exactly one request; `may=`
lists writes that are allowed but not required (each at most once); GETs are
never counted. `test_plan_per_attribute.py` turns every table into
parametrised tests with `params(TABLES)` and `base_params(TABLES)`; its
`test_every_registered_type_has_a_table` fails until a newly registered type
has a table there. Run only the harness side with `-m "not cli"`.
"""

import copy
import re
from dataclasses import dataclass, field

import pytest

from tfcli import changed_paths, element_label

DELETE = object()  # as a value in Change.set: remove the attribute from the configuration
ADDRESS_NAME = "t"


@dataclass
class Change:
    name: str
    set: dict
    calls: list = field(default_factory=list)    # [(method, path regex)], writes only
    may: list = field(default_factory=list)      # writes that may happen too, at most once each
    followers: tuple = ()                        # computed paths that may change with it
    paths: tuple = None                          # changed paths the plan must show
    action: str = "update"
    xfail: str = None
    cli: bool = False

    def required_paths(self, config):
        """The configured paths, list indexes turned into element labels
        ("environment[0].value" -> "environment[ALPHA].value")."""
        if self.paths is not None:
            return set(self.paths)
        return {_label_path(config, p) for p in self.set}


@dataclass
class TypeTable:
    type: str
    base: dict
    changes: list
    others: dict = field(default_factory=dict)
    seed: object = None
    replaced: tuple = ()                         # computed paths that follow any replacement
    provider: dict = field(default_factory=dict)

    @property
    def address(self):
        return f"{self.type}.{ADDRESS_NAME}"

    def config(self, resource=None):
        resources = copy.deepcopy(self.others)
        resources.setdefault(self.type, {})[ADDRESS_NAME] = copy.deepcopy(self.base if resource is None else resource)
        return {"provider": {"korvex": copy.deepcopy(self.provider)}, "resource": resources}

    def changed_config(self, change):
        resource = copy.deepcopy(self.base)
        for path, value in change.set.items():
            _assign(resource, path, value)
        return self.config(resource)


def _steps(path):
    out = []
    for part in path.split("."):
        m = re.fullmatch(r"([^\[]+)((?:\[\d+\])*)", part)
        out.append(m.group(1))
        out += [int(i) for i in re.findall(r"\[(\d+)\]", m.group(2))]
    return out


def _assign(obj, path, value):
    steps = _steps(path)
    for step in steps[:-1]:
        if isinstance(step, str) and obj.get(step) is None:
            obj[step] = {}
        obj = obj[step]
    if value is DELETE:
        obj.pop(steps[-1], None) if isinstance(obj, dict) else obj.pop(steps[-1])
    elif isinstance(obj, list) and steps[-1] == len(obj):
        obj.append(copy.deepcopy(value))
    else:
        obj[steps[-1]] = copy.deepcopy(value)


def _label_path(resource, path):
    out, obj = "", resource
    for step in _steps(path):
        if isinstance(step, int):
            element = obj[step] if isinstance(obj, list) and step < len(obj) else None
            out += f"[{element_label(element)}]"
            obj = element
        else:
            out += f".{step}" if out else step
            obj = obj.get(step) if isinstance(obj, dict) else None
    return out


def _pattern(path):
    """A path as a regex prefix: "[*]" stands for any element label."""
    return re.escape(path).replace(r"\[\*\]", r"\[[^\]]*\]")


def _covered(path, prefixes):
    """Whether path equals, or lies below, one of the prefixes."""
    return any(re.fullmatch(_pattern(p) + r"(?:[.\[].*)?", path) for p in prefixes)


def writes(platform):
    return [(r["method"], r["path"]) for r in platform.requests() if r["method"] != "GET"]


def match_calls(actual, expected):
    """Pairs every expected (method, regex) with one actual write, in the
    order given; returns (unmatched expected, unmatched actual)."""
    left = list(actual)
    missing = []
    for method, pattern in expected:
        hit = next((a for a in left if a[0] == method and re.search(pattern, a[1])), None)
        if hit is None:
            missing.append((method, pattern))
        else:
            left.remove(hit)
    return missing, left


def params(tables, runner="harness"):
    """pytest params (table, change) for every change; with runner="cli"
    only the changes marked cli=True. Known faults are strict xfails."""
    out = []
    for table in tables:
        for change in table.changes:
            if runner == "cli" and not change.cli:
                continue
            marks = [pytest.mark.xfail(strict=True, reason=change.xfail)] if change.xfail else []
            out.append(pytest.param(table, change, id=f"{table.type}-{change.name}", marks=marks))
    return out


def base_params(tables):
    return [pytest.param(t, id=t.type) for t in tables]


def plan_changes(plan):
    """address -> (action, sorted changed paths) of every change a plan makes."""
    return {a: (c.action, sorted(changed_paths(c.prior, c.planned)))
            for a, c in plan.changes.items() if c.action != "noop"}


def assert_empty_plan(tf, config=None):
    """Plans again; fails naming what the plan would change."""
    plan = tf.plan(config)
    assert plan.is_empty(), plan_changes(plan)


def check_base(tf, platform, table):
    """The base configuration applies and the next plan is empty."""
    if table.seed:
        table.seed(platform)
    cfg = table.config()
    tf.apply(cfg)
    assert_empty_plan(tf, cfg)


def check_change(tf, platform, table, change):
    """Runs one change of a table through `tf` (harness or CLI); see the module docstring."""
    if table.seed:
        table.seed(platform)
    tf.apply(table.config())
    cfg = table.changed_config(change)

    platform.clear_requests()
    plan = tf.plan(cfg)
    assert writes(platform) == [], "planning wrote to the platform"
    actions = {a: act for a, act in plan.actions().items() if not a.startswith("data.")}
    want = {a: "noop" for a in actions}
    want[table.address] = change.action
    assert actions == want

    ch = plan[table.address]
    changed = changed_paths(ch.prior, ch.planned)
    required = change.required_paths(cfg["resource"][table.type][ADDRESS_NAME])
    allowed = required | set(change.followers)
    if change.action == "replace":
        allowed |= set(table.replaced)
    unexpected = sorted(p for p in changed if not _covered(p, allowed))
    absent = sorted(p for p in required if not any(_covered(c, {p}) or _covered(p, {c}) for c in changed))
    assert (unexpected, absent) == ([], []), f"plan changes {sorted(changed)}"

    platform.clear_requests()
    tf.apply(cfg, plan=plan)
    made = writes(platform)
    missing, extra = match_calls(made, change.calls)
    _, extra = match_calls(extra, change.may)
    assert (missing, extra) == ([], []), f"apply wrote {made}"

    assert_empty_plan(tf, cfg)
