"""How a task ended, in detail, as the library tells it (C interface 1.1)."""

from typing import NamedTuple, Optional

# xpupload_tls_check: which check of the server's certificate failed.
TLS_CHECKS = {0: None, 1: "untrusted", 2: "expired", 3: "name_mismatch", 4: "other"}


class TaskDetails(NamedTuple):
    """What the library knows about how a task ended (its on_task_details)."""
    code: int
    tls_check: Optional[str]  # None, "untrusted", "expired", "name_mismatch" or "other"
    cause: str
    transport_error: str
    server_message: str
    os_error: int
