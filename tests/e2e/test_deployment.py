"""Deployments, local files and aliases over the real binary.

Deployments poll every 10 ms here (KORVEX_DEPLOYMENT_POLL_INTERVAL_MS); how a
build goes is scripted through the platform's "deployment_plans".
"""

import base64
import hashlib
import os
import shutil

import pytest

from tfharness import TerraformError
from tfharness.proto import source_dir

CREATE = "/v12/dakto/deployments$"
UPLOAD = "/v2/dakto/files$"


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def entry(data):
    return f"{len(data)}~{sha1(data)}"


@pytest.fixture
def dtf(make_tf):
    return make_tf(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"})


@pytest.fixture
def site(tmp_path):
    """A project directory with ignored paths and a link to a file outside it."""
    root = tmp_path / "site"
    files = {
        "index.html": b"<h1>hello</h1>",
        "css/site.css": b"body { margin: 0 }",
        "node_modules/dep/index.js": b"module.exports = 1",
        "sub/node_modules/x.js": b"x",
        ".env.local": b"SECRET=1",
        "state.tfstate": b"{}",
        "debug.log": b"log line",
        "drafts/a.html": b"draft",
        ".korvexignore": b"*.log\r\ndrafts/\r\n",
    }
    for rel, data in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(data)
    (tmp_path / "shared").mkdir()
    (tmp_path / "shared" / "readme.txt").write_bytes(b"shared readme")
    os.symlink("../shared/readme.txt", root / "readme.txt")
    return root


def seed_project(platform, name="site", team="team_local", **extra):
    (pid,) = platform.seed(projects=[{"name": name, "accountId": team, **extra}])["projects"]
    return pid


def deployment_config(files, project_id, team=None, **attrs):
    provider = {"team": team} if team else {}
    return {
        "provider": {"korvex": provider},
        "resource": {"korvex_deployment": {"x": {"project_id": project_id, "files": files, **attrs}}},
    }


def stored_file(platform, digest):
    return base64.b64decode(platform.store("files")[digest]["content"])


def test_directory_deployment_cycle(dtf, platform, site):
    platform.seed(deployment_plans=[{"polls": 2}])
    config = {
        "provider": {"korvex": {}},
        "data": {"korvex_project_directory": {"d": {"path": str(site)}}},
        "resource": {
            "korvex_project": {"p": {"name": "site"}},
            "korvex_deployment": {"x": {
                "project_id": "${korvex_project.p.id}",
                "files": "${data.korvex_project_directory.d.files}",
                "path_prefix": str(site),
                "production": True,
            }},
        },
    }
    dtf.apply(config)

    # Ignored paths are left out; the link is listed with its file's digest.
    want = {
        f"{site}/.korvexignore": entry(b"*.log\r\ndrafts/\r\n"),
        f"{site}/css/site.css": entry(b"body { margin: 0 }"),
        f"{site}/index.html": entry(b"<h1>hello</h1>"),
        f"{site}/readme.txt": entry(b"shared readme"),
    }
    d = dtf["korvex_deployment.x"]
    assert d["files"] == want

    # First creation refused with the missing digests, exactly those uploaded
    # once each, then created again.
    creates = platform.requests("POST", CREATE)
    assert [r["status"] for r in creates] == [400, 200]
    sent = creates[0]["json"]
    assert sorted(f["file"] for f in sent["files"]) == [".korvexignore", "css/site.css", "index.html", "readme.txt"]
    assert sent["name"] == sent["project"] == d["project_id"]
    assert sent["target"] == "production"
    assert sent["projectSettings"] == {"sourceFilesOutsideRootDirectory": True}
    assert sent["build"] == {} and "env" not in sent
    uploads = platform.requests("POST", UPLOAD)
    digests = [u["headers"]["x-korvex-digest"] for u in uploads]
    assert sorted(digests) == sorted(v.split("~")[1] for v in want.values())
    for u in uploads:
        assert u["status"] == 200
        assert "readme.txt" not in u["url"] and "readme.txt" not in str(u["headers"])
    # The link's upload is the file it points to, as its digest says.
    assert stored_file(platform, sha1(b"shared readme")) == b"shared readme"

    assert len(platform.requests("GET", "/v13/deployments/")) == 2   # polled until ready
    assert d["id"].startswith("dpl_")
    assert d["url"].endswith(".korvex.app")
    assert d["domains"] == ["site.korvex.app"]
    assert d["production"] is True
    assert d["team_id"] is None
    assert d["ref"] is None and d["delete_on_destroy"] is None
    assert dtf.plan_is_empty()

    # delete_on_destroy changes in place, without a new deployment.
    config["resource"]["korvex_deployment"]["x"]["delete_on_destroy"] = True
    plan = dtf.plan(config)
    assert plan.actions()["korvex_deployment.x"] == "update"
    platform.clear_requests()
    dtf.apply(config)
    assert platform.requests("POST", CREATE) == []
    assert dtf["korvex_deployment.x"]["delete_on_destroy"] is True
    assert dtf["korvex_deployment.x"]["id"] == d["id"]

    dtf.destroy(config)
    assert [r["path"] for r in platform.requests("DELETE", "/v13/deployments/")] == [f"/v13/deployments/{d['id']}"]
    assert [a for a, s in dtf.state.items() if s.mode != "data"] == []


@pytest.mark.parametrize("verify", [True, False])
def test_link_upload_matches_its_digest(dtf, platform, site, verify):
    """Whether or not the platform checks digests, it gets the contents the digest names."""
    if not verify:
        platform.seed(platform_settings=[{"id": "files", "verifyDigest": False}])
    pid = seed_project(platform)
    config = deployment_config("${data.korvex_project_directory.d.files}", pid, team="local-team",
                               path_prefix=str(site))
    config["data"] = {"korvex_project_directory": {"d": {"path": str(site)}}}
    dtf.apply(config)
    assert stored_file(platform, sha1(b"shared readme")) == b"shared readme"
    assert dtf["korvex_deployment.x"]["team_id"] == "team_local"


@pytest.fixture
def prebuilt(tmp_path):
    root = tmp_path / "app"
    out = root / ".korvex" / "output"
    files = {
        out / "builds.json": b'{"target": "production", "builds": [{"use": "static"}, {}]}',
        out / "static" / "index.html": b"<p>built</p>",
        out / "shared" / "logo.svg": b"<svg/>",
        out / "functions" / "api.func" / ".kx-config.json":
            b'{"handler": "index.js", "filePathMap": {"api/handler.js": "api/handler.js", "api": "api"}}',
        root / "api" / "handler.js": b"export default () => 1",
    }
    for path, data in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    os.symlink("../shared", out / "static" / "shared")
    return root


def test_prebuilt_output_deployment(dtf, platform, prebuilt):
    pid = seed_project(platform)
    config = deployment_config("${data.korvex_prebuilt_project.b.output}", pid, team="local-team",
                               path_prefix=str(prebuilt), production=True)
    config["data"] = {"korvex_prebuilt_project": {"b": {"path": str(prebuilt)}}}
    dtf.apply(config)

    output = dtf["korvex_deployment.x"]["files"]
    out = f"{prebuilt}/.korvex/output"
    assert output[f"{out}/static/shared"] == entry(b"../shared")   # the link's target text
    assert output[f"{prebuilt}/api/handler.js"] == entry(b"export default () => 1")
    assert f"{prebuilt}/api" not in output
    assert len(output) == 6
    sent = platform.requests("POST", CREATE)[0]["json"]
    assert {f["file"] for f in sent["files"]} >= {".korvex/output/static/shared", "api/handler.js"}
    link_upload = [u for u in platform.requests("POST", UPLOAD)
                   if u["headers"]["x-korvex-digest"] == sha1(b"../shared")]
    assert [u["body"] for u in link_upload] == ["../shared"]

    # Built for production: it cannot become a preview deployment.
    with pytest.raises(TerraformError) as exc:
        dtf.apply({**config, "resource": {"korvex_deployment": {"y": {
            **config["resource"]["korvex_deployment"]["x"], "production": False}}}})
    assert exc.value.summary == "Prebuilt deployment cannot be used"
    assert "was built with the target environment production, but the deployment targets environment preview" \
        in exc.value.detail


def test_prebuilt_output_problems(dtf, platform, prebuilt, tmp_path):
    config = {"provider": {"korvex": {}}, "data": {"korvex_prebuilt_project": {"b": {"path": str(tmp_path)}}}}
    with pytest.raises(TerraformError) as exc:
        dtf.plan(config)
    assert exc.value.summary == "Error reading prebuilt output"
    assert exc.value.detail == (f"A prebuilt project data source was used, but no prebuilt output was found in "
                                f"`{tmp_path}`. Run `korvex build` to generate a local build")

    (prebuilt / ".korvex" / "output" / "builds.json").write_bytes(
        b'{"target": "preview", "builds": [{}, {"error": {"code": "BUILD_FAILED"}}]}')
    config["data"]["korvex_prebuilt_project"]["b"]["path"] = str(prebuilt)
    with pytest.raises(TerraformError) as exc:
        dtf.plan(config)
    assert exc.value.summary == "Prebuilt deployment cannot be used"
    assert exc.value.detail == (f"The prebuilt deployment at `{prebuilt}` cannot be used because `korvex build` "
                                f"failed with an error")


@pytest.mark.parametrize("plan,message", [
    ({"outcome": "error", "errorCode": "BUILD_FAILED", "errorMessage": "npm ERR! missing script: build"},
     "BUILD_FAILED - npm ERR! missing script: build. Visit {logs} for more information"),
    ({"outcome": "canceled"}, "deployment canceled"),
    ({"outcome": "checks_failed"}, "deployment checks have failed. Visit {logs} for more information"),
    ({"outcome": "alias_error", "code": "cert_missing", "message": "No certificate for site.korvex.app"},
     "cert_missing - No certificate for site.korvex.app. Visit {logs} for more information"),
])
def test_failed_builds(dtf, platform, site, plan, message):
    pid = seed_project(platform)
    platform.seed(deployment_plans=[{"polls": 1, "username": "ann", **plan}])
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site))
    with pytest.raises(TerraformError) as exc:
        dtf.apply(config)
    (dep,) = platform.store("deployments").values()
    logs = f"https://korvex.com/ann/{pid}/{dep['id'][len('dpl_'):]}"
    assert exc.value.summary == "Error creating deployment"
    assert exc.value.detail == ("Could not create deployment, unexpected error: " + message.format(logs=logs) +
                                f". The deployment {dep['id']} was created and is kept in state as tainted; the "
                                "next apply replaces it")
    # Kept, tainted, so that the next apply replaces it.
    assert dtf.state["korvex_deployment.x"].tainted
    assert dtf["korvex_deployment.x"]["id"] == dep["id"]


