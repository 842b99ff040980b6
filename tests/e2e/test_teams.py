"""Teams and access, end to end over the real binary: team configuration,
team members (invited, confirmed later, with the platform's propagation
delay), access groups with their project roles, and project members."""

import copy
import hashlib

import pytest

from tfharness import TerraformError

TEAM = "team_local"
P1, P2 = "prj_tm0001", "prj_tm0002"
USERS = [
    {"id": "usr_ann", "email": "ann@example.com", "username": "ann", "name": "Ann"},
    {"id": "usr_bob", "email": "bob@example.com", "username": "bob", "name": "Bob"},
    {"id": "usr_cid", "email": "cid@example.com", "username": "cid", "name": "Cid"},
]


def seed(platform, lag=1, members=()):
    """Two team projects, three users, the given confirmed team members, and
    member changes that reach readers only after `lag` reads."""
    platform.seed(
        projects=[{"id": P1, "name": "teams-one", "accountId": TEAM},
                  {"id": P2, "name": "teams-two", "accountId": TEAM}],
        users=USERS,
        team_members=[{"id": f"{TEAM}/{uid}", "teamId": TEAM, "uid": uid, "role": role, "confirmed": True,
                       "accessGroups": []} for uid, role in members],
        platform_settings=[{"id": "members", "propagationReads": lag}])


def config(resources=None, data=None, team=None):
    cfg = {"provider": {"korvex": {"team": team} if team else {}}, "resource": resources or {}}
    if data:
        cfg["data"] = data
    return cfg


def api(platform, token, method, path, body=None):
    status, data, _ = platform.request(method, path, body, token=token)
    assert status < 300, (status, data)
    return data


def calls(platform, method, path):
    return platform.requests(method=method, path=path)


# ---------------------------------------------------------------- team configuration

def test_team_config_cycle(tf, make_tf, platform, token, tmp_path):
    platform.seed(teams=[{"id": "team_cfg", "slug": "cfg", "name": "Cfg"}])
    first = b"\x89PNG first avatar"
    (tmp_path / "avatar.png").write_bytes(first)
    sha = hashlib.sha1(first).hexdigest()
    team = {"id": "team_cfg", "name": "Configured", "description": "Our team",
            "avatar": "${data.korvex_file.avatar.file}",
            "sensitive_environment_variable_policy": "on", "enable_preview_feedback": "off",
            "remote_caching": {"enabled": True}, "hide_ip_addresses": True,
            "saml": {"enforced": False, "roles": {"engineering": "DEVELOPER"}}}
    cfg = config({"korvex_team_config": {"t": team}}, {"korvex_file": {"avatar": {"path": "avatar.png"}}})

    tf.apply(cfg)
    [upload] = calls(platform, "POST", r"^/v2/dakto/files$")
    assert upload["headers"]["x-korvex-digest"] == sha and upload["query"] == {"teamId": "team_cfg"}
    [patch] = calls(platform, "PATCH", r"^/v2/teams/team_cfg$")
    assert patch["query"] == {}
    assert patch["json"] == {"avatar": sha, "description": "Our team", "name": "Configured",
                             "saml": {"enforced": False, "roles": {"engineering": "DEVELOPER"}},
                             "enablePreviewFeedback": "off", "sensitiveEnvironmentVariablePolicy": "on",
                             "remoteCaching": {"enabled": True}, "hideIpAddresses": True}
    state = tf["korvex_team_config.t"]
    assert state["slug"] == "cfg" and state["invite_code"]            # the platform's values
    assert state["saml"] == {"enforced": False, "roles": {"engineering": "DEVELOPER"}, "access_group_id": None}
    assert state["email_domain"] is None and state["hide_ip_addresses_in_log_drains"] is None
    assert state["avatar"] == {"avatar.png": f"{len(first)}~{sha}"}
    assert state["invite_code"] not in tf.logs()
    assert tf.plan_is_empty()

    # In-place update: the whole configuration is sent again, the unchanged slug is not.
    platform.clear_requests()
    cfg["resource"]["korvex_team_config"]["t"]["description"] = "Still our team"
    assert tf.plan(cfg).actions()["korvex_team_config.t"] == "update"
    tf.apply(cfg)
    [patch] = calls(platform, "PATCH", r"^/v2/teams/team_cfg$")
    assert patch["json"]["description"] == "Still our team" and "slug" not in patch["json"]
    assert tf.plan_is_empty()

    # A new slug is sent; the team is still found by its ID.
    platform.clear_requests()
    cfg["resource"]["korvex_team_config"]["t"]["slug"] = "configured"
    tf.apply(cfg)
    [patch] = calls(platform, "PATCH", r"^/v2/teams/team_cfg$")
    assert patch["json"]["slug"] == "configured"
    assert platform.store("teams")["team_cfg"]["slug"] == "configured"
    assert tf.plan_is_empty()

    # Drift made outside Terraform shows in the next plan and is put back.
    api(platform, token, "PATCH", "/v2/teams/team_cfg", {"description": "changed by hand"})
    plan = tf.plan(cfg)
    assert plan.actions()["korvex_team_config.t"] == "update"
    assert plan["korvex_team_config.t"].prior["description"] == "changed by hand"
    tf.apply(cfg)
    assert platform.store("teams")["team_cfg"]["description"] == "Still our team"

    # A new avatar file replaces the resource: forget, then a fresh update with the new upload.
    (tmp_path / "avatar.png").write_bytes(b"\x89PNG second avatar")
    platform.clear_requests()
    assert tf.plan(cfg).actions()["korvex_team_config.t"] == "replace"
    tf.apply(cfg)
    assert platform.store("teams")["team_cfg"]["avatar"] == hashlib.sha1(b"\x89PNG second avatar").hexdigest()
    assert tf.plan_is_empty()

    # The data source reads the same settings.
    read = make_tf(config(data={"korvex_team_config": {"t": {"id": "team_cfg"}}}))
    read.apply()
    data = read.values()["data.korvex_team_config.t"]
    assert (data["name"], data["slug"], data["description"]) == ("Configured", "configured", "Still our team")
    assert data["remote_caching"] == {"enabled": True} and "avatar" not in data

    # Destroy only forgets: no call, the team keeps its settings.
    platform.clear_requests()
    tf.destroy(cfg)
    assert "korvex_team_config.t" not in tf.state
    assert calls(platform, "PATCH", r"^/v2/teams/") == []
    assert platform.store("teams")["team_cfg"]["name"] == "Configured"


