"""quibauto: late-bound automation and events from Python, over ctypes.

Objects are created by program identifier with :func:`Dispatch`; their members
are attributes of the returned proxy. See the README for an example.
"""

from ._errors import AutomationError, ObjectReleasedError, UnknownNameError, describe_hresult, hresult_name
from ._native import GUID
from .client import Dispatch, DispatchObject

__all__ = [
    "AutomationError", "Dispatch", "DispatchObject", "GUID", "ObjectReleasedError", "UnknownNameError",
    "describe_hresult", "hresult_name",
]
__version__ = "1.0.0.1"