def test_alias_warning_is_logged_and_the_deployment_succeeds(dtf, platform, site):
    pid = seed_project(platform)
    platform.seed(deployment_plans=[{"outcome": "alias_warning", "code": "dns_pending", "message": "DNS not ready",
                                     "action": "Check DNS", "link": "https://korvex.com/docs/dns"}])
    dtf.apply(deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                                path_prefix=str(site)))
    assert dtf["korvex_deployment.x"]["domains"]
    assert "[WARN] dns_pending - DNS not ready: Check DNS - https://korvex.com/docs/dns" in dtf.logs()


def test_second_refusal_is_an_error(dtf, platform, site):
    pid = seed_project(platform)
    digest = sha1(b"<h1>hello</h1>")
    platform.fault("/v12/dakto/deployments$", method="POST", skip=1, status=400,
                   body={"error": {"code": "missing_files", "message": "Missing files", "missing": [digest]}})
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site))
    with pytest.raises(TerraformError) as exc:
        dtf.apply(config)
    assert exc.value.summary == "Error creating deployment"
    assert exc.value.detail == "Could not create deployment, unexpected error: missing_files - Missing files"
    assert len(platform.requests("POST", CREATE)) == 2
    assert [u["headers"]["x-korvex-digest"] for u in platform.requests("POST", UPLOAD)] == [digest]


