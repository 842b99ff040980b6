"""One configured attribute changed at a time, for every resource type: the
plan shows exactly that change (plus the computed attributes that follow it),
the apply makes only the calls it needs, and the next plan is empty. See
plancheck.py for the check and for how to add a type's table."""

import pytest

from plancheck import DELETE, Change, TypeTable, base_params, check_base, check_change, params
from test_dns_zelkon import PLAN_TABLES as DNS_ZELKON_TABLES

PROJECT = "prj_plan0001"
OTHER = "prj_plan0002"
THIRD = "prj_plan0003"
TEAM = {"team": "local-team"}

LINK = {"type": "github", "org": "acme", "repo": "site", "productionBranch": "main", "deployHooks": []}


def seed_projects(team=None):
    """Three projects (the first linked to a repository), in the team or in
    the token's own scope."""
    def seed(platform):
        platform.seed(projects=[{"id": PROJECT, "name": "plan-check", "accountId": team, "link": dict(LINK)},
                                {"id": OTHER, "name": "plan-check-two", "accountId": team},
                                {"id": THIRD, "name": "plan-check-three", "accountId": team}])
    return seed


PROJECT_PATCH = ("PATCH", r"^/v9/projects/[^/]+$")
ENV_DELETE = ("DELETE", r"^/v\d+/projects/[^/]+/env/[^/]+$")
ENV_CREATE = ("POST", r"^/v\d+/projects/[^/]+/env$")
ENV_PATCH = ("PATCH", r"^/v\d+/projects/[^/]+/env/[^/]+$")
SHARED_PATCH = ("PATCH", r"^/v1/env$")
BYPASS_PATCH = ("PATCH", r"/protection-bypass$")
DEPLOYMENT_CREATE = ("POST", r"^/v12/dakto/deployments$")

def project_change(name, set_, calls=(PROJECT_PATCH,), **kw):
    return Change(name, set_, calls=list(calls), **kw)