def test_team_config_saml_access_group_and_roles_read(tf, make_tf, platform, token):
    cfg = config({
        "korvex_access_group": {"sso": {"name": "sso"}},
        "korvex_team_config": {"t": {"id": TEAM, "saml": {
            "enforced": True, "access_group_id": "${korvex_access_group.sso.id}"}}},
    }, team=TEAM)
    tf.apply(cfg)
    group = tf["korvex_access_group.sso"]["id"]
    [patch] = calls(platform, "PATCH", r"^/v2/teams/team_local$")
    assert patch["json"] == {"saml": {"enforced": True, "roles": {"accessGroupId": group}}}
    assert tf["korvex_team_config.t"]["saml"] == {"enforced": True, "roles": None, "access_group_id": group}
    assert tf.plan_is_empty()

    # Directory groups mapped to access groups are not roles: a read leaves them out.
    platform.seed(teams=[{"id": "team_sso", "slug": "sso", "name": "SSO", "saml": {
        "enforced": False, "roles": {"eng": "DEVELOPER", "ops": {"accessGroupId": "ag_ops"}}}}])
    read = make_tf(config(data={"korvex_team_config": {"t": {"id": "team_sso"}}}))
    read.apply()
    assert read.values()["data.korvex_team_config.t"]["saml"] == {
        "enforced": False, "roles": {"eng": "DEVELOPER"}, "access_group_id": None}

    # A role of another shape fails the read.
    platform.seed(teams=[{"id": "team_bad", "slug": "bad", "name": "Bad",
                          "saml": {"enforced": False, "roles": {"eng": 7}}}])
    with pytest.raises(TerraformError) as exc:
        make_tf(config(data={"korvex_team_config": {"t": {"id": "team_bad"}}})).apply()
    assert exc.value.summary == "Error reading Team Config"
    assert "received json is neither Role string nor AccessGroupID map" in exc.value.detail


@pytest.mark.parametrize("team,summary,detail", [
    ({"saml": {"enforced": True}}, "Invalid Attribute Combination", None),
    ({"saml": {"enforced": True, "roles": {"a": "MEMBER"}, "access_group_id": "ag_x"}},
     "Invalid Attribute Combination", None),
    ({"saml": {"enforced": True, "access_group_id": "group"}}, "Invalid Attribute Value Match",
     "Access group ID must be a valid access group"),
    ({"enable_production_feedback": "maybe"}, "Invalid Attribute Value Match", None),
    ({"sensitive_environment_variable_policy": "default"}, "Invalid Attribute Value Match", None),
    ({"description": ""}, "Invalid Attribute Value Length", None),
    ({"avatar": {}}, "Invalid Attribute Value", None),
])
def test_team_config_validation(tf, team, summary, detail):
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_team_config": {"t": {"id": TEAM, **team}}}))
    assert exc.value.has(summary, detail or ""), exc.value


@pytest.mark.parametrize("avatar,summary,detail", [
    ({"a.png": "12"}, "Error creating team config",
     "Could not parse avatar, unexpected error: expected avatar to have format filename: size~sha, but could not parse"),
    ({"a.png": "1~2~3"}, "Error creating team config", "Could not parse avatar"),
    ({"missing.png": "1~" + "a" * 40}, "Error reading avatar", "Could not read file missing.png, unexpected error: "),
])
def test_team_config_avatar_refusals(tf, platform, avatar, summary, detail):
    platform.clear_requests()
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_team_config": {"t": {"id": TEAM, "avatar": avatar}}}))
    assert exc.value.summary == summary and detail in exc.value.detail
    assert calls(platform, "PATCH", r"^/v2/teams/") == []
    assert tf.state == {}


# ---------------------------------------------------------------- team members

def member_config(member, extra=None):
    resources = {"korvex_access_group": {"devs": {"name": "devs"}, "ops": {"name": "ops"}},
                 "korvex_team_member": {"m": member}}
    resources.update(extra or {})
    return config(resources, team=TEAM)