def test_unknown_project_and_bad_files(dtf, platform, site):
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, "prj_nope")
    with pytest.raises(TerraformError) as exc:
        dtf.apply(config)
    assert exc.value.detail == ("Could not find project, please make sure both the project_id and team_id match "
                                "the project and team you wish to deploy to.")
    assert platform.requests("POST", CREATE) == []

    pid = seed_project(platform, team=None)
    with pytest.raises(TerraformError) as exc:
        dtf.apply(deployment_config({"a": "12abc"}, pid))
    assert exc.value.detail == ("Could not parse files, unexpected error: expected file to have format "
                                "`filename: size~sha`, but could not parse")
    with pytest.raises(TerraformError) as exc:
        dtf.apply(deployment_config({"a": "x~abc"}, pid))
    assert exc.value.detail == 'Could not parse files, unexpected error: unable to parse file size: parsing "x": ' \
                               'invalid syntax'


@pytest.mark.parametrize("attrs,detail", [
    ({"files": {"a": "1~a"}, "ref": "main"}, "A Deployment cannot have both `ref` and `files` specified"),
    ({"files": "${var.files}", "ref": "main"}, "A Deployment cannot have both `ref` and `files` specified"),
    ({}, "A Deployment must have either `ref` or `files` specified"),
])
def test_ref_or_files(dtf, attrs, detail):
    config = {"provider": {"korvex": {}}, "variable": {"files": {}},
              "resource": {"korvex_deployment": {"x": {"project_id": "p", **attrs}}}}
    with pytest.raises(TerraformError) as exc:
        dtf.validate(config)
    assert (exc.value.summary, exc.value.detail) == ("Deployment Invalid", detail)


