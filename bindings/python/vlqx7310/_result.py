"""One signing's result and what its data texts decode to."""

import base64
import dataclasses
import os
import uuid
from typing import List, Optional, Union

from . import _pen
from ._errors import SignOutcome, SigningFailed, known
from ._params import PenSample, parse_pen_samples


@dataclasses.dataclass(frozen=True)
class SignResult:
    """One signing's result: its outcome code, the session's id, the companion's file and data
    texts, and the outcome's text."""

    code: int
    session: uuid.UUID
    files: List[str]
    data: List[str]
    outcome_text: str = ""

    @property
    def outcome(self) -> Union[SignOutcome, int]:
        return known(SignOutcome, self.code)

    @property
    def ok(self) -> bool:
        return self.code == SignOutcome.OK

    def raise_for_outcome(self) -> "SignResult":
        """Raises SigningFailed unless the signature was captured; else returns the result."""
        if not self.ok:
            raise SigningFailed(self.code, self.outcome_text, self)
        return self

    @property
    def image_png(self) -> Optional[bytes]:
        """The PNG from the "png:" data text, else from the result's PNG file (the companion
        leaves the text out when the image is too large for its message), or None when there is
        neither."""
        for text in self.data:
            if text.startswith("png:"):
                return base64.b64decode(text[4:], validate=True)
        name = f"{self.session}.png"
        for path in self.files:
            if os.path.basename(path) == name and os.path.isfile(path):
                with open(path, "rb") as f:
                    return f.read()
        return None

    @property
    def pen_strokes(self) -> Optional[List[List[PenSample]]]:
        """The pen samples from the "iso:" record (read by the library, pixels at 96 dpi) when
        one came, else from the "pen:" data text, or None when neither came."""
        record = self.pen_record
        if record is not None:
            return record.strokes()
        for text in self.data:
            if text.startswith("pen:"):
                return parse_pen_samples(text[4:])
        return None

    @property
    def pen_record(self) -> Optional[_pen.PenRecord]:
        """The "iso:" record read by the library, or None when none came; raises
        PenRecordError for one the library refuses."""
        for text in self.data:
            if text.startswith("iso:"):
                return _pen.read_pen_record(base64.b64decode(text[4:], validate=True))
        return None