def test_team_member_invited_confirmed_and_updated(tf, make_tf, platform, token):
    seed(platform, lag=2)
    member = {"team_id": TEAM, "email": "dana@example.com", "role": "DEVELOPER",
              "projects": [{"project_id": P1, "role": "ADMIN"}],
              "access_groups": ["${korvex_access_group.devs.id}"]}
    cfg = member_config(member)

    tf.apply(cfg)
    devs, ops = tf["korvex_access_group.devs"]["id"], tf["korvex_access_group.ops"]["id"]
    [invite] = calls(platform, "POST", rf"^/v1/teams/{TEAM}/members$")
    assert invite["json"] == {"email": "dana@example.com", "role": "DEVELOPER",
                              "projects": [{"projectId": P1, "role": "ADMIN"}], "accessGroups": [devs]}
    uid = tf["korvex_team_member.m"]["user_id"]
    assert uid.startswith("user_")
    # The invitation reached readers only on the third read.
    reads = calls(platform, "GET", rf"^/v2/teams/{TEAM}/members$")
    assert len(reads) == 3 and all(r["query"]["filterByUserIds"] == uid for r in reads)
    state = tf["korvex_team_member.m"]
    assert state["confirmed"] is False
    assert state["projects"] == [{"project_id": P1, "role": "ADMIN"}] and state["access_groups"] == [devs]
    assert tf.plan_is_empty()

    # The user accepts; the platform now reports the project roles and groups themselves.
    api(platform, token, "POST", f"/_local/teams/{TEAM}/members/{uid}/accept")
    tf.refresh()
    assert tf["korvex_team_member.m"]["confirmed"] is True
    assert tf.plan_is_empty()

    # A confirmed member's project role changes in place: no removal, no new invitation.
    platform.clear_requests()
    cfg["resource"]["korvex_team_member"]["m"]["projects"] = [{"project_id": P1, "role": "PROJECT_VIEWER"},
                                                              {"project_id": P2, "role": "PROJECT_DEVELOPER"}]
    plan = tf.plan(cfg)
    assert plan.actions()["korvex_team_member.m"] == "update"
    assert plan["korvex_team_member.m"].planned["confirmed"] is True
    tf.apply(cfg)
    assert calls(platform, "DELETE", r"/members/") == [] and calls(platform, "POST", r"/members$") == []
    [patch] = calls(platform, "PATCH", rf"^/v1/teams/{TEAM}/members/{uid}$")
    assert patch["json"]["role"] == "DEVELOPER"
    assert sorted(patch["json"]["projects"], key=lambda p: p["projectId"]) == [
        {"projectId": P1, "role": "PROJECT_VIEWER"}, {"projectId": P2, "role": "PROJECT_DEVELOPER"}]
    assert tf.plan_is_empty()

    # Dropping one project and then every project takes the roles away on the platform.
    for projects, left in (([{"project_id": P2, "role": "PROJECT_DEVELOPER"}], [P2]), (None, [])):
        platform.clear_requests()
        if projects is None:
            del cfg["resource"]["korvex_team_member"]["m"]["projects"]
        else:
            cfg["resource"]["korvex_team_member"]["m"]["projects"] = projects
        assert tf.plan(cfg).actions()["korvex_team_member.m"] == "update"
        tf.apply(cfg)
        on_platform = sorted(pm["projectId"] for pm in platform.store("project_members").values()
                             if pm["uid"] == uid)
        assert on_platform == left
        assert tf.plan_is_empty()
    assert tf["korvex_team_member.m"]["projects"] is None

    # Team role and access groups change in place; the groups are sent as a difference.
    platform.clear_requests()
    cfg["resource"]["korvex_team_member"]["m"].update(
        role="CONTRIBUTOR", access_groups=["${korvex_access_group.ops.id}"])
    assert tf.plan(cfg).actions()["korvex_team_member.m"] == "update"
    tf.apply(cfg)
    [patch] = calls(platform, "PATCH", rf"^/v1/teams/{TEAM}/members/{uid}$")
    assert patch["json"]["role"] == "CONTRIBUTOR"
    assert patch["json"]["accessGroupsToAdd"] == [ops] and patch["json"]["accessGroupsToRemove"] == [devs]
    assert tf["korvex_team_member.m"]["access_groups"] == [ops]
    assert tf.plan_is_empty()

    # A role changed outside Terraform is put back (readers see it at once from here on).
    platform.seed(platform_settings=[{"id": "members", "propagationReads": 0}])
    api(platform, token, "PATCH", f"/v1/teams/{TEAM}/members/{uid}", {"role": "VIEWER"})
    plan = tf.plan(cfg)
    assert plan.actions()["korvex_team_member.m"] == "update"
    assert plan["korvex_team_member.m"].prior["role"] == "VIEWER"
    tf.apply(cfg)
    assert tf.plan_is_empty()

    # Import by "team_id/user_id".
    fresh = make_tf(cfg)
    fresh.import_resource("korvex_access_group.devs", f"{TEAM}/{devs}")
    fresh.import_resource("korvex_access_group.ops", f"{TEAM}/{ops}")
    fresh.import_resource("korvex_team_member.m", f"{TEAM}/{uid}")
    imported = fresh["korvex_team_member.m"]
    # Only the user ID the import ID names, so that a generated configuration validates.
    assert (imported["email"], imported["role"], imported["confirmed"]) == (None, "CONTRIBUTOR", True)
    assert fresh.plan_is_empty()
    fresh.refresh(cfg)
    assert fresh["korvex_team_member.m"]["email"] == "dana@example.com"

    # Removing a member the platform no longer knows counts as done.
    platform.fault(rf"^/v2/teams/{TEAM}/members/{uid}$", method="DELETE", status=404)
    fresh.destroy()
    assert fresh.state == {}
    assert [r["status"] for r in calls(platform, "DELETE", rf"^/v2/teams/{TEAM}/members/")] == [404]

    # Removed outside Terraform: the next plan invites again.
    api(platform, token, "DELETE", f"/v2/teams/{TEAM}/members/{uid}")
    assert tf.plan(cfg).actions()["korvex_team_member.m"] == "create"
    tf.destroy(cfg)
    assert tf.state == {}