PROJECT_TABLE = TypeTable(
    type="korvex_project",
    provider=TEAM,
    base={
        "name": "plan-project",
        "build_command": "npm run build",
        "framework": "vite",
        "environment": [
            {"key": "ALPHA", "value": "value-alpha", "target": ["production"]},
            {"key": "BETA", "value": "value-beta", "target": ["preview"], "comment": "bee"},
        ],
        "git_repository": {"type": "github", "repo": "acme/app", "production_branch": "main",
                           "deploy_hooks": [{"name": "hook1", "ref": "main"}]},
        "git_comments": {"on_pull_request": True, "on_commit": False},
        "resource_config": {"function_default_timeout": 60},
        "serverless_function_region": "cdg1",
        "protection_bypass_for_automation": True,
    },
    changes=[
        project_change("name", {"name": "plan-project-two"}, cli=True),
        project_change("build_command", {"build_command": "make"}),
        project_change("dev_command", {"dev_command": "vite dev"}),
        project_change("install_command", {"install_command": "npm ci"}),
        project_change("output_directory", {"output_directory": "dist"}),
        project_change("root_directory", {"root_directory": "web"}),
        project_change("ignore_command", {"ignore_command": "exit 0"}),
        project_change("framework", {"framework": "solidstart"}),
        project_change("node_version", {"node_version": "20.x"}),
        project_change("serverless_function_region", {"serverless_function_region": "fra1"}),
        project_change("public_source", {"public_source": True}),
        project_change("preview_comments", {"preview_comments": True}),
        project_change("directory_listing", {"directory_listing": True}),
        project_change("git_fork_protection", {"git_fork_protection": False}),
        project_change("git_lfs", {"git_lfs": True}),
        project_change("function_failover", {"function_failover": True}),
        project_change("auto_assign_custom_domains", {"auto_assign_custom_domains": False}),
        project_change("customer_success_code_visibility", {"customer_success_code_visibility": True}),
        project_change("prioritise_production_builds", {"prioritise_production_builds": True}),
        project_change("automatically_expose_system_environment_variables",
                       {"automatically_expose_system_environment_variables": True}),
        project_change("enable_affected_projects_deployments", {"enable_affected_projects_deployments": True}),
        project_change("skew_protection", {"skew_protection": "1 day"}),
        project_change("resource_config.function_default_timeout",
                       {"resource_config.function_default_timeout": 90}),
        project_change("git_comments.on_commit", {"git_comments.on_commit": True}),
        project_change("password_protection", {"password_protection": {
            "password": "pa55word-secret", "deployment_type": "all_deployments"}}),
        project_change("trusted_ips", {"trusted_ips": {
            "addresses": [{"value": "10.0.0.0/8", "note": "office"}],
            "deployment_type": "only_production_deployments"}},
            followers=("trusted_ips.protection_mode",)),
        project_change("options_allowlist", {"options_allowlist": {"paths": [{"value": "/api"}]}}),
        project_change("korvex_authentication", {"korvex_authentication": {"deployment_type": "none"}}),
        project_change("oidc_token_config.enabled", {"oidc_token_config": {"enabled": True}}),
        project_change("protection_bypass_for_automation", {"protection_bypass_for_automation": False},
                       calls=[PROJECT_PATCH, BYPASS_PATCH],
                       followers=("protection_bypass_for_automation_secret",)),
        project_change("protection_bypass_for_automation_secret",
                       {"protection_bypass_for_automation_secret": "S" * 16 + "t" * 16},
                       calls=[PROJECT_PATCH, BYPASS_PATCH]),
        # Left out of the configuration, these keep what the project has.
        project_change("serverless_function_region left out", {"serverless_function_region": DELETE},
                       action="noop", paths=(), calls=[], xfail=None),
        project_change("resource_config left out", {"resource_config": DELETE},
                       action="noop", paths=(), calls=[], xfail=None),
        project_change("build_command, serverless_function_region left out",
                       {"build_command": "make", "serverless_function_region": DELETE}, paths=("build_command",)),
        project_change("build_command, resource_config left out",
                       {"build_command": "make", "resource_config": DELETE}, paths=("build_command",)),
        project_change("environment[0].value", {"environment[0].value": "value-alpha-2"},
                       calls=[PROJECT_PATCH, ENV_DELETE, ENV_CREATE],
                       followers=("environment[ALPHA]",), cli=True),
        project_change("environment[1].comment", {"environment[1].comment": "bee-two"},
                       calls=[PROJECT_PATCH, ENV_DELETE, ENV_CREATE],
                       followers=("environment[BETA]",)),
        project_change("git_repository.production_branch", {"git_repository.production_branch": "release"},
                       calls=[PROJECT_PATCH, ("PATCH", r"/branch$")]),
        # A platform may drop a repository's hooks when it is unlinked: then
        # they are created again, with a new ID and URL.
        project_change("git_repository.repo", {"git_repository.repo": "acme/other"},
                       calls=[PROJECT_PATCH, ("DELETE", r"/link$"), ("POST", r"/link$"),
                              ("PATCH", r"/branch$")],
                       may=[("DELETE", r"/deploy-hooks/"), ("POST", r"/deploy-hooks$")],
                       followers=("git_repository.deploy_hooks[hook1]",)),
        project_change("git_repository.deploy_hooks[0].ref", {"git_repository.deploy_hooks[0].ref": "release"},
                       calls=[PROJECT_PATCH, ("DELETE", r"/deploy-hooks/"), ("POST", r"/deploy-hooks$")],
                       followers=("git_repository.deploy_hooks[hook1]",)),
    ],
)


# Without the automation bypass: an update plans no secret (it stays null).
PROJECT_WITHOUT_BYPASS = TypeTable(
    type="korvex_project",
    provider=TEAM,
    base={"name": "plan-plain", "build_command": "npm run build"},
    changes=[
        project_change("no bypass: name", {"name": "plan-plain-two"}, cli=True),
        project_change("no bypass: build_command", {"build_command": "make"}),
        project_change("no bypass: protection_bypass_for_automation", {"protection_bypass_for_automation": True},
                       calls=[PROJECT_PATCH, BYPASS_PATCH],
                       followers=("protection_bypass_for_automation_secret",)),
        project_change("no bypass: protection_bypass_for_automation false", {"protection_bypass_for_automation": False},
                       paths=("protection_bypass_for_automation",)),
    ],
)


