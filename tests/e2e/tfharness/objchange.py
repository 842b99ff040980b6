"""What Terraform core does around a provider's plan and apply: building the
proposed new state from prior state and configuration, checking a planned
value against configuration and prior state, and checking an applied (or
re-planned) value against the plan.

Problems come back as lists of (path, message) pairs; paths are tuples of
steps as in values.format_path.
"""

from .schema import Block
from .values import (UNKNOWN, contains_unknown, equal, is_unknown, kind, normalize_number,
                     render, set_unique)

A = lambda name: ("attr", name)  # noqa: E731


# ---------------------------------------------------------------- proposed new state

def proposed_new(block, prior, config):
    """Terraform's proposed_new_state for a resource: config wins for
    non-computed attributes; a computed attribute left null in config keeps
    the prior value; nested collections are matched to prior elements (lists
    by index, maps by key, sets by the matching rule)."""
    if config is None:
        return None
    if is_unknown(config):
        return config
    if prior is None:
        prior = _all_null(block)
    if is_unknown(prior):
        return config
    return _proposed_object(block, prior, config)


def _all_null(block):
    out = {n: None for n in block.attributes}
    for n, nb in block.block_types.items():
        if nb.nesting in ("list", "set"):
            out[n] = []
        elif nb.nesting == "map":
            out[n] = {}
        elif nb.nesting == "group":
            out[n] = _all_null(nb.block)
        else:
            out[n] = None
    return out


def _proposed_object(block, prior, config):
    out = _proposed_attributes(block.attributes, prior, config)
    for name, nb in block.block_types.items():
        pv = prior.get(name) if isinstance(prior, dict) else None
        out[name] = _proposed_nested_block(nb, pv, config.get(name))
    return out


def _proposed_attributes(attrs, prior, config):
    out = {}
    for name, a in attrs.items():
        pv = prior.get(name) if isinstance(prior, dict) else None
        cv = config.get(name)
        if not a.computed:
            nv = _proposed_nested_type(a.nested, pv, cv) if a.nested is not None else cv
        elif cv is None:
            nv = None if _optional_value_not_computable(a, pv) else pv
        elif is_unknown(cv):
            nv = cv
        elif a.nested is not None:
            nv = _proposed_nested_type(a.nested, pv, cv)
        else:
            nv = cv
        out[name] = nv
    return out


def _optional_value_not_computable(a, prior):
    """An optional+computed nested attribute whose prior value holds non-null
    non-computed nested values came from configuration: config null wins."""
    if not a.optional or a.nested is None or prior is None or is_unknown(prior):
        return False
    return _has_configured_values(a.nested, prior)


def _has_configured_values(obj, v):
    if v is None or is_unknown(v):
        return False
    elems = [v] if obj.nesting == "single" else (list(v.values()) if obj.nesting == "map" else v)
    for e in elems:
        if not isinstance(e, dict):
            continue
        for n, na in obj.attributes.items():
            ev = e.get(n)
            if ev is None or is_unknown(ev):
                continue
            if not na.computed:
                return True
            if na.nested is not None and _has_configured_values(na.nested, ev):
                return True
    return False


def _proposed_nested_type(obj, prior, config):
    if config is None or is_unknown(config):
        return config
    if obj.nesting == "single":
        p = prior if isinstance(prior, dict) else None
        return _proposed_attributes(obj.attributes, p, config)
    if obj.nesting == "list":
        out = []
        for i, ce in enumerate(config):
            if is_unknown(ce) or is_unknown(prior):
                out.append(ce)
            elif isinstance(prior, list) and i < len(prior) and prior[i] is not None:
                out.append(_proposed_attributes(obj.attributes, prior[i], ce))
            else:
                out.append(ce)
        return out
    if obj.nesting == "map":
        out = {}
        for k, ce in config.items():
            if is_unknown(ce) or is_unknown(prior):
                out[k] = ce
            elif isinstance(prior, dict) and prior.get(k) is not None:
                out[k] = _proposed_attributes(obj.attributes, prior[k], ce)
            else:
                out[k] = ce
        return out
    if obj.nesting == "set":
        return _proposed_set(prior, config, lambda p, c: valid_prior_from_config(obj, p, c),
                             lambda p, c: _proposed_attributes(obj.attributes, p, c) if not is_unknown(c) else c)
    return config