def test_team_member_replacements(tf, platform, token):
    seed(platform, lag=0)
    member = {"team_id": TEAM, "user_id": "usr_ann", "role": "DEVELOPER",
              "projects": [{"project_id": P1, "role": "ADMIN"}]}
    cfg = member_config(member)
    tf.apply(cfg)
    assert tf["korvex_team_member.m"]["email"] == "ann@example.com"
    assert tf["korvex_team_member.m"]["confirmed"] is False

    # Projects of a member who has not accepted yet are changed by inviting again.
    platform.clear_requests()
    cfg["resource"]["korvex_team_member"]["m"]["projects"] = [{"project_id": P2, "role": "ADMIN"}]
    assert tf.plan(cfg).actions()["korvex_team_member.m"] == "replace"
    tf.apply(cfg)
    assert [r["method"] for r in platform.requests(path=rf"^/v[12]/teams/{TEAM}/members(/usr_ann)?$")
            if r["method"] != "GET"] == ["DELETE", "POST"]
    assert platform.store("team_members")[f"{TEAM}/usr_ann"]["pendingProjects"] == [
        {"projectId": P2, "role": "ADMIN"}]

    # Another user is another membership.
    cfg["resource"]["korvex_team_member"]["m"]["user_id"] = "usr_bob"
    assert tf.plan(cfg).actions()["korvex_team_member.m"] == "replace"
    tf.apply(cfg)
    members = platform.store("team_members")
    assert f"{TEAM}/usr_ann" not in members and f"{TEAM}/usr_bob" in members

    with pytest.raises(TerraformError) as exc:
        tf.validate(member_config({"team_id": TEAM, "user_id": "usr_ann", "email": "ann@example.com",
                                   "role": "MEMBER"}))
    assert exc.value.has("Invalid Attribute Combination")
    with pytest.raises(TerraformError) as exc:
        tf.validate(member_config({"team_id": TEAM, "user_id": "usr_ann", "role": "OWNERS"}))
    assert exc.value.has("Invalid Attribute Value Match")


def test_team_member_refusals(tf, make_tf, platform):
    seed(platform, lag=0)
    # The platform refuses the invitation: nothing is recorded.
    with pytest.raises(TerraformError) as exc:
        tf.apply(member_config({"team_id": TEAM, "user_id": "usr_ann", "role": "MEMBER",
                                "projects": [{"project_id": P1, "role": "ADMIN"}]}))
    assert exc.value.summary == "Error inviting Team Member"
    assert exc.value.detail.startswith("Could not invite Team Member, unexpected error: invalid_project_role")
    assert "korvex_team_member.m" not in tf.state

    # Importing a user who is not in the team: five reads, then the not-found error.
    platform.clear_requests()
    fresh = make_tf(member_config({"team_id": TEAM, "user_id": "usr_cid", "role": "MEMBER"}))
    with pytest.raises(TerraformError) as exc:
        fresh.import_resource("korvex_team_member.m", f"{TEAM}/usr_cid")
    assert exc.value.summary == "Error reading Team Member"
    assert exc.value.detail == "Could not read Team Member, unexpected error: not_found - Team member not found"
    assert len(calls(platform, "GET", rf"^/v2/teams/{TEAM}/members$")) == 5

    with pytest.raises(TerraformError) as exc:
        fresh.import_resource("korvex_team_member.m", "usr_cid")
    assert exc.value.summary == "Error importing Team Member"
    assert exc.value.detail == "Invalid id 'usr_cid' specified. should be in format \"team_id/user_id\""


def test_team_member_data_source(tf, platform):
    seed(platform, lag=0, members=[("usr_bob", "DEVELOPER")])
    platform.seed(project_members=[{"id": f"{P1}/usr_bob", "projectId": P1, "teamId": TEAM, "uid": "usr_bob",
                                    "role": "PROJECT_VIEWER", "createdAt": 1}])
    tf.apply(config(data={"korvex_team_member": {"b": {"team_id": TEAM, "user_id": "usr_bob"}}}))
    data = tf.values()["data.korvex_team_member.b"]
    assert data["id"] == f"{TEAM}/usr_bob" and data["email"] == "bob@example.com"
    assert data["projects"] == [{"project_id": P1, "role": "PROJECT_VIEWER"}]
    assert f"/v1/teams/{TEAM}/members/usr_bob/projects" in {r["path"] for r in platform.requests(method="GET")}


# ---------------------------------------------------------------- access groups