SINGLE_VARIABLE = TypeTable(
    type="korvex_project_environment_variable",
    replaced=("id", "team_id", "sensitive", "custom_environment_ids"),
    seed=seed_projects(),
    base={"project_id": PROJECT, "key": "SINGLE", "value": "value-single", "target": ["production"],
          "comment": "first"},
    changes=[
        Change("value", {"value": "value-single-2"}, calls=[ENV_PATCH], cli=True),
        Change("target", {"target": ["production", "preview"]}, calls=[ENV_PATCH]),
        Change("git_branch", {"git_branch": "feature", "target": ["preview"]}, calls=[ENV_PATCH]),
        Change("comment", {"comment": "second"}, calls=[ENV_PATCH]),
        Change("comment left out", {"comment": DELETE}, action="noop", paths=()),
        Change("value, comment left out", {"value": "value-single-3", "comment": DELETE}, paths=("value",),
               calls=[ENV_PATCH]),
        Change("key", {"key": "SINGLE_TWO"}, action="replace", calls=[ENV_DELETE, ENV_CREATE]),
        Change("sensitive", {"sensitive": True}, action="replace", calls=[ENV_DELETE, ENV_CREATE]),
        Change("project_id", {"project_id": OTHER}, action="replace", calls=[ENV_DELETE, ENV_CREATE]),
    ],
)


SINGLE_VARIABLE_BRANCH = TypeTable(
    type="korvex_project_environment_variable",
    replaced=SINGLE_VARIABLE.replaced,
    seed=seed_projects(),
    base={"project_id": PROJECT, "key": "BRANCHED", "value": "value-branched", "target": ["preview"],
          "git_branch": "feature", "comment": "on a branch"},
    changes=[
        Change("git_branch changed", {"git_branch": "feature-two"}, calls=[ENV_PATCH]),
        Change("git_branch removed", {"git_branch": DELETE}, calls=[ENV_PATCH]),
    ],
)


BATCH_VARIABLES = TypeTable(
    type="korvex_project_environment_variables",
    seed=seed_projects(),
    base={"project_id": PROJECT, "variables": [
        {"key": "FIRST", "value": "value-first", "target": ["production"]},
        {"key": "SECOND", "value": "value-second", "target": ["preview"], "comment": "two"},
    ]},
    changes=[
        Change("variables[0].value", {"variables[0].value": "value-first-2"}, calls=[ENV_DELETE, ENV_CREATE],
               followers=("variables[FIRST]",), cli=True),
        Change("variables[0].target", {"variables[0].target": ["production", "preview"]},
               calls=[ENV_DELETE, ENV_CREATE], followers=("variables[FIRST]",)),
        Change("variables[1].comment", {"variables[1].comment": "two-b"}, calls=[ENV_DELETE, ENV_CREATE],
               followers=("variables[SECOND]",)),
        Change("variables[1].comment left out", {"variables[1].comment": DELETE}, action="noop", paths=()),
        Change("variable added", {"variables[2]": {"key": "THIRD", "value": "value-third",
                                                   "target": ["development"]}},
               paths=("variables",), calls=[ENV_CREATE]),
    ],
)


