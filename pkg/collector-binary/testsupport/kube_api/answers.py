"""What every answer is made of: compact JSON and the Status of a refusal."""

import json


def dump(body):
    """JSON as the answers carry it: compact, the same bytes for the same object."""
    return json.dumps(body, separators=(",", ":")).encode()


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}
    if details:
        body["details"] = details
    return code, body


class Refused(Exception):
    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.answer = status(code, reason, message, details)