def test_access_group_cycle(tf, make_tf, platform, token):
    seed(platform)
    cfg = config({
        "korvex_access_group": {"g": {"name": "engineers"}},
        "korvex_access_group_project": {"a": {"access_group_id": "${korvex_access_group.g.id}",
                                              "project_id": P1, "role": "PROJECT_VIEWER"}},
    }, data={"korvex_access_group": {"g": {"id": "${korvex_access_group.g.id}"}}}, team=TEAM)
    tf.apply(cfg)
    group = tf["korvex_access_group.g"]
    assert group["team_id"] == TEAM and group["id"].startswith("ag_")
    gid = group["id"]
    assert tf["korvex_access_group_project.a"] == {"access_group_id": gid, "team_id": TEAM, "project_id": P1,
                                                  "role": "PROJECT_VIEWER"}
    assert tf.values()["data.korvex_access_group.g"]["name"] == "engineers"
    assert tf.plan_is_empty()

    # Rename and role change happen in place.
    platform.clear_requests()
    cfg["resource"]["korvex_access_group"]["g"]["name"] = "builders"
    cfg["resource"]["korvex_access_group_project"]["a"]["role"] = "ADMIN"
    actions = tf.plan(cfg).actions()
    assert (actions["korvex_access_group.g"], actions["korvex_access_group_project.a"]) == ("update", "update")
    tf.apply(cfg)
    [rename] = calls(platform, "POST", rf"^/v1/access-groups/{gid}$")
    assert rename["json"] == {"name": "builders"} and rename["query"] == {"teamId": TEAM}
    [role] = calls(platform, "PATCH", rf"^/v1/access-groups/{gid}/projects/{P1}$")
    assert role["json"] == {"role": "ADMIN"}
    assert tf["korvex_access_group.g"]["id"] == gid
    assert tf.plan_is_empty()

    # Another project is another assignment.
    cfg["resource"]["korvex_access_group_project"]["a"]["project_id"] = P2
    assert tf.plan(cfg).actions()["korvex_access_group_project.a"] == "replace"
    tf.apply(cfg)
    assert [a["projectId"] for a in platform.store("access_group_projects").values()] == [P2]

    # Drift: a role changed by hand is put back; an assignment removed by hand is made again.
    api(platform, token, "PATCH", f"/v1/access-groups/{gid}/projects/{P2}?teamId={TEAM}", {"role": "PROJECT_VIEWER"})
    assert tf.plan(cfg).actions()["korvex_access_group_project.a"] == "update"
    api(platform, token, "DELETE", f"/v1/access-groups/{gid}/projects/{P2}?teamId={TEAM}")
    assert tf.plan(cfg).actions()["korvex_access_group_project.a"] == "create"
    tf.apply(cfg)
    assert tf.plan_is_empty()

    # Import: with and without the team part (the provider's team applies).
    fresh = make_tf(cfg)
    fresh.import_resource("korvex_access_group.g", gid)
    fresh.import_resource("korvex_access_group_project.a", f"{gid}/{P2}")
    assert fresh["korvex_access_group_project.a"]["team_id"] == TEAM
    assert fresh.plan_is_empty()
    fresh2 = make_tf(cfg)
    fresh2.import_resource("korvex_access_group.g", f"{TEAM}/{gid}")
    fresh2.import_resource("korvex_access_group_project.a", f"{TEAM}/{gid}/{P2}")
    assert fresh2.plan_is_empty()
    with pytest.raises(TerraformError) as exc:
        make_tf(cfg).import_resource("korvex_access_group_project.a", P2)
    assert exc.value.detail == ("Invalid id '" + P2 + "' specified. should be in format "
                                "\"team_id/access_group_id/project_id\" or \"access_group_id/project_id\"")

    # A group deleted by hand is made again, with its assignment.
    api(platform, token, "DELETE", f"/v1/access-groups/{gid}?teamId={TEAM}")
    assert tf.plan(cfg).actions()["korvex_access_group.g"] == "create"
    tf.apply(cfg)  # the refresh finds both gone; both are made again
    assert tf["korvex_access_group.g"]["id"] != gid
    assert tf.plan_is_empty()

    platform.clear_requests()
    tf.destroy(cfg)
    assert platform.store("access_groups") == {} and platform.store("access_group_projects") == {}
    assert [r["method"] for r in platform.requests() if r["method"] == "DELETE"] == ["DELETE", "DELETE"]


def test_access_group_update_of_vanished_group(tf, platform, token):
    seed(platform)
    cfg = config({"korvex_access_group": {"g": {"name": "short-lived"}}}, team=TEAM)
    tf.apply(cfg)
    gid = tf["korvex_access_group.g"]["id"]
    api(platform, token, "DELETE", f"/v1/access-groups/{gid}?teamId={TEAM}")
    cfg["resource"]["korvex_access_group"]["g"]["name"] = "renamed"
    with pytest.raises(TerraformError) as exc:
        tf.apply(cfg, refresh=False)
    assert exc.value.summary == "Error updating Acccess Group"
    assert exc.value.detail.startswith(f"Could not update Access Group {TEAM} {gid}, unexpected error: not_found")
    # The next refresh finds it gone and makes it again.
    tf.apply(cfg)
    assert tf["korvex_access_group.g"]["id"] != gid
    # Deleting a group that is already gone succeeds.
    gid = tf["korvex_access_group.g"]["id"]
    api(platform, token, "DELETE", f"/v1/access-groups/{gid}?teamId={TEAM}")
    tf.destroy(cfg)
    assert tf.state == {}


def test_access_group_project_refusals(tf, platform):
    seed(platform)
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_access_group_project": {"a": {"access_group_id": "ag_x", "project_id": P1,
                                                                  "role": "MEMBER"}}}))
    assert exc.value.has("Invalid Attribute Value Match")
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_access_group_project": {"a": {"access_group_id": "ag_missing", "project_id": P1,
                                                               "role": "ADMIN"}}}, team=TEAM))
    assert exc.value.summary == "Error creating Access Group Project"
    assert exc.value.detail.startswith(f"Could not create Access Group Project {TEAM} ag_missing {P1}, "
                                       "unexpected error: not_found - ")
    with pytest.raises(TerraformError) as exc:
        tf.apply(config(data={"korvex_access_group": {"g": {"id": "ag_missing"}}}, team=TEAM))
    assert exc.value.summary == "Error reading Access Group"


