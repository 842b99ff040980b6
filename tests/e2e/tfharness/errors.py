"""Diagnostics and the errors the harness raises where Terraform would stop."""

from dataclasses import dataclass

from .values import format_path


@dataclass
class Diagnostic:
    severity: str                 # "error", "warning" or "invalid"
    summary: str
    detail: str = ""
    path: tuple = ()              # value path steps, see values.format_path
    address: str = ""             # resource address, when known

    def __str__(self):
        where = f" (with {self.address}{format_path(self.path)})" if self.address or self.path else ""
        head = f"{self.severity.capitalize()}: {self.summary}{where}"
        return f"{head}\n\n{self.detail}" if self.detail else head

    @property
    def is_error(self):
        return self.severity != "warning"


class TerraformError(Exception):
    """What Terraform prints and stops on: one or more error diagnostics.

    .summary/.detail are those of the first error; .diagnostics holds them all
    (warnings included)."""

    def __init__(self, summary, detail="", diagnostics=None, address=""):
        self.diagnostics = list(diagnostics or [Diagnostic("error", summary, detail, (), address)])
        first = next((d for d in self.diagnostics if d.is_error), self.diagnostics[0])
        self.summary = first.summary
        self.detail = first.detail
        self.address = address or first.address
        super().__init__("\n\n".join(str(d) for d in self.diagnostics))

    @property
    def errors(self):
        return [d for d in self.diagnostics if d.is_error]

    def has(self, summary, detail_part=""):
        """Whether some error has this summary (and a detail containing detail_part)."""
        return any(d.summary == summary and detail_part in d.detail for d in self.errors)


class PluginError(TerraformError):
    """The plug-in process misbehaved: handshake, transport, shutdown."""


BUG_SENTENCE = "This is a bug in the provider, which should be reported in the provider's own issue tracker."


def from_diagnostics(diags, address=""):
    """Raises TerraformError when the list holds an error; returns the warnings."""
    for d in diags:
        if not d.address:
            d.address = address
    if any(d.is_error for d in diags):
        raise TerraformError("", "", diags, address)
    return [d for d in diags if not d.is_error]