def _proposed_set(prior, config, matches, combine):
    priors = prior if isinstance(prior, list) else []
    used = [False] * len(priors)
    out = []
    for ce in config:
        pe = None
        if not is_unknown(ce):
            for i, p in enumerate(priors):
                if not used[i] and not is_unknown(p) and matches(p, ce):
                    pe, used[i] = p, True
                    break
        out.append(combine(pe, ce))
    return out


def _proposed_nested_block(nb, prior, config):
    if is_unknown(config):
        return config
    if nb.nesting == "single":
        if config is None:
            return None
        return proposed_new(nb.block, prior if isinstance(prior, dict) else None, config)
    if nb.nesting == "group":
        return proposed_new(nb.block, prior if isinstance(prior, dict) else None, config)
    if config is None:
        return config
    if nb.nesting == "list":
        out = []
        for i, ce in enumerate(config):
            pe = prior[i] if isinstance(prior, list) and i < len(prior) else None
            out.append(proposed_new(nb.block, pe, ce))
        return out
    if nb.nesting == "map":
        return {k: proposed_new(nb.block, prior.get(k) if isinstance(prior, dict) else None, ce)
                for k, ce in config.items()}
    if nb.nesting == "set":
        return _proposed_set(prior, config, lambda p, c: valid_prior_from_config(nb.block, p, c),
                             lambda p, c: proposed_new(nb.block, p, c))
    return config


def valid_prior_from_config(schema, prior, config):
    """Whether a prior set element can stand for a config element: equal, or
    differing only in computed attributes that are null in config. A set-typed
    value that differs stops the match even when it is computed (Terraform
    walks into sets no further)."""
    if equal(prior, config, _obj_type(schema)):
        return True
    if not isinstance(prior, dict) or not isinstance(config, dict):
        return False
    attrs = schema.attributes
    for name, a in attrs.items():
        pv, cv = prior.get(name), config.get(name)
        t = a.value_type()
        if kind(t) == "set":
            if not equal(pv, cv, t):
                return False
            continue
        if a.computed and cv is None:
            continue
        if not equal(pv, cv, t):
            return False
    if isinstance(schema, Block):
        for name, nb in schema.block_types.items():
            pv, cv = prior.get(name), config.get(name)
            t = nb.value_type()
            if nb.nesting in ("single", "group"):
                if pv is None or cv is None:
                    if not (pv is None and cv is None):
                        return False
                elif not valid_prior_from_config(nb.block, pv, cv):
                    return False
            elif nb.nesting == "list":
                if not (isinstance(pv, list) and isinstance(cv, list) and len(pv) == len(cv)):
                    return False
                if not all(valid_prior_from_config(nb.block, p, c) for p, c in zip(pv, cv)):
                    return False
            elif nb.nesting == "map":
                if not (isinstance(pv, dict) and isinstance(cv, dict) and pv.keys() == cv.keys()):
                    return False
                if not all(valid_prior_from_config(nb.block, pv[k], cv[k]) for k in cv):
                    return False
            elif not equal(pv, cv, t):
                return False
    return True


def _obj_type(schema):
    return schema.object_type()


# ---------------------------------------------------------------- plan validity

def assert_plan_valid(block, prior, config, planned):
    """Problems Terraform reports as "Provider produced invalid plan"."""
    return _plan_valid_block(block, prior, config, planned, ())