# ---------------------------------------------------------------- project members

def test_project_members_cycle(tf, make_tf, platform, token):
    seed(platform, members=[("usr_ann", "DEVELOPER"), ("usr_bob", "DEVELOPER"), ("usr_cid", "MEMBER")])
    # Cid was added by hand: Terraform never touches him.
    api(platform, token, "POST", f"/v1/projects/{P1}/members/batch?teamId={TEAM}",
        {"members": [{"uid": "usr_cid", "role": "PROJECT_VIEWER"}]})
    cfg = config({"korvex_project_members": {"m": {"project_id": P1, "members": [
        {"user_id": "usr_ann", "role": "PROJECT_DEVELOPER"},
        {"email": "bob@example.com", "role": "PROJECT_VIEWER"},
    ]}}}, data={"korvex_project_members": {"all": {"project_id": "${korvex_project_members.m.project_id}"}}},
        team=TEAM)

    platform.clear_requests()
    tf.apply(cfg)
    [add] = calls(platform, "POST", rf"^/v1/projects/{P1}/members/batch$")
    assert sorted(add["json"]["members"], key=str) == sorted([{"uid": "usr_ann", "role": "PROJECT_DEVELOPER"},
                                                             {"email": "bob@example.com", "role": "PROJECT_VIEWER"}],
                                                            key=str)
    state = tf["korvex_project_members.m"]
    assert state["team_id"] == TEAM
    assert sorted(state["members"], key=lambda m: m["user_id"]) == [
        {"user_id": "usr_ann", "email": "ann@example.com", "username": "ann", "role": "PROJECT_DEVELOPER"},
        {"user_id": "usr_bob", "email": "bob@example.com", "username": "bob", "role": "PROJECT_VIEWER"}]
    assert {m["user_id"] for m in tf.values()["data.korvex_project_members.all"]["members"]} == {
        "usr_ann", "usr_bob", "usr_cid"}
    assert tf.plan_is_empty()

    # A role change is one PATCH for that member: no removal, no addition.
    platform.clear_requests()
    cfg["resource"]["korvex_project_members"]["m"]["members"][1]["role"] = "MEMBER"
    assert tf.plan(cfg).actions()["korvex_project_members.m"] == "update"
    tf.apply(cfg)
    assert calls(platform, "DELETE", r"/members/batch$") == [] and calls(platform, "POST", r"/members/batch$") == []
    [patch] = calls(platform, "PATCH", rf"^/v1/projects/{P1}/members$")
    assert patch["json"] == {"members": [{"uid": "usr_bob", "role": "MEMBER"}]}
    assert tf.plan_is_empty()

    # Removing a member from the configuration removes only that member.
    platform.clear_requests()
    del cfg["resource"]["korvex_project_members"]["m"]["members"][0]
    tf.apply(cfg)
    [remove] = calls(platform, "DELETE", rf"^/v1/projects/{P1}/members/batch$")
    assert remove["json"] == {"members": ["usr_ann"]}
    assert tf.plan_is_empty()

    # Drift: a member removed by hand is added again; a role changed by hand is put back.
    api(platform, token, "DELETE", f"/v1/projects/{P1}/members/batch?teamId={TEAM}", {"members": ["usr_bob"]})
    assert tf.plan(cfg).actions()["korvex_project_members.m"] == "update"
    tf.apply(cfg)
    api(platform, token, "PATCH", f"/v1/projects/{P1}/members?teamId={TEAM}",
        {"members": [{"uid": "usr_bob", "role": "PROJECT_VIEWER"}]})
    assert tf.plan(cfg).actions()["korvex_project_members.m"] == "update"
    tf.apply(cfg)
    assert tf.plan_is_empty()

    # Destroy removes the managed members only.
    platform.clear_requests()
    tf.destroy(cfg)
    [remove] = calls(platform, "DELETE", rf"^/v1/projects/{P1}/members/batch$")
    assert remove["json"] == {"members": ["usr_bob"]}
    assert {pm["uid"] for pm in platform.store("project_members").values()} == {"usr_cid"}


def test_project_members_many_members_and_refusals(tf, platform, token):
    many = [(f"usr_{i:03d}", "DEVELOPER") for i in range(25)]
    seed(platform, members=many)
    platform.seed(users=[{"id": uid, "email": f"{uid}@example.com", "username": uid, "name": ""} for uid, _ in many])
    # Twenty members added by hand push the managed ones beyond a first page of twenty.
    api(platform, token, "POST", f"/v1/projects/{P1}/members/batch?teamId={TEAM}",
        {"members": [{"uid": uid, "role": "PROJECT_VIEWER"} for uid, _ in many[:20]]})
    cfg = config({"korvex_project_members": {"m": {"project_id": P1, "members": [
        {"username": uid, "role": "MEMBER"} for uid, _ in many[20:]]}}}, team=TEAM)
    tf.apply(cfg)
    assert len(tf["korvex_project_members.m"]["members"]) == 5
    assert tf.plan_is_empty()

    for member in ({"user_id": "usr_ann", "email": "ann@example.com", "role": "MEMBER"}, {"role": "MEMBER"}):
        with pytest.raises(TerraformError) as exc:
            tf.validate(config({"korvex_project_members": {"x": {"project_id": P1, "members": [member]}}}))
        assert exc.value.has("Invalid Attribute Combination")
    with pytest.raises(TerraformError) as exc:
        tf.validate(config({"korvex_project_members": {"x": {"project_id": P1, "members": [
            {"user_id": "usr_ann", "role": "OWNER"}]}}}))
    assert exc.value.has("Invalid Attribute Value Match")

    # A user outside the team is refused by the platform.
    with pytest.raises(TerraformError) as exc:
        tf.apply(config({"korvex_project_members": {"x": {"project_id": P2, "members": [
            {"email": "nobody@example.com", "role": "MEMBER"}]}}}, team=TEAM))
    assert exc.value.summary == "Error adding Project Members"