def test_environment_values_stay_out_of_the_log(dtf, platform, site):
    pid = seed_project(platform)
    dtf.apply(deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                                path_prefix=str(site), environment={"API_SECRET": "hush-hush-value-42"}))
    sent = platform.requests("POST", CREATE)[-1]["json"]
    assert sent["env"] == {"API_SECRET": "hush-hush-value-42"}
    assert sent["build"] == {"env": {"API_SECRET": "hush-hush-value-42"}}
    logs = dtf.logs()
    assert "creating deployment" in logs
    assert "hush-hush-value-42" not in logs


def test_git_deployment_aliases_and_reads(dtf, platform, token):
    pid = seed_project(platform, link={"type": "github", "org": "acme", "repo": "site", "productionBranch": "main",
                                       "deployHooks": []})
    config = {
        "provider": {"korvex": {"team": "local-team"}},
        "resource": {
            "korvex_deployment": {"g": {"project_id": pid, "ref": "main"}},
            "korvex_alias": {"a": {"alias": "Docs.Example.com", "deployment_id": "${korvex_deployment.g.id}"}},
        },
        "data": {
            "korvex_deployment": {"by_id": {"id": "${korvex_deployment.g.id}"},
                                  "by_url": {"id": "${korvex_deployment.g.url}"}},
            "korvex_alias": {"la": {"alias": "${korvex_alias.a.alias}"}},
        },
        "output": {"by_id": {"value": "${data.korvex_deployment.by_id}"},
                   "by_url": {"value": "${data.korvex_deployment.by_url}"},
                   "la": {"value": "${data.korvex_alias.la}"}},
    }
    dtf.apply(config)
    sent = platform.requests("POST", CREATE)[0]["json"]
    assert "files" not in sent
    assert sent["gitSource"] == {"type": "github", "org": "acme", "repo": "site", "ref": "main"}

    g = dtf["korvex_deployment.g"]
    assert g["ref"] == "main" and g["team_id"] == "team_local" and g["production"] is False
    assert g["files"] is None
    a = dtf["korvex_alias.a"]
    assert a["alias"] == "Docs.Example.com"      # the configured spelling, not the platform's
    assert a["id"].startswith("alias_") and a["deployment_id"] == g["id"] and a["team_id"] == "team_local"
    by_id, by_url = dtf.outputs["by_id"], dtf.outputs["by_url"]
    assert by_id == {"id": g["id"], "team_id": "team_local", "project_id": pid, "url": g["url"],
                     "production": False, "domains": g["domains"], "ref": "main"}
    assert by_url == by_id
    assert dtf.outputs["la"]["deployment_id"] == g["id"]
    assert dtf.plan_is_empty(config)

    # An alias removed behind Terraform's back is created again.
    status, _, _ = platform.request("DELETE", f"/v2/aliases/{a['id']}?teamId=team_local", token=token)
    assert status == 200
    assert dtf.plan(config).actions()["korvex_alias.a"] == "create"
    dtf.apply(config)
    assert dtf["korvex_alias.a"]["id"] != a["id"]

    platform.clear_requests()
    dtf.destroy(config)
    assert len(platform.requests("DELETE", "/v2/aliases/")) == 1
    assert platform.requests("DELETE", "/v13/deployments/") == []   # delete_on_destroy unset: kept
    assert platform.store("deployments")