def _plan_valid_block(block, prior, config, planned, path):
    errs = []
    if planned is None and config is not None:
        return [(path, "planned for absence but config wants existence")]
    if config is None and planned is not None:
        return [(path, "planned for existence but config wants absence")]
    if planned is None:
        return errs
    if is_unknown(planned):
        return [(path, "planned unknown value for configured block")] if path else \
            [(path, "planned value must not be wholly unknown")]
    errs += _plan_valid_attrs(block.attributes, prior, config, planned, path)
    for name, nb in block.block_types.items():
        p = path + (A(name),)
        pv = planned.get(name)
        cv = config.get(name)
        rv = prior.get(name) if isinstance(prior, dict) else None
        t = nb.value_type()
        if equal(pv, cv, t):
            continue
        if is_unknown(cv):
            errs.append((p, f"planned value {render(pv, t)} for unknown dynamic block"))
            continue
        if is_unknown(pv):
            errs.append((p, "attribute representing nested block must not be unknown itself; "
                            "set nested attribute values to unknown instead"))
            continue
        if nb.nesting in ("single", "group"):
            if nb.nesting == "group" and pv is None:
                errs.append((p, "attribute representing a group of nested blocks must be empty to "
                                "indicate no blocks, not null"))
                continue
            errs += _plan_valid_block(nb.block, rv, cv, pv, p)
        elif nb.nesting == "list":
            if pv is None:
                errs.append((p, "attribute representing a list of nested blocks must be empty to "
                                "indicate no blocks, not null"))
                continue
            cv = cv or []
            if len(pv) != len(cv):
                errs.append((p, f"block count in plan ({len(pv)}) disagrees with count in config ({len(cv)})"))
                continue
            for i, pe in enumerate(pv):
                if is_unknown(pe):
                    errs.append((p + (i,), "element representing nested block must not be unknown itself; "
                                           "set nested attribute values to unknown instead"))
                    continue
                re_ = rv[i] if isinstance(rv, list) and i < len(rv) else None
                errs += _plan_valid_block(nb.block, re_, cv[i], pe, p + (i,))
        elif nb.nesting == "map":
            if pv is None:
                errs.append((p, "attribute representing a map of nested blocks must be empty to "
                                "indicate no blocks, not null"))
                continue
            cv = cv or {}
            for k, pe in pv.items():
                if k not in cv:
                    errs.append((p, f'block key "{k}" from plan is not present in config'))
                    continue
                if is_unknown(pe):
                    errs.append((p + (k,), "element representing nested block must not be unknown itself; "
                                           "set nested attribute values to unknown instead"))
                    continue
                re_ = rv.get(k) if isinstance(rv, dict) else None
                errs += _plan_valid_block(nb.block, re_, cv[k], pe, p + (k,))
            for k in cv:
                if k not in pv:
                    errs.append((p, f'block key "{k}" from config is not present in plan'))
        elif nb.nesting == "set":
            if pv is None:
                errs.append((p, "attribute representing a set of nested blocks must be empty to "
                                "indicate no blocks, not null"))
                continue
            for pe in pv:
                if is_unknown(pe):
                    errs.append((p, "element representing nested block must not be unknown itself; "
                                    "set nested attribute values to unknown instead"))
    return errs


def _plan_valid_attrs(attrs, prior, config, planned, path):
    errs = []
    for name, a in attrs.items():
        pv = planned.get(name)
        cv = config.get(name) if isinstance(config, dict) else None
        rv = prior.get(name) if isinstance(prior, dict) else None
        errs += _plan_valid_value(a, rv, cv, pv, path + (A(name),))
    return errs


def _plan_valid_value(a, prior, config, planned, path):
    t = a.value_type()
    if a.write_only:
        return [(path, "planned value for write-only attribute is not null")] if planned is not None else []
    if equal(planned, config, t):
        return []
    if equal(planned, prior, t) and prior is not None and config is not None:
        return []
    if a.computed and not a.optional:
        return []
    if config is None and a.computed:
        return []
    if config is None and planned is not None:
        if a.sensitive:
            return [(path, "sensitive planned value for a non-computed attribute")]
        return [(path, f"planned value {render(planned, t)} for a non-computed attribute")]
    if a.nested is not None:
        return _plan_valid_object(a.nested, prior, config, planned, path)
    if prior is None:
        if a.sensitive:
            return [(path, "sensitive planned value does not match config value")]
        return [(path, f"planned value {render(planned, t)} does not match config value {render(config, t)}")]
    if a.sensitive:
        return [(path, "sensitive planned value does not match config value nor prior value")]
    return [(path, f"planned value {render(planned, t)} does not match config value {render(config, t)} "
                   f"nor prior value {render(prior, t)}")]