# ---------------------------------------------------------------- one combined cycle, real CLI and harness

@pytest.fixture(params=[pytest.param("cli", marks=pytest.mark.cli), "harness"])
def runner(request, make_tf):
    """The real terraform CLI (skipped without terraform on the PATH) or the harness."""
    if request.param == "cli":
        return request.getfixturevalue("make_tf_cli")()
    return make_tf()


def test_teams_and_access_cycle(runner, platform, token):
    seed(platform, lag=1, members=[("usr_bob", "DEVELOPER"), ("usr_cid", "DEVELOPER")])
    platform.seed(platform_settings=[{"id": "members", "propagationReads": 1, "autoAccept": ["usr_ann"]}])
    group = "${korvex_access_group.eng.id}"
    cfg = {"provider": {"korvex": {"team": "local-team"}}, "resource": {
        "korvex_access_group": {"eng": {"name": "engineering"}},
        "korvex_access_group_project": {"eng": {"access_group_id": group, "project_id": P1, "role": "PROJECT_VIEWER"}},
        "korvex_team_member": {"ann": {"team_id": TEAM, "email": "ann@example.com", "role": "DEVELOPER",
                                       "projects": [{"project_id": P1, "role": "ADMIN"}], "access_groups": [group]}},
        "korvex_project_members": {"p2": {"project_id": P2, "members": [
            {"user_id": "usr_bob", "role": "PROJECT_VIEWER"}, {"username": "cid", "role": "MEMBER"}]}},
        "korvex_team_config": {"cycle": {"id": TEAM, "description": "Cycle team",
                                         "saml": {"enforced": False, "access_group_id": group}}},
    }}

    state = runner.apply(cfg)
    gid = state["korvex_access_group.eng"]["id"]
    assert state["korvex_team_member.ann"]["confirmed"] is True
    assert state["korvex_team_config.cycle"]["saml"]["access_group_id"] == gid
    assert {m["user_id"] for m in state["korvex_project_members.p2"]["members"]} == {"usr_bob", "usr_cid"}
    assert runner.plan(cfg).is_empty()

    # In-place updates of every type in one apply.
    cfg2 = copy.deepcopy(cfg)
    res = cfg2["resource"]
    res["korvex_access_group"]["eng"]["name"] = "engineers"
    res["korvex_access_group_project"]["eng"]["role"] = "PROJECT_DEVELOPER"
    res["korvex_team_member"]["ann"]["projects"] = [{"project_id": P1, "role": "PROJECT_VIEWER"}]
    res["korvex_project_members"]["p2"]["members"][1]["role"] = "PROJECT_DEVELOPER"
    res["korvex_team_config"]["cycle"]["description"] = "The cycle team"
    plan = runner.plan(cfg2)
    assert {a: act for a, act in plan.actions().items() if not a.startswith("data.")} == {
        a: "update" for a in ("korvex_access_group.eng", "korvex_access_group_project.eng", "korvex_team_member.ann",
                              "korvex_project_members.p2", "korvex_team_config.cycle")}
    state = runner.apply(cfg2, plan=plan)
    assert state["korvex_access_group.eng"]["id"] == gid
    assert runner.plan(cfg2).is_empty()

    # Forget and import the group, the assignment and the member; the plan stays empty.
    uid = state["korvex_team_member.ann"]["user_id"]
    for address, import_id in (("korvex_access_group.eng", gid),
                               ("korvex_access_group_project.eng", f"{gid}/{P1}"),
                               ("korvex_team_member.ann", f"{TEAM}/{uid}")):
        if hasattr(runner, "state_rm"):
            runner.state_rm(address)
        else:
            del runner.state[address]
        runner.import_resource(address, import_id, config=cfg2)
    assert runner.plan(cfg2).is_empty()

    runner.destroy(cfg2)
    assert platform.store("access_groups") == {}
    assert f"{TEAM}/{uid}" not in platform.store("team_members")
    assert {pm["uid"] for pm in platform.store("project_members").values()} == set()
    assert platform.store("teams")[TEAM]["description"] == "The cycle team"


# ---------------------------------------------------------------- per-attribute plan check tables
# Run by test_plan_per_attribute.py, which checks every registered type.

PLAN_TEAM = {"team": TEAM}
GROUPS = {"korvex_access_group": {"g": {"name": "plan-g"}, "h": {"name": "plan-h"}}}


