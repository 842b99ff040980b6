"""Command line: python3 -m tfharness COMMAND DIR [options]

Commands: validate, plan, apply, destroy, refresh, show, import ADDRESS ID.
The configuration is every *.tf.json file of DIR; the state is kept in
DIR/terraform.harness.tfstate.json (or --state). The provider reads its
settings from the environment (KORVEX_API_URL, KORVEX_API_TOKEN, ...).
"""

import argparse
import json
import os
import sys

from .core import Terraform
from .errors import TerraformError

SYMBOLS = {"create": "+", "update": "~", "replace": "-/+", "delete": "-", "read": "<=", "noop": " "}


def _print_plan(plan):
    counts = {"create": 0, "update": 0, "replace": 0, "delete": 0}
    for addr, ch in plan.changes.items():
        if ch.action == "noop":
            continue
        why = f" ({ch.reason})" if ch.reason else ""
        print(f"  {SYMBOLS[ch.action]} {addr}: {ch.action}{why}")
        if ch.action in counts:
            counts[ch.action] += 1
    if plan.is_empty():
        print("No changes. Your infrastructure matches the configuration.")
    else:
        print(f"Plan: {counts['create'] + counts['replace']} to add, {counts['update']} to change, "
              f"{counts['delete'] + counts['replace']} to destroy.")


def _print_warnings(tf):
    for w in tf.warnings:
        print(f"Warning: {w.summary}\n  {w.detail}", file=sys.stderr)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tfharness", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["validate", "plan", "apply", "destroy", "refresh", "show", "import"])
    ap.add_argument("dir", help="directory with *.tf.json files")
    ap.add_argument("args", nargs="*", help="for import: ADDRESS ID")
    ap.add_argument("--state", help="state file (default DIR/terraform.harness.tfstate.json)")
    ap.add_argument("--binary", help="provider binary (default $KORVEX_BINARY)")
    ap.add_argument("--var", action="append", default=[], help="NAME=VALUE input variable")
    opts = ap.parse_args(argv)

    variables = {}
    for v in opts.var:
        name, _, value = v.partition("=")
        variables[name] = value
    state_path = opts.state or os.path.join(opts.dir, "terraform.harness.tfstate.json")
    tf = Terraform(binary=opts.binary, variables=variables, workdir=opts.dir)
    try:
        tf.load_dir(opts.dir)
        if os.path.exists(state_path):
            tf.load_state(state_path)
        cmd = opts.command
        if cmd == "validate":
            tf.validate()
            print("Success! The configuration is valid.")
        elif cmd == "plan":
            _print_plan(tf.plan())
        elif cmd == "apply":
            plan = tf.plan()
            _print_plan(plan)
            try:
                tf.apply(plan=plan)
            finally:
                tf.save_state(state_path)
            print("Apply complete!")
            print(json.dumps(tf.state_json(), indent=2))
        elif cmd == "destroy":
            try:
                plan = tf.destroy()
            finally:
                tf.save_state(state_path)
            print(f"Destroy complete! Resources: {len(plan.changes)} destroyed.")
        elif cmd == "refresh":
            try:
                tf.refresh()
            finally:
                tf.save_state(state_path)
            print(json.dumps(tf.state_json(), indent=2))
        elif cmd == "show":
            tf.schemas = None
            if tf.state:
                with tf.session("show"):
                    pass
            print(json.dumps(tf.state_json(), indent=2))
        elif cmd == "import":
            if len(opts.args) != 2:
                ap.error("import takes ADDRESS ID")
            try:
                tf.import_resource(opts.args[0], opts.args[1])
            finally:
                tf.save_state(state_path)
            print("Import successful!")
        _print_warnings(tf)
    except TerraformError as exc:
        _print_warnings(tf)
        for d in exc.diagnostics:
            print(f"\n{d}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
