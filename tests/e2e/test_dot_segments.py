"""IDs of "." and ".." stay one path segment on the way to the platform: an
import or a delete never reaches the route above the object's."""

import pytest

from tfharness import TerraformError

PROJECT_ID = "prj_dots0001"


@pytest.mark.parametrize("import_id,segment", [
    (f"team_local/{PROJECT_ID}/..", "%2E%2E"),
    (f"{PROJECT_ID}/..", "%2E%2E"),
    (f"{PROJECT_ID}/.", "%2E"),
])
def test_import_of_a_dot_segment_reaches_the_variable_route(tf, platform, import_id, segment):
    platform.seed(projects=[{"id": PROJECT_ID, "name": "dots", "accountId": "team_local"}])
    cfg = {"provider": {"korvex": {}}, "resource": {"korvex_project_environment_variable": {"v": {
        "project_id": PROJECT_ID, "key": "K", "value": "v", "target": ["production"]}}}}
    platform.clear_requests()
    with pytest.raises(TerraformError) as exc:
        tf.import_resource("korvex_project_environment_variable.v", import_id, cfg)
    assert "not exist" in (exc.value.summary + exc.value.detail).lower() or "not found" in exc.value.detail.lower(), \
        exc.value
    paths = [r["path"] for r in platform.requests()]
    assert paths and all(p.startswith(f"/v10/projects/{PROJECT_ID}/env/{segment}") or p.startswith("/v2/teams/")
                         or p.startswith("/v1/") for p in paths), paths
    assert f"/v10/projects/{PROJECT_ID}/env/{segment}" in paths, paths
    assert not any(p.rstrip("/") == f"/v10/projects/{PROJECT_ID}" for p in paths), paths
