"""How a Session takes its arguments, and what its refusals say about them."""

import os
from typing import Any, List, Mapping, Optional

from ._errors import ResultCode
from ._library import COMPANION, COMPANION_NAME
from ._params import SignParams, _path


def _params_of(params: Optional[SignParams], fields: Mapping[str, Any]) -> SignParams:
    if params is None:
        return SignParams(**fields)
    if not isinstance(params, SignParams):
        raise TypeError(f"params must be a SignParams, not {type(params).__name__}")
    if fields:
        raise TypeError("pass either a SignParams or its fields, not both")
    return params


def _companion_folder(folder: str) -> str:
    """The folder that holds the companion; 1.0's meaning, the folder that holds its Wrapper/,
    is still taken, with a warning, while only that reading finds one."""
    if (not os.path.isfile(os.path.join(folder, COMPANION_NAME))
            and os.path.isfile(os.path.join(folder, COMPANION))):
        from ._compat import deprecated
        deprecated("Session(companion_folder=<the folder holding Wrapper/>)",
                   "companion_folder=<the folder holding the companion>, here "
                   f"{os.path.join(folder, 'Wrapper')}", stacklevel=4)
        return os.path.join(folder, "Wrapper")
    return folder


def _options_detail(code: int, params: SignParams) -> str:
    """Which of the signing's files a refusal of its options is about."""
    def named(field: str, what: str) -> List[str]:
        value = getattr(params, field)
        return [] if value in (None, "") else [f"{what} {_path(value, field)}"]

    if code == ResultCode.DOCUMENT_UNREADABLE:
        files = named("document", "the document")
    elif ResultCode.KEY_MISSING <= code <= ResultCode.KEY_UNUSABLE:
        files = named("sign_with", "the signing key file") + named("seal_to",
                                                                   "the recipients file")
    else:
        return ""
    return " or ".join(files)


def _open_detail(code: int, folder: Optional[str]) -> str:
    """What an open() refused with the companion's state may be about."""
    if code != ResultCode.WRAPPER_STATE:
        return ""
    if folder is None:
        return "the companion is where the library looks by itself (its trace tells)"
    where = os.path.join(folder, COMPANION_NAME)
    if not os.path.isfile(where):
        return f"no companion at {where}"
    return (f"the companion {where} is there: is a process of its name running already, "
            f"or can it not run?")