def _plan_valid_object(obj, prior, config, planned, path):
    if planned is None and config is not None:
        return [(path, "planned for absence but config wants existence")]
    if config is None and planned is not None:
        return [(path, "planned for existence but config wants absence")]
    if config is not None and is_unknown(planned):
        return [(path, "planned unknown for configured value")]
    if planned is None:
        return []
    errs = []
    if obj.nesting == "single":
        errs += _plan_valid_attrs(obj.attributes, prior if isinstance(prior, dict) else None,
                                  config, planned, path)
    elif obj.nesting == "list":
        if len(planned) != len(config):
            return [(path, f"count in plan ({len(planned)}) disagrees with count in config ({len(config)})")]
        for i, pe in enumerate(planned):
            re_ = prior[i] if isinstance(prior, list) and i < len(prior) else None
            if is_unknown(pe) or is_unknown(config[i]):
                continue
            errs += _plan_valid_attrs(obj.attributes, re_, config[i], pe, path + (i,))
    elif obj.nesting == "map":
        for k, pe in planned.items():
            if k not in config:
                errs.append((path, f'map key "{k}" from plan is not present in config'))
                continue
            re_ = prior.get(k) if isinstance(prior, dict) else None
            if is_unknown(pe) or is_unknown(config[k]):
                continue
            errs += _plan_valid_attrs(obj.attributes, re_, config[k], pe, path + (k,))
        for k in config:
            if k not in planned:
                errs.append((path, f'map key "{k}" from config is not present in plan'))
    elif obj.nesting == "set":
        if not contains_unknown(planned) and not contains_unknown(config):
            et = obj.object_type()
            pl, cl = len(set_unique(planned, et)), len(set_unique(config, et))
            if pl != cl:
                errs.append((path, f"count in plan ({pl}) disagrees with count in config ({cl})"))
    return errs


# ---------------------------------------------------------------- apply consistency

def assert_object_compatible(block, planned, actual):
    """Problems Terraform reports as "Provider produced inconsistent result
    after apply" (and, for a re-plan, "inconsistent final plan")."""
    return _object_compatible(block, planned, actual, ())


def _object_compatible(block, planned, actual, path):
    root = "Root object " if not path else ""
    if planned is None and actual is not None:
        return [(path, f"{root}was absent, but now present")]
    if actual is None and planned is not None:
        return [(path, f"{root}was present, but now absent")]
    if planned is None:
        return []
    if is_unknown(planned):
        return []
    if is_unknown(actual):
        return [(path, "was known, but now unknown")]
    errs = []
    for name, a in block.attributes.items():
        p = path + (A(name),)
        more = value_compatible(planned.get(name), actual.get(name), a.value_type(), p)
        if a.sensitive and more:
            errs.append((p, "inconsistent values for sensitive attribute"))
        else:
            errs += more
    for name, nb in block.block_types.items():
        p = path + (A(name),)
        pv, av = planned.get(name), actual.get(name)
        if nb.nesting in ("single", "group"):
            if is_unknown(pv) and av is None:
                continue
            if nb.nesting == "group" and av is None and pv is not None:
                errs.append((p, "null block value after apply"))
                continue
            errs += _object_compatible(nb.block, pv, av, p)
        elif nb.nesting == "list":
            if is_unknown(pv) or is_unknown(av) or pv is None or av is None:
                continue
            if len(pv) != len(av):
                errs.append((p, f"block count changed from {len(pv)} to {len(av)}"))
                continue
            for i, (pe, ae) in enumerate(zip(pv, av)):
                errs += _object_compatible(nb.block, pe, ae, p + (i,))
        elif nb.nesting == "map":
            if is_unknown(pv) or is_unknown(av) or pv is None or av is None:
                continue
            for k, pe in pv.items():
                if k not in av:
                    errs.append((p, f'block key "{k}" has vanished'))
                    continue
                errs += _object_compatible(nb.block, pe, av[k], p + (k,))
            for k in av:
                if k not in pv:
                    errs.append((p, f'new block key "{k}" has appeared'))
        elif nb.nesting == "set":
            if is_unknown(pv) or is_unknown(av) or pv is None or av is None:
                continue
            et = nb.block.object_type()
            errs += _set_compatible(pv, av, et, p,
                                    lambda x, y: not _object_compatible(nb.block, x, y, p + (("set", y),)))
            if len(set_unique(pv, et)) < len(set_unique(av, et)):
                errs.append((p, f"block set length changed from {len(pv)} to {len(av)}"))
    return errs


