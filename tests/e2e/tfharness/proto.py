"""Python stubs for the plug-in protocol, generated from the project's own
.proto files with grpc_tools.protoc into a cache directory keyed by the
files' contents (so concurrent sessions and edits never mix)."""

import hashlib
import importlib
import os
import shutil
import subprocess
import sys
import tempfile

PROTO_FILES = ("tfplugin6.proto", "plugin.proto")

_loaded = None


def source_dir():
    return os.environ.get("KORVEX_SOURCE_DIR") or os.path.abspath(
        os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def _generate(proto_dir):
    import grpc_tools
    digest = hashlib.sha256()
    for name in PROTO_FILES:
        with open(os.path.join(proto_dir, name), "rb") as f:
            digest.update(name.encode() + b"\0" + f.read() + b"\0")
    cache_root = os.path.join(tempfile.gettempdir(), f"korvex-e2e-stubs-{os.getuid()}")
    out = os.path.join(cache_root, digest.hexdigest()[:16])
    if os.path.exists(os.path.join(out, "done")):
        return out
    os.makedirs(cache_root, exist_ok=True)
    tmp = tempfile.mkdtemp(dir=cache_root, prefix="gen-")
    include = os.path.join(os.path.dirname(grpc_tools.__file__), "_proto")
    cmd = [sys.executable, "-m", "grpc_tools.protoc", f"-I{proto_dir}", f"-I{include}",
           f"--python_out={tmp}", f"--grpc_python_out={tmp}", *PROTO_FILES]
    res = subprocess.run(cmd, cwd=proto_dir, capture_output=True, text=True)
    if res.returncode != 0:
        shutil.rmtree(tmp, ignore_errors=True)
        raise RuntimeError(f"protoc failed ({res.returncode}): {res.stderr.strip()}")
    open(os.path.join(tmp, "done"), "w").close()
    try:
        os.rename(tmp, out)
    except OSError:  # another session got there first
        shutil.rmtree(tmp, ignore_errors=True)
    return out


class Stubs:
    def __init__(self, path):
        if path not in sys.path:
            sys.path.insert(0, path)
        self.path = path
        self.tfplugin6_pb2 = importlib.import_module("tfplugin6_pb2")
        self.tfplugin6_pb2_grpc = importlib.import_module("tfplugin6_pb2_grpc")
        self.plugin_pb2 = importlib.import_module("plugin_pb2")
        self.plugin_pb2_grpc = importlib.import_module("plugin_pb2_grpc")


def load():
    """The generated modules (generating them on first use)."""
    global _loaded
    if _loaded is None:
        _loaded = Stubs(_generate(os.path.join(source_dir(), "proto")))
    return _loaded