def test_reading_what_does_not_exist(dtf, platform):
    config = {"provider": {"korvex": {"team": "local-team"}},
              "data": {"korvex_deployment": {"d": {"id": "dpl_missing"}}}}
    with pytest.raises(TerraformError) as exc:
        dtf.plan(config)
    assert exc.value.summary == "Error reading deployment"
    # The team named is the configured one (none here, and no blank left for it).
    assert exc.value.detail == ("Could not get deployment dpl_missing, unexpected error: "
                                "not_found - Deployment not found")
    config["data"] = {"korvex_alias": {"a": {"alias": "nope.example.com"}}}
    with pytest.raises(TerraformError) as exc:
        dtf.plan(config)
    assert exc.value.summary == "Error reading alias"
    assert exc.value.detail == ("Could not read alias nope.example.com, unexpected error: "
                                "not_found - Alias not found. It was looked for in the provider's team local-team "
                                "(team_local); set team_id to look in another team.")
    config["data"] = {"korvex_alias": {"a": {"alias": "nope.example.com", "team_id": "team_local"}}}
    with pytest.raises(TerraformError) as exc:
        dtf.plan(config)
    assert exc.value.detail.startswith("Could not read alias team_local nope.example.com, unexpected error: ")


def test_local_file_data_sources(dtf, tmp_path, site):
    (tmp_path / "abc.txt").write_bytes(b"abc")
    (tmp_path / "empty").write_bytes(b"")
    os.symlink("css", site / "styles")
    config = {"provider": {"korvex": {}}, "data": {
        "korvex_file": {"abc": {"path": str(tmp_path / "abc.txt")}, "empty": {"path": str(tmp_path / "empty")}},
        "korvex_project_directory": {"nm": {"path": str(site / "node_modules")}},
    }, "output": {"abc": {"value": "${data.korvex_file.abc}"}, "empty": {"value": "${data.korvex_file.empty.file}"},
                  "nm": {"value": "${data.korvex_project_directory.nm.files}"}}}
    dtf.apply(config)
    assert dtf.outputs["abc"] == {"path": str(tmp_path / "abc.txt"), "id": str(tmp_path / "abc.txt"),
                                  "file": {str(tmp_path / "abc.txt"): "3~a9993e364706816aba3e25717850c26c9cd0d89d"}}
    assert dtf.outputs["empty"] == {str(tmp_path / "empty"): "0~da39a3ee5e6b4b0d3255bfef95601890afd80709"}
    # Patterns apply below the directory: one named node_modules is read.
    assert dtf.outputs["nm"] == {f"{site}/node_modules/dep/index.js": entry(b"module.exports = 1")}

    # A link to a directory is listed as a file, and reading it fails.
    with pytest.raises(TerraformError) as exc:
        dtf.plan({"provider": {"korvex": {}}, "data": {"korvex_project_directory": {"d": {"path": str(site)}}}})
    assert exc.value.summary == "Error reading file"
    assert exc.value.detail == f"Could not read file {site}/styles, unexpected error: read {site}/styles: is a directory"
    with pytest.raises(TerraformError) as exc:
        dtf.plan({"provider": {"korvex": {}}, "data": {"korvex_file": {"f": {"path": str(tmp_path / "missing")}}}})
    assert exc.value.detail == (f"Could not read file {tmp_path}/missing, unexpected error: open {tmp_path}/missing: "
                                f"no such file or directory")


def test_a_few_failed_polls_do_not_fail_the_deployment(dtf, platform, site):
    pid = seed_project(platform)
    platform.seed(deployment_plans=[{"polls": 3}])
    platform.fault("^/v13/deployments/", method="GET", status=500, count=4)
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site))
    dtf.apply(config)
    (dep,) = platform.store("deployments").values()
    assert dtf["korvex_deployment.x"]["id"] == dep["id"]
    assert not dtf.state["korvex_deployment.x"].tainted
    assert "polling deployment failed, polling goes on" in dtf.logs()


# Five failed polls in a row end the creation (a 429 at once: no rate-limit wait is allowed).
@pytest.mark.parametrize("fault", [{"status": 500}, {"status": 429}, {"malformed": True}],
                         ids=["500", "429 without Retry-After", "malformed answer"])
