"""A local stand-in for the korvex REST API, for tests and local runs.

Run it with ``python3 -m korvex_platform --port 0 --url-file <path>``. Endpoint
modules are the files ``api_*.py`` of this package: each exposes ``ROUTES``, a
list of ``(method, path_regex, handler)`` or ``(method, path_regex, handler,
options)`` tuples, and may expose ``seed(store)``, called at start and after
every reset. See README.md next to this package.
"""

from .web import Request, ok, error, no_content, raw, created  # noqa: F401
from .store import Store  # noqa: F401