def plan_seed(platform):
    seed(platform, lag=0, members=[("usr_cid", "DEVELOPER"), ("usr_bob", "DEVELOPER")])
    platform.seed(platform_settings=[{"id": "members", "propagationReads": 0, "autoAccept": ["usr_ann", "usr_bob"]}],
                  teams=[{"id": "team_plan", "slug": "plan", "name": "Plan"},
                         {"id": "team_plan2", "slug": "plan2", "name": "Plan two"}])


def _plan_tables():
    from plancheck import DELETE, Change, TypeTable

    member_write = ("PATCH", rf"^/v1/teams/{TEAM}/members/usr_ann$")
    return [
        TypeTable(type="korvex_access_group", base={"name": "plan-group"}, provider=PLAN_TEAM, seed=plan_seed,
                  changes=[Change("name", {"name": "plan-renamed"},
                                  calls=[("POST", r"^/v1/access-groups/ag_[^/]+$")], cli=True)]),
        TypeTable(type="korvex_access_group_project", others=GROUPS, provider=PLAN_TEAM, seed=plan_seed,
                  replaced=("team_id",),
                  base={"access_group_id": "${korvex_access_group.g.id}", "project_id": P1, "role": "ADMIN"},
                  changes=[
                      Change("role", {"role": "PROJECT_VIEWER"},
                             calls=[("PATCH", rf"^/v1/access-groups/ag_[^/]+/projects/{P1}$")], cli=True),
                      Change("project_id", {"project_id": P2}, action="replace",
                             calls=[("DELETE", rf"/projects/{P1}$"), ("POST", r"^/v1/access-groups/ag_[^/]+/projects$")]),
                      Change("access_group_id", {"access_group_id": "${korvex_access_group.h.id}"}, action="replace",
                             calls=[("DELETE", rf"/projects/{P1}$"), ("POST", r"^/v1/access-groups/ag_[^/]+/projects$")]),
                  ]),
        TypeTable(type="korvex_team_member", others=GROUPS, provider=PLAN_TEAM, seed=plan_seed,
                  base={"team_id": TEAM, "user_id": "usr_ann", "role": "DEVELOPER",
                        "projects": [{"project_id": P1, "role": "ADMIN"}],
                        "access_groups": ["${korvex_access_group.g.id}"]},
                  replaced=("user_id", "email", "confirmed"),
                  changes=[
                      Change("role", {"role": "CONTRIBUTOR"}, calls=[member_write], cli=True),
                      Change("projects.role", {"projects": [{"project_id": P1, "role": "PROJECT_VIEWER"}]},
                             calls=[member_write]),
                      Change("projects removed", {"projects": DELETE}, calls=[member_write]),
                      Change("access_groups", {"access_groups": ["${korvex_access_group.h.id}"]},
                             calls=[member_write]),
                      Change("user_id", {"user_id": DELETE, "email": "erin@example.com"}, action="replace",
                             calls=[("DELETE", rf"^/v2/teams/{TEAM}/members/usr_ann$"),
                                    ("POST", rf"^/v1/teams/{TEAM}/members$")]),
                  ]),
        TypeTable(type="korvex_project_members", provider=PLAN_TEAM, seed=plan_seed,
                  base={"project_id": P1, "members": [{"user_id": "usr_cid", "role": "MEMBER"},
                                                      {"email": "bob@example.com", "role": "PROJECT_VIEWER"}]},
                  replaced=("members", "team_id"),
                  changes=[
                      Change("members.role", {"members": [{"user_id": "usr_cid", "role": "MEMBER"},
                                                          {"email": "bob@example.com", "role": "MEMBER"}]},
                             paths=("members",), calls=[("PATCH", rf"^/v1/projects/{P1}/members$")], cli=True),
                      Change("members removed", {"members": [{"user_id": "usr_cid", "role": "MEMBER"}]},
                             paths=("members",), calls=[("DELETE", rf"^/v1/projects/{P1}/members/batch$")]),
                      Change("project_id", {"project_id": P2}, action="replace",
                             calls=[("DELETE", rf"^/v1/projects/{P1}/members/batch$"),
                                    ("POST", rf"^/v1/projects/{P2}/members/batch$")]),
                  ]),
        TypeTable(type="korvex_team_config", seed=plan_seed,
                  base={"id": "team_plan", "name": "Plan team", "description": "Planned"},
                  replaced=("name", "slug", "description", "invite_code", "sensitive_environment_variable_policy",
                            "email_domain", "preview_deployment_suffix", "remote_caching", "saml",
                            "enable_preview_feedback", "enable_production_feedback", "hide_ip_addresses",
                            "hide_ip_addresses_in_log_drains"),
                  changes=[
                      Change(attr, {attr: value}, calls=[("PATCH", r"^/v2/teams/team_plan$")], cli=attr == "name")
                      for attr, value in (("name", "Plan renamed"), ("description", "Changed"),
                                          ("slug", "plan-renamed"), ("email_domain", "plan.example.com"),
                                          ("preview_deployment_suffix", "preview.example.com"),
                                          ("sensitive_environment_variable_policy", "on"),
                                          ("enable_preview_feedback", "off"), ("enable_production_feedback", "on"),
                                          ("hide_ip_addresses", True), ("hide_ip_addresses_in_log_drains", True),
                                          ("remote_caching", {"enabled": True}),
                                          ("saml", {"enforced": True, "roles": {"eng": "DEVELOPER"}}))
                  ] + [Change("id", {"id": "team_plan2"}, action="replace",
                              calls=[("PATCH", r"^/v2/teams/team_plan2$")])]),
    ]


PLAN_TABLES = _plan_tables()