def value_compatible(planned, actual, t, path):
    if t == "dynamic":
        return []
    if is_unknown(planned):
        if actual is not None and not is_unknown(actual) and not _conforms_to_refinements(actual, planned, t):
            return [(path, f"final value {render(actual, t)} does not conform to planning placeholder "
                           f"{render(planned, t)}")]
        if actual is None and planned.refinements.get("nullness") is False:
            return [(path, f"final value {render(actual, t)} does not conform to planning placeholder "
                           f"{render(planned, t)}")]
        return []
    if is_unknown(actual):
        return [(path, "was known, but now unknown")]
    if planned is None and actual is not None:
        return [(path, f"was null, but now {render(actual, t)}")]
    if actual is None and planned is not None:
        return [(path, f"was {render(planned, t)}, but now null")]
    if planned is None:
        return []
    k = kind(t)
    errs = []
    if k in ("string", "number", "bool"):
        if not equal(planned, actual, t):
            errs.append((path, f"was {render(planned, t)}, but now {render(actual, t)}"))
    elif k in ("list", "tuple"):
        for i, pe in enumerate(planned):
            et = t[1][i] if k == "tuple" else t[1]
            if i >= len(actual):
                errs.append((path, f"element {i} has vanished"))
                continue
            errs += value_compatible(pe, actual[i], et, path + (i,))
        for i in range(len(planned), len(actual)):
            errs.append((path, f"new element {i} has appeared"))
    elif k == "map":
        for key, pe in planned.items():
            if key not in actual:
                errs.append((path, f'element "{key}" has vanished'))
                continue
            errs += value_compatible(pe, actual[key], t[1], path + (key,))
        for key in actual:
            if key not in planned:
                errs.append((path, f'new element "{key}" has appeared'))
    elif k == "object":
        for name, at in t[1].items():
            errs += value_compatible(planned.get(name), actual.get(name), at, path + (A(name),))
    elif k == "set":
        et = t[1]
        errs += _set_compatible(planned, actual, et, path,
                                lambda x, y: not value_compatible(x, y, et, path + (("set", y),)))
        pl, al = len(set_unique(planned, et)), len(set_unique(actual, et))
        if pl < al:
            errs.append((path, f"length changed from {pl} to {al}"))
    return errs


def _set_compatible(planned, actual, et, path, same):
    aeq = [False] * len(planned)
    beq = [False] * len(actual)
    for i, x in enumerate(planned):
        for j, y in enumerate(actual):
            if same(x, y):
                aeq[i] = beq[j] = True
    errs = [(path, f"planned set element {render(planned[i], et)} does not correlate with any element in actual")
            for i, ok in enumerate(aeq) if not ok]
    if errs:
        return errs
    return [(path, f"actual set element {render(actual[j], et)} does not correlate with any element in plan")
            for j, ok in enumerate(beq) if not ok]


def _conforms_to_refinements(v, u, t):
    r = u.refinements
    if not r:
        return True
    if "prefix" in r and isinstance(v, str) and not v.startswith(r["prefix"]):
        return False
    if kind(t) == "number" and not isinstance(v, bool):
        n = normalize_number(v)
        if "lower" in r:
            b, inc = r["lower"]
            if n < b or (n == b and not inc):
                return False
        if "upper" in r:
            b, inc = r["upper"]
            if n > b or (n == b and not inc):
                return False
    if isinstance(v, (list, dict)):
        ln = len(v)
        if "len_lower" in r and ln < r["len_lower"]:
            return False
        if "len_upper" in r and ln > r["len_upper"]:
            return False
    return True


# ---------------------------------------------------------------- data sources

def planned_data_object(block, config):
    """The placeholder value of a data source read during apply: configured
    values kept, every computed attribute left null in config unknown."""
    if config is None:
        return None
    out = {}
    for name, a in block.attributes.items():
        cv = config.get(name)
        out[name] = UNKNOWN if (a.computed and cv is None) else cv
    for name, nb in block.block_types.items():
        cv = config.get(name)
        if nb.nesting in ("single", "group") and isinstance(cv, dict):
            out[name] = planned_data_object(nb.block, cv)
        elif nb.nesting in ("list", "set") and isinstance(cv, list):
            out[name] = [planned_data_object(nb.block, e) if isinstance(e, dict) else e for e in cv]
        elif nb.nesting == "map" and isinstance(cv, dict):
            out[name] = {k: planned_data_object(nb.block, e) if isinstance(e, dict) else e for k, e in cv.items()}
        else:
            out[name] = cv
    return out
