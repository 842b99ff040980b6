"""File uploads: raw contents keyed by their SHA-1 digest.

Collection "files", keyed by digest: {"id": sha, "sha", "size", "content"
(base64), "owners": [team IDs or None that uploaded it]}. Deployments
(api_deployments.py) ask for the digests this collection lacks.

The upload checks by default that the body's SHA-1 is the digest named in
"x-korvex-digest" and refuses a mismatch with 400 "digest_mismatch". A test
can make the platform trust the header instead (and store whatever came) by
seeding the settings object {"id": "files", "verifyDigest": false} into the
collection "platform_settings".
"""

import base64
import hashlib
import re

from .web import error, ok

_SHA_RX = re.compile(r"^[0-9a-f]{40}$")


def verify_digests(store):
    settings = store.get("platform_settings", "files") or {}
    return settings.get("verifyDigest", True) is not False


def has_file(store, sha):
    return store.get("files", sha) is not None


def file_content(store, sha):
    """The stored bytes of a digest, or None."""
    f = store.get("files", sha)
    return None if f is None else base64.b64decode(f["content"])


def upload_file(req, store):
    digest = req.header("x-korvex-digest")
    if not digest:
        return error(400, "missing_digest", "Missing `x-korvex-digest` header")
    if not _SHA_RX.match(digest):
        return error(400, "invalid_digest", f"Invalid `x-korvex-digest` header: {digest!r}")
    actual = hashlib.sha1(req.body).hexdigest()
    if actual != digest and verify_digests(store):
        return error(400, "digest_mismatch",
                     f"The SHA-1 of the uploaded contents is {actual}, not the digest {digest}")
    owner = req.team_id
    if owner is not None and store.find_team(owner) is None:
        return error(403, "forbidden", f"You don't have permission to access the team {owner}.")
    with store.lock:
        f = store.get("files", digest)
        if f is None:
            f = {"id": digest, "sha": digest, "size": len(req.body),
                 "content": base64.b64encode(req.body).decode("ascii"), "owners": []}
            store.put("files", f)
        if owner not in f["owners"]:
            f["owners"].append(owner)
    return ok({"urls": []})


ROUTES = [
    ("POST", r"/v2/dakto/files", upload_file),
]