def test_deployment_created_before_a_failed_poll_is_kept_and_replaced(make_tf, platform, site, fault):
    dtf = make_tf(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10", "KORVEX_RATE_LIMIT_WAIT": "0"})
    pid = seed_project(platform)
    platform.fault("^/v13/deployments/", method="GET", count=5, **fault)
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site), delete_on_destroy=True)
    with pytest.raises(TerraformError) as exc:
        dtf.apply(config)
    (first,) = platform.store("deployments").values()
    assert len(exc.value.errors) == 1
    assert exc.value.summary == "Error creating deployment"
    assert exc.value.detail.startswith("Could not create deployment, unexpected error: error getting deployment (5 "
                                       "polls in a row failed, the last: ")
    assert exc.value.detail.endswith(f"The deployment {first['id']} was created and is kept in state as tainted; "
                                     "the next apply replaces it")
    kept = dtf.state["korvex_deployment.x"]
    assert kept.tainted
    assert dtf["korvex_deployment.x"]["id"] == first["id"]
    assert dtf["korvex_deployment.x"]["team_id"] == "team_local"
    assert dtf["korvex_deployment.x"]["url"] == first["url"]

    # The next apply replaces it: the first is deleted, one deployment remains.
    assert dtf.plan(config).actions()["korvex_deployment.x"] == "replace"
    dtf.apply(config)
    (second,) = platform.store("deployments").values()
    assert second["id"] != first["id"]
    assert dtf["korvex_deployment.x"]["id"] == second["id"]
    assert not dtf.state["korvex_deployment.x"].tainted
    assert [r["path"] for r in platform.requests("DELETE", "/v13/deployments/")] == [f"/v13/deployments/{first['id']}"]


@pytest.fixture
def many(tmp_path):
    """A directory of 40 small files, each with its own contents."""
    root = tmp_path / "many"
    root.mkdir()
    for i in range(40):
        (root / f"f{i:02d}.txt").write_bytes(f"file {i}\n".encode() * (i + 1))
    return root


def directory_config(root, pid):
    config = deployment_config("${data.korvex_project_directory.d.files}", pid, team="local-team",
                               path_prefix=str(root))
    config["data"] = {"korvex_project_directory": {"d": {"path": str(root)}}}
    return config


@pytest.mark.parametrize("concurrency,most", [("1", 6), ("4", 14)])
def test_first_failed_upload_stops_the_others(make_tf, platform, many, concurrency, most):
    tf = make_tf(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10", "KORVEX_UPLOAD_CONCURRENCY": concurrency})
    pid = seed_project(platform)
    platform.fault(UPLOAD, method="POST", skip=5, status=500)
    with pytest.raises(TerraformError) as exc:
        tf.apply(directory_config(many, pid))
    assert len(exc.value.errors) == 1
    assert exc.value.summary == "Error uploading deployment file"
    assert exc.value.detail.endswith("unexpected error: injected_fault - Injected fault 500")
    # No upload starts once one failed: at most those in flight finish.
    uploads = platform.requests("POST", UPLOAD)
    assert 6 <= len(uploads) <= most
    assert len(platform.requests("POST", CREATE)) == 1
    assert "korvex_deployment.x" not in tf.state


def test_concurrent_uploads_with_a_rate_limit(make_tf, platform, many):
    tf = make_tf(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10", "KORVEX_UPLOAD_CONCURRENCY": "8"})
    pid = seed_project(platform)
    platform.fault(UPLOAD, method="POST", skip=3, status=429, headers={"Retry-After": "1"},
                   body={"error": {"code": "rate_limited", "message": "Slow down"}})
    tf.apply(directory_config(many, pid))
    uploads = platform.requests("POST", UPLOAD)
    digests = [u["headers"]["x-korvex-digest"] for u in uploads]
    assert len(digests) == 41 and len(set(digests)) == 40     # the refused one was sent again
    (refused,) = [u for u in uploads if u["status"] == 429]
    again = [u for u in uploads if u["headers"]["x-korvex-digest"] == refused["headers"]["x-korvex-digest"]]
    assert [u["status"] for u in again] == [429, 200]
    assert again[1]["body"] == again[0]["body"] and again[1]["body"]
    assert [r["status"] for r in platform.requests("POST", CREATE)] == [400, 200]
    for i in range(40):
        data = f"file {i}\n".encode() * (i + 1)
        assert stored_file(platform, sha1(data)) == data


@pytest.mark.parametrize("now", [b"new", b"newer"], ids=["same size", "other size"])
def test_file_changed_after_the_plan_is_not_uploaded(dtf, platform, site, now):
    """The platform would take anything (no digest check): the provider must not send it."""
    platform.seed(platform_settings=[{"id": "files", "verifyDigest": False}])
    pid = seed_project(platform)
    path = site / "changed.txt"
    path.write_bytes(now)
    config = deployment_config({str(path): entry(b"old")}, pid, team="local-team", path_prefix=str(site))
    with pytest.raises(TerraformError) as exc:
        dtf.apply(config)
    assert exc.value.summary == "Error uploading deployment file"
    assert exc.value.detail.startswith(f"Could not upload deployment file {path}, unexpected error: ")
    assert exc.value.detail.endswith(f"the file no longer has the digest {sha1(b'old')}; it changed after the plan "
                                     "was made")
    assert sha1(b"old") not in platform.store("files")
    assert len(platform.requests("POST", UPLOAD)) <= 1        # cut short, if it started at all


@pytest.mark.cli
def test_cli_taints_a_deployment_created_before_a_failed_poll(make_tf_cli, platform, site):
    tf = make_tf_cli(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"})
    pid = seed_project(platform)
    platform.fault("^/v13/deployments/", method="GET", status=500, count=5)
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site), delete_on_destroy=True)
    with pytest.raises(TerraformError) as exc:
        tf.apply(config)
    assert exc.value.summary == "Error creating deployment"
    (first,) = platform.store("deployments").values()
    (kept,) = [r for r in tf.show()["values"]["root_module"]["resources"] if r["address"] == "korvex_deployment.x"]
    assert kept.get("tainted") is True
    assert kept["values"]["id"] == first["id"]

    tf.apply(config)
    (second,) = platform.store("deployments").values()
    assert second["id"] != first["id"]
    assert tf["korvex_deployment.x"]["id"] == second["id"]


def test_deleting_a_deployment_already_gone_is_done(dtf, platform, site, token):
    pid = seed_project(platform)
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site), delete_on_destroy=True)
    dtf.apply(config)
    dep_id = dtf["korvex_deployment.x"]["id"]
    status, _, _ = platform.request("DELETE", f"/v13/deployments/{dep_id}?teamId=team_local", token=token)
    assert status == 200
    dtf.apply(plan=dtf.plan(config, destroy=True, refresh=False))
    assert [r["status"] for r in platform.requests("DELETE", "/v13/deployments/")][-1] == 404
    assert "korvex_deployment.x" not in dtf.state