SHARED_VARIABLE = TypeTable(
    type="korvex_shared_environment_variable",
    replaced=("id", "team_id", "sensitive"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    base={"key": "SHARED", "value": "value-shared", "target": ["production"], "project_ids": [PROJECT],
          "comment": "shared"},
    changes=[
        Change("value", {"value": "value-shared-2"}, calls=[SHARED_PATCH], cli=True),
        Change("target", {"target": ["production", "preview"]}, calls=[SHARED_PATCH]),
        Change("project_ids", {"project_ids": [PROJECT, OTHER]}, calls=[SHARED_PATCH]),
        Change("project_ids emptied", {"project_ids": []}, calls=[SHARED_PATCH]),
        Change("comment", {"comment": "shared-2"}, calls=[SHARED_PATCH]),
        Change("comment emptied", {"comment": ""}, calls=[SHARED_PATCH]),
        Change("key", {"key": "SHARED_TWO"}, action="replace",
               calls=[("DELETE", r"^/v1/env$"), ("POST", r"^/v1/env$")]),
        Change("sensitive", {"sensitive": True}, action="replace",
               calls=[("DELETE", r"^/v1/env$"), ("POST", r"^/v1/env$")]),
    ],
)


SHARED_IDS = ("env_plan0001", "env_plan0002")


def seed_shared(platform):
    """Projects in the team and two shared variables linked to the first one."""
    seed_projects("team_local")(platform)
    platform.seed(env_shared=[
        {"id": env_id, "ownerId": "team_local", "key": f"LINKED_{i}", "value": f"value-linked-{i}",
         "_cipher": f"enc_plan{i}", "type": "encrypted", "target": ["production"], "projectId": [PROJECT],
         "comment": "", "createdAt": 1, "updatedAt": 1}
        for i, env_id in enumerate(SHARED_IDS)])


SHARED_LINK = TypeTable(
    type="korvex_shared_environment_variable_project_link",
    replaced=("team_id",),
    seed=seed_shared,
    provider=TEAM,
    base={"shared_environment_variable_id": SHARED_IDS[0], "project_id": OTHER},
    changes=[
        Change("project_id", {"project_id": THIRD}, action="replace",
               calls=[SHARED_PATCH, SHARED_PATCH]),
        Change("shared_environment_variable_id", {"shared_environment_variable_id": SHARED_IDS[1]},
               action="replace", calls=[SHARED_PATCH, SHARED_PATCH], cli=True),
    ],
)


DOMAIN = TypeTable(
    type="korvex_project_domain",
    replaced=("id", "team_id"),
    seed=seed_projects(),
    others={"korvex_custom_environment": {"qa": {"project_id": PROJECT, "name": "qa"}},
            "korvex_project_domain": {"apex": {"project_id": PROJECT, "domain": "example.com"}}},
    base={"project_id": PROJECT, "domain": "www.example.com", "git_branch": "staging"},
    changes=[
        Change("git_branch", {"git_branch": "develop"}, calls=[("PATCH", r"/domains/www\.example\.com$")],
               cli=True),
        Change("redirect", {"redirect": "example.com", "git_branch": DELETE},
               paths=("redirect", "git_branch"), calls=[("PATCH", r"/domains/www\.example\.com$")]),
        Change("custom_environment_id", {"custom_environment_id": "${korvex_custom_environment.qa.id}",
                                         "git_branch": DELETE},
               paths=("custom_environment_id", "git_branch"), calls=[("PATCH", r"/domains/www\.example\.com$")]),
        Change("domain", {"domain": "web.example.com"}, action="replace",
               calls=[("DELETE", r"/domains/www\.example\.com$"), ("POST", r"/domains$")]),
        Change("project_id", {"project_id": OTHER}, action="replace",
               calls=[("DELETE", r"/domains/www\.example\.com$"), ("POST", r"/domains$")]),
    ],
)


CUSTOM_ENVIRONMENT = TypeTable(
    type="korvex_custom_environment",
    replaced=("id", "team_id"),
    seed=seed_projects(),
    base={"project_id": PROJECT, "name": "qa", "description": "Quality",
          "branch_tracking": {"pattern": "release/", "type": "startsWith"}},
    changes=[
        Change("name", {"name": "qa-two"}, calls=[("PATCH", r"/custom-environments/qa$")], cli=True),
        Change("description", {"description": "Quality two"}, calls=[("PATCH", r"/custom-environments/qa$")]),
        Change("branch_tracking.pattern", {"branch_tracking.pattern": "rc/"},
               calls=[("PATCH", r"/custom-environments/qa$")]),
        Change("branch_tracking.type", {"branch_tracking.type": "equals"},
               calls=[("PATCH", r"/custom-environments/qa$")]),
        # Left out, the description takes its default.
        Change("description left out", {"description": DELETE}, paths=("description",),
               calls=[("PATCH", r"/custom-environments/qa$")]),
        Change("project_id", {"project_id": OTHER}, action="replace",
               calls=[("DELETE", r"/custom-environments/qa$"), ("POST", r"/custom-environments$")]),
    ],
)


RETENTION = TypeTable(
    type="korvex_project_deployment_retention",
    replaced=("team_id",),
    seed=seed_projects(),
    base={"project_id": PROJECT, "expiration_preview": "1m", "expiration_production": "1y"},
    changes=[
        Change(attr, {attr: "3m"}, calls=[("PATCH", r"/deployment-expiration$")], cli=attr == "expiration_preview")
        for attr in ("expiration_preview", "expiration_production", "expiration_canceled", "expiration_errored")
    ] + [
        # Left out, a period takes its default ("unlimited").
        Change("expiration_preview left out", {"expiration_preview": DELETE}, paths=("expiration_preview",),
               calls=[("PATCH", r"/deployment-expiration$")]),
        Change("project_id", {"project_id": OTHER}, action="replace",
               calls=[("PATCH", r"/deployment-expiration$"), ("PATCH", r"/deployment-expiration$")]),
    ],
)


def git_deployment(**attrs):
    return {"project_id": PROJECT, "ref": "main", **attrs}


DEPLOYMENT = TypeTable(
    type="korvex_deployment",
    replaced=("id", "url", "domains", "team_id", "production"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    base=git_deployment(),
    changes=[
        Change("delete_on_destroy", {"delete_on_destroy": True}, calls=[], cli=True),
        Change("ref", {"ref": "develop"}, action="replace",
               calls=[DEPLOYMENT_CREATE]),
        Change("production", {"production": True}, action="replace",
               calls=[DEPLOYMENT_CREATE]),
        Change("environment", {"environment": {"MODE": "test"}}, action="replace",
               calls=[DEPLOYMENT_CREATE]),
        Change("project_settings.build_command", {"project_settings": {"build_command": "make"}},
               action="replace", calls=[DEPLOYMENT_CREATE]),
    ],
)


ALIAS = TypeTable(
    type="korvex_alias",
    replaced=("id", "team_id"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    others={"korvex_deployment": {"d": git_deployment(), "d2": git_deployment(ref="develop")}},
    base={"alias": "plan.example.com", "deployment_id": "${korvex_deployment.d.id}"},
    changes=[
        Change("alias", {"alias": "plan-two.example.com"}, action="replace",
               calls=[("DELETE", r"^/v2/aliases/"), ("POST", r"/aliases$")], cli=True),
        Change("deployment_id", {"deployment_id": "${korvex_deployment.d2.id}"}, action="replace", calls=[("DELETE", r"^/v2/aliases/"), ("POST", r"/aliases$")]),
    ],
)


FIREWALL_PUT = ("PUT", r"^/v1/security/firewall/config$")


def firewall_rule(name, value):
    return {"name": name, "action": {"action": "deny"},
            "condition_group": [{"conditions": [{"type": "path", "op": "eq", "value": value}]}]}


FIREWALL_CONFIG = TypeTable(
    type="korvex_firewall_config",
    replaced=("team_id", "rules.rule[*].id", "ip_rules.rule[*].id"),
    seed=seed_projects(),
    base={"project_id": PROJECT,
          "managed_rulesets": {"owasp": {"xss": {"action": "deny"}}},
          "rules": {"rule": [firewall_rule("rule-one", "/a"), firewall_rule("rule-two", "/b")]},
          "ip_rules": {"rule": [{"hostname": "www.example.com", "ip": "198.51.100.1", "action": "deny"}]}},
    changes=[
        Change("enabled", {"enabled": False}, calls=[FIREWALL_PUT], cli=True),
        # A changed rule gets a new ID; the other keeps its own.
        Change("rule description", {"rules.rule[0].description": "first"},
               followers=("rules.rule[rule-one].id",), calls=[FIREWALL_PUT]),
        Change("rule action", {"rules.rule[1].action.action": "log"},
               followers=("rules.rule[rule-two].id",), calls=[FIREWALL_PUT]),
        Change("condition value", {"rules.rule[0].condition_group[0].conditions[0].value": "/c"},
               followers=("rules.rule[rule-one].id",), calls=[FIREWALL_PUT]),
        Change("ip rule action", {"ip_rules.rule[0].action": "bypass"},
               followers=("ip_rules.rule[*].id",), calls=[FIREWALL_PUT]),
        Change("owasp family", {"managed_rulesets.owasp.sqli": {"action": "log"}}, calls=[FIREWALL_PUT]),
        Change("project_id", {"project_id": OTHER}, action="replace", calls=[FIREWALL_PUT, FIREWALL_PUT]),
    ],
)


def seed_bypass(platform):
    seed_projects()(platform)
    platform.seed(project_domains=[{"id": f"{PROJECT}/www.example.com", "name": "www.example.com",
                                    "projectId": PROJECT, "createdAt": 0, "updatedAt": 0}])


BYPASS_WRITES = [("DELETE", r"^/v1/security/firewall/bypass$"), ("POST", r"^/v1/security/firewall/bypass$")]

FIREWALL_BYPASS = TypeTable(
    type="korvex_firewall_bypass",
    replaced=("id", "team_id"),
    seed=seed_bypass,
    base={"project_id": PROJECT, "domain": "*", "source_ip": "198.51.100.7"},
    changes=[
        Change("source_ip", {"source_ip": "203.0.113.0/24"}, action="replace", calls=BYPASS_WRITES, cli=True),
        Change("domain", {"domain": "www.example.com"}, action="replace", calls=BYPASS_WRITES),
        Change("project_id", {"project_id": OTHER}, action="replace", calls=BYPASS_WRITES),
    ],
)

ATTACK_MODE_POST = ("POST", r"^/security/attack-mode$")

ATTACK_CHALLENGE_MODE = TypeTable(
    type="korvex_attack_challenge_mode",
    replaced=("id", "team_id"),
    seed=seed_projects(),
    base={"project_id": PROJECT, "enabled": True},
    changes=[
        Change("enabled", {"enabled": False}, calls=[ATTACK_MODE_POST], cli=True),
        Change("project_id", {"project_id": OTHER}, action="replace", calls=[ATTACK_MODE_POST, ATTACK_MODE_POST]),
    ],
)


TABLES = [ALIAS, CUSTOM_ENVIRONMENT, DEPLOYMENT, RETENTION, DOMAIN, SINGLE_VARIABLE, SINGLE_VARIABLE_BRANCH,
          BATCH_VARIABLES,
          PROJECT_TABLE, PROJECT_WITHOUT_BYPASS, SHARED_VARIABLE, SHARED_LINK]
TABLES += DNS_ZELKON_TABLES
TABLES += [FIREWALL_CONFIG, FIREWALL_BYPASS, ATTACK_CHALLENGE_MODE]
TABLES += __import__("test_teams").PLAN_TABLES


# ---------------------------------------------------------------- integrations and microfrontends

ICFG, ICFG_TWO = "icfg_plan0001", "icfg_plan0002"


def seed_integrations(platform):
    seed_projects("team_local")(platform)
    platform.seed(integration_configurations=[
        {"id": ICFG, "ownerId": "team_local", "projectSelection": "selected"},
        {"id": ICFG_TWO, "ownerId": "team_local", "projectSelection": "selected"}])


DRAIN_REPLACE = [("DELETE", r"^/v1/log-drains/[^/]+$"), ("POST", r"^/v1/log-drains$")]

LOG_DRAIN = TypeTable(
    type="korvex_log_drain",
    replaced=("id", "team_id", "secret"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    base={"delivery_format": "json", "environments": ["production"], "sources": ["edge"],
          "endpoint": "https://logs.example.com/a", "headers": {"X-One": "1"}, "project_ids": [PROJECT],
          "sampling_rate": 0.5},
    changes=[
        Change("delivery_format", {"delivery_format": "ndjson"}, action="replace", calls=DRAIN_REPLACE, cli=True),
        Change("environments", {"environments": ["production", "preview"]}, paths=("environments",),
               action="replace", calls=DRAIN_REPLACE),
        Change("sources", {"sources": ["edge", "build"]}, paths=("sources",), action="replace", calls=DRAIN_REPLACE),
        Change("headers", {"headers": {"X-One": "2"}}, paths=("headers",), action="replace", calls=DRAIN_REPLACE),
        Change("project_ids", {"project_ids": [OTHER]}, paths=("project_ids",), action="replace",
               calls=DRAIN_REPLACE),
        Change("sampling_rate", {"sampling_rate": 1}, action="replace", calls=DRAIN_REPLACE),
        Change("endpoint", {"endpoint": "https://logs.example.com/b"}, action="replace", calls=DRAIN_REPLACE),
        Change("secret", {"secret": "plan-check-secret-0123456789abcdefgh"}, action="replace", calls=DRAIN_REPLACE),
    ],
)

WEBHOOK_REPLACE = [("DELETE", r"^/v1/webhooks/[^/]+$"), ("POST", r"^/v1/webhooks$")]

WEBHOOK = TypeTable(
    type="korvex_webhook",
    replaced=("id", "team_id", "secret"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    base={"events": ["deployment.created"], "endpoint": "https://hooks.example.com/a", "project_ids": [PROJECT]},
    changes=[
        Change("events", {"events": ["deployment.created", "project.removed"]}, paths=("events",),
               action="replace", calls=WEBHOOK_REPLACE, cli=True),
        Change("endpoint", {"endpoint": "https://hooks.example.com/b"}, action="replace", calls=WEBHOOK_REPLACE),
        Change("project_ids", {"project_ids": [OTHER]}, paths=("project_ids",), action="replace",
               calls=WEBHOOK_REPLACE),
    ],
)


def access_call(config, project):
    return ("POST", rf"^/v1/integrations/configuration/{config}/project/{project}$")


INTEGRATION_ACCESS = TypeTable(
    type="korvex_integration_project_access",
    replaced=("team_id",),
    seed=seed_integrations,
    provider=TEAM,
    base={"integration_id": ICFG, "project_id": PROJECT},
    changes=[
        Change("project_id", {"project_id": OTHER}, action="replace",
               calls=[access_call(ICFG, PROJECT), access_call(ICFG, OTHER)], cli=True),
        Change("integration_id", {"integration_id": ICFG_TWO}, action="replace",
               calls=[access_call(ICFG, PROJECT), access_call(ICFG_TWO, PROJECT)]),
    ],
)


def membership_call(project):
    return ("PATCH", rf"^/projects/{project}/microfrontends$")


MICROFRONTEND_GROUP = TypeTable(
    type="korvex_microfrontend_group",
    replaced=("id", "slug", "team_id", "default_app.default_route"),
    seed=seed_projects("team_local"),
    provider=TEAM,
    base={"name": "Plan group", "default_app": {"project_id": PROJECT}},
    changes=[
        Change("name", {"name": "Plan group two"}, followers=("slug",),
               calls=[("PATCH", r"^/teams/team_local/microfrontends/[^/]+$")], cli=True),
        Change("default_app.default_route", {"default_app.default_route": "/entry"},
               calls=[membership_call(PROJECT)]),
        Change("default_app.project_id", {"default_app.project_id": OTHER}, action="replace",
               calls=[membership_call(PROJECT), ("DELETE", r"^/teams/team_local/microfrontends/[^/]+$"),
                      ("PATCH", r"^/teams/team_local/microfrontends$"), membership_call(OTHER)]),
    ],
)

MICROFRONTEND_MEMBERSHIP = TypeTable(
    type="korvex_microfrontend_group_membership",
    replaced=("team_id",),
    seed=seed_projects("team_local"),
    provider=TEAM,
    others={"korvex_microfrontend_group": {"g": {"name": "Plan members", "default_app": {"project_id": PROJECT}}}},
    base={"project_id": OTHER, "microfrontend_group_id": "${korvex_microfrontend_group.g.id}",
          "default_route": "/docs"},
    changes=[
        Change("default_route", {"default_route": "/guides"}, calls=[membership_call(OTHER)], cli=True),
        Change("route_observability_to_this_project", {"route_observability_to_this_project": False},
               calls=[membership_call(OTHER)]),
        Change("project_id", {"project_id": THIRD}, action="replace",
               calls=[membership_call(OTHER), membership_call(THIRD)]),
    ],
)

TABLES += [LOG_DRAIN, WEBHOOK, INTEGRATION_ACCESS, MICROFRONTEND_GROUP, MICROFRONTEND_MEMBERSHIP]

DEPLOYMENT_ENV = {"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"}


@pytest.fixture
def htf(make_tf):
    return make_tf(env=DEPLOYMENT_ENV)


def test_every_registered_type_has_a_table(tf):
    """A new resource type needs a table here (see plancheck.py)."""
    with tf.session() as s:
        registered = set(s.schemas.resources)
    assert registered == {t.type for t in TABLES}


@pytest.mark.parametrize("table", base_params(TABLES))
def test_base_plans_empty(htf, platform, table):
    check_base(htf, platform, table)


@pytest.mark.parametrize("table,change", params(TABLES))
def test_one_attribute(htf, platform, table, change):
    check_change(htf, platform, table, change)


@pytest.mark.cli
@pytest.mark.parametrize("table,change", params(TABLES, runner="cli"))
def test_one_attribute_cli(tf_cli, platform, table, change):
    check_change(tf_cli, platform, table, change)
