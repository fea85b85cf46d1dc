"""quibauto: late-bound automation and events from Python, over ctypes.

Objects are created by program identifier with :func:`Dispatch`; their members
are attributes of the returned proxy; :func:`WithEvents` connects a handler to
their events and :func:`pump_messages` delivers them. See the project README.
"""

from ._errors import AutomationError, ObjectReleasedError, UnknownNameError, describe_hresult, hresult_name
from ._native import GUID
from .client import Dispatch, DispatchObject
from .events import Connection, WithEvents, connect, disconnect, pump_messages
from .registration import RegistrationError, register, unregister

__all__ = [
    "AutomationError", "Connection", "Dispatch", "DispatchObject", "GUID", "ObjectReleasedError",
    "RegistrationError", "UnknownNameError", "WithEvents", "connect", "describe_hresult", "disconnect",
    "hresult_name", "pump_messages", "register", "unregister",
]
__version__ = "1.0.0.1"