# ---------------------------------------------------------------- the documented examples, as written

EXAMPLES = os.path.join(source_dir(), "examples")
PROVIDER = {"provider": {"korvex": {"team": "local-team"}}}


def example_in(tf, kind, name, project_id=None):
    """The example's files in the CLI's working directory, where path.module
    is "." as in a user's root module; a placeholder project ID replaced."""
    shutil.copytree(os.path.join(EXAMPLES, kind, name), tf.workdir, dirs_exist_ok=True)
    for fn in os.listdir(tf.workdir):
        if fn.endswith(".tf") and project_id:
            path = os.path.join(tf.workdir, fn)
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("prj_xxxxxxxxxxxxxxxxxxxxxxxx", project_id))


@pytest.mark.cli
def test_cli_prebuilt_example_deploys_as_written(make_tf_cli, platform):
    """Built for production, deployed with `production` unset: the plan says
    production, and path_prefix "./app" strips the "app/" of the listed paths."""
    pid = seed_project(platform)
    tf = make_tf_cli(name="prebuilt-example")
    example_in(tf, "data-sources", "prebuilt_project", pid)
    plan = tf.plan(PROVIDER)
    assert plan["korvex_deployment.example"].planned["production"] is True
    tf.apply(PROVIDER, plan=plan)
    (sent,) = [r["json"] for r in platform.requests("POST", CREATE)][-1:]
    assert sent["target"] == "production"
    assert sorted(f["file"] for f in sent["files"]) == [
        ".korvex/output/builds.json", ".korvex/output/functions/api.func/.kx-config.json",
        ".korvex/output/static/index.html", "api/handler.js"]
    assert tf["korvex_deployment.example"]["production"] is True
    assert tf.plan_is_empty()


