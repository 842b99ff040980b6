"""tfharness: plays Terraform against the real provider binary.

    from tfharness import Terraform, TerraformError
    tf = Terraform({"provider": {"korvex": {}},
                    "resource": {"korvex_project": {"x": {"name": "demo"}}}},
                   env={"KORVEX_API_URL": url, "KORVEX_API_TOKEN": token})
    tf.apply()
    assert tf.plan_is_empty()
    tf.destroy()

See README.md in this directory.
"""

from .errors import Diagnostic, PluginError, TerraformError  # noqa: F401
from .values import UNKNOWN, Unknown, is_unknown  # noqa: F401
from .launcher import MAGIC_COOKIE, ProviderProcess, default_binary  # noqa: F401
from .certs import make_cert  # noqa: F401
from .rpc import ProviderClient  # noqa: F401
from .core import Change, Plan, ResourceState, Terraform  # noqa: F401
from .platform import LocalPlatform  # noqa: F401
