"""File uploads: raw contents keyed by their SHA-1 digest.

Collection "files", keyed by digest: {"id": sha, "sha", "size", "content"
(base64), "owners": [team IDs or None that uploaded it]}. Deployments
(api_deployments.py) ask for the digests this collection lacks.

The upload checks by default that the body's SHA-1 is the digest named in
"x-korvex-digest" and refuses a mismatch with 400 "digest_mismatch". A test
can make the platform trust the header instead (and store whatever came) by
seeding the settings object {"id": "files", "verifyDigest": false} into the
collection "platform_settings".

A body larger than LARGE_BODY bytes is hashed while it is read and its bytes
are not kept (the stored file has "content": null), so that uploading a file
of gigabytes costs the platform no memory; the server hands such a request to
upload_file with ``req.streamed`` = {"sha", "size"} and an empty body.
"""

import base64
import hashlib
import re

from .web import error, ok

_SHA_RX = re.compile(r"^[0-9a-f]{40}$")

LARGE_BODY = 8 << 20
UPLOAD_PATH = "/v2/dakto/files"


def read_large_body(headers, rfile):
    """Reads a large upload body piece by piece: {"sha", "size", "complete"},
    or None (nothing read) when the body is small or chunked."""
    if "chunked" in (headers.get("Transfer-Encoding") or "").lower():
        return None
    try:
        length = int(headers.get("Content-Length") or 0)
    except ValueError:
        return None
    if length <= LARGE_BODY:
        return None
    digest = hashlib.sha1()
    left = length
    while left:
        piece = rfile.read(min(left, 1 << 20))
        if not piece:
            break
        digest.update(piece)
        left -= len(piece)
    return {"sha": digest.hexdigest(), "size": length - left, "complete": left == 0}


def verify_digests(store):
    settings = store.get("platform_settings", "files") or {}
    return settings.get("verifyDigest", True) is not False


def has_file(store, sha):
    return store.get("files", sha) is not None


def file_content(store, sha):
    """The stored bytes of a digest, or None."""
    f = store.get("files", sha)
    return None if f is None or f["content"] is None else base64.b64decode(f["content"])


def upload_file(req, store):
    digest = req.header("x-korvex-digest")
    if not digest:
        return error(400, "missing_digest", "Missing `x-korvex-digest` header")
    if not _SHA_RX.match(digest):
        return error(400, "invalid_digest", f"Invalid `x-korvex-digest` header: {digest!r}")
    streamed = getattr(req, "streamed", None)
    actual = streamed["sha"] if streamed else hashlib.sha1(req.body).hexdigest()
    if actual != digest and verify_digests(store):
        return error(400, "digest_mismatch",
                     f"The SHA-1 of the uploaded contents is {actual}, not the digest {digest}")
    owner = req.team_id
    if owner is not None and store.find_team(owner) is None:
        return error(403, "forbidden", f"You don't have permission to access the team {owner}.")
    with store.lock:
        f = store.get("files", digest)
        if f is None:
            if streamed:
                f = {"id": digest, "sha": digest, "size": streamed["size"], "content": None, "owners": []}
            else:
                f = {"id": digest, "sha": digest, "size": len(req.body),
                     "content": base64.b64encode(req.body).decode("ascii"), "owners": []}
            store.put("files", f)
        if owner not in f["owners"]:
            f["owners"].append(owner)
    return ok({"urls": []})


ROUTES = [
    ("POST", r"/v2/dakto/files", upload_file),
]