@pytest.mark.cli
def test_cli_prebuilt_target_mismatch_fails_the_plan(make_tf_cli, platform, prebuilt):
    """A production build deployed as a preview is refused before anything is
    created, the project it would deploy to included."""
    tf = make_tf_cli()
    config = {
        **PROVIDER,
        "data": {"korvex_prebuilt_project": {"b": {"path": str(prebuilt)}}},
        "resource": {
            "korvex_project": {"p": {"name": "prebuilt-preview"}},
            "korvex_deployment": {"x": {"project_id": "${korvex_project.p.id}",
                                        "files": "${data.korvex_prebuilt_project.b.output}",
                                        "path_prefix": "${data.korvex_prebuilt_project.b.path}",
                                        "production": False}},
        },
    }
    with pytest.raises(TerraformError) as exc:
        tf.apply(config)
    assert exc.value.summary == "Prebuilt deployment cannot be used"
    assert exc.value.detail == (f"The prebuilt deployment at `{prebuilt}/.korvex/output/builds.json` was built "
                                "with the target environment production, but the deployment targets environment "
                                "preview")
    assert [r for r in platform.requests("POST") if "/projects" in r["path"]] == []

    # Built for a preview: `production` unset follows it, `production = true` is refused.
    (prebuilt / ".korvex" / "output" / "builds.json").write_bytes(b'{"target": "preview", "builds": []}')
    del config["resource"]["korvex_deployment"]["x"]["production"]
    assert tf.plan(config)["korvex_deployment.x"].planned["production"] is False
    config["resource"]["korvex_deployment"]["x"]["production"] = True
    with pytest.raises(TerraformError) as exc:
        tf.plan(config)
    assert exc.value.summary == "Prebuilt deployment cannot be used"
    assert "built with the target environment preview, but the deployment targets environment production" \
        in exc.value.detail


@pytest.mark.cli
def test_cli_deployment_example_with_a_linked_site(make_tf_cli, platform, tmp_path):
    """The deployment example as written, its "site" a link to the directory
    the site is built in: the files are deployed without "site/", and a
    change makes the new deployment before the old one is destroyed."""
    built = tmp_path / "build-output"
    (built / "css").mkdir(parents=True)
    (built / "index.html").write_bytes(b"<h1>linked</h1>")
    (built / "css" / "site.css").write_bytes(b"body {}")
    tf = make_tf_cli(name="deployment-example")
    example_in(tf, "resources", "deployment")
    os.symlink(built, os.path.join(tf.workdir, "site"))

    tf.apply(PROVIDER)
    files = tf.values()["data.korvex_project_directory.site"]["files"]
    assert sorted(files) == ["site/css/site.css", "site/index.html"]
    (sent,) = [r["json"] for r in platform.requests("POST", CREATE)][-1:]
    assert sorted(f["file"] for f in sent["files"]) == ["css/site.css", "index.html"]
    first = tf["korvex_deployment.example"]["id"]
    assert tf.plan_is_empty()

    (built / "index.html").write_bytes(b"<h1>linked, again</h1>")
    plan = tf.plan(PROVIDER)
    assert plan["korvex_deployment.example"].raw["change"]["actions"] == ["create", "delete"]
    tf.apply(PROVIDER, plan=plan)
    assert tf["korvex_deployment.example"]["id"] != first


@pytest.mark.cli
def test_cli_keeps_a_failed_build_tainted_and_replaces_it(make_tf_cli, platform, site):
    tf = make_tf_cli(env={"KORVEX_DEPLOYMENT_POLL_INTERVAL_MS": "10"})
    pid = seed_project(platform)
    platform.seed(deployment_plans=[{"outcome": "error", "errorCode": "BUILD_FAILED", "errorMessage": "boom"}])
    config = deployment_config({f"{site}/index.html": entry(b"<h1>hello</h1>")}, pid, team="local-team",
                               path_prefix=str(site), delete_on_destroy=True)
    with pytest.raises(TerraformError) as exc:
        tf.apply(config)
    assert exc.value.summary == "Error creating deployment"
    assert "BUILD_FAILED - boom" in exc.value.detail
    (failed,) = platform.store("deployments").values()
    (kept,) = [r for r in tf.show()["values"]["root_module"]["resources"] if r["address"] == "korvex_deployment.x"]
    assert kept.get("tainted") is True
    assert kept["values"]["id"] == failed["id"]

    # The next apply replaces it and deletes the failed one.
    tf.apply(config)
    (second,) = platform.store("deployments").values()
    assert second["id"] != failed["id"]
    assert tf["korvex_deployment.x"]["id"] == second["id"]
    assert [r["path"] for r in platform.requests("DELETE", "/v13/deployments/")] == [f"/v13/deployments/{failed['id']}"]
