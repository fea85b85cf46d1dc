"""Events: sinks that implement IDispatch in Python, connections, the message pump.

A sink is a small object in C memory whose operation table points at ctypes
callbacks; calls arrive on the thread that fires the event, usually the one
that owns the source's windows and pumps its messages.
"""

from __future__ import annotations

import ctypes
import sys
import time
import traceback
from ctypes import POINTER, Structure, byref, c_int32, c_uint32, c_void_p
from typing import Any, Callable, Dict, List, Optional

from . import _native as n
from ._errors import AutomationError
from ._values import from_variant, to_variant
from .client import DispatchObject, InterfaceInfo, _CPC_FindConnectionPoint, call, wrap

_QueryInterface = n.prototype(n.HRESULT, POINTER(n.GUID), POINTER(c_void_p))
_AddRef = n.prototype(n.ULONG)
_GetTypeInfoCount = n.prototype(n.HRESULT, POINTER(c_uint32))
_GetTypeInfo = n.prototype(n.HRESULT, c_uint32, n.LCID, POINTER(c_void_p))
_GetIDsOfNames = n.prototype(n.HRESULT, POINTER(n.GUID), POINTER(c_void_p), c_uint32, n.LCID, POINTER(c_int32))
_Invoke = n.prototype(n.HRESULT, n.DISPID, POINTER(n.GUID), n.LCID, n.WORD, POINTER(n.DISPPARAMS),
                      POINTER(n.VARIANT), POINTER(n.EXCEPINFO), POINTER(c_uint32))
_CP_Advise = (5, n.HRESULT, c_void_p, POINTER(c_uint32))
_CP_Unadvise = (6, n.HRESULT, c_uint32)


class _SinkMemory(Structure):
    _fields_ = [("table", c_void_p)]


# Live sinks by address: a sink stays here while anyone holds a reference.
_live: Dict[int, "Sink"] = {}


def live_sinks() -> int:
    """How many sinks are referenced from outside Python (for leak checks)."""
    return len(_live)


def _guarded(default: int) -> Callable:
    def wrap_callback(function: Callable) -> Callable:
        def run(this: int, *args: Any) -> int:
            try:
                sink = _live.get(this)
                if sink is None:
                    return default
                return function(sink, *args)
            except BaseException:  # nothing may unwind into the caller's frames
                traceback.print_exc()
                return default
        return run
    return wrap_callback


@_guarded(n.E_NOINTERFACE)
def _query_interface(sink: "Sink", iid: Any, out: Any) -> int:
    if not out:
        return n.E_POINTER
    key = bytes(iid.contents)
    if key in sink.interfaces:
        sink.count += 1
        out[0] = sink.address
        return n.S_OK
    out[0] = None
    return n.E_NOINTERFACE


@_guarded(0)
def _add_ref(sink: "Sink") -> int:
    sink.count += 1
    return sink.count


@_guarded(0)
def _release(sink: "Sink") -> int:
    sink.count -= 1
    if sink.count <= 0:
        sink.count = 0
        _live.pop(sink.address, None)
    return sink.count


@_guarded(n.E_FAIL)
def _get_type_info_count(sink: "Sink", count: Any) -> int:
    if not count:
        return n.E_POINTER
    count[0] = 0
    return n.S_OK


@_guarded(n.E_NOTIMPL)
def _get_type_info(sink: "Sink", index: int, locale: int, out: Any) -> int:
    if out:
        out[0] = None
    return n.E_NOTIMPL


@_guarded(n.E_FAIL)
def _get_ids_of_names(sink: "Sink", iid: Any, names: Any, count: int, locale: int, ids: Any) -> int:
    if not ids or (count and not names):
        return n.E_POINTER
    sink.lookups += 1
    hr = n.S_OK
    for i in range(count):
        name = _read_wide(names[i])
        dispid = sink.ids.get(name.lower(), -1) if i == 0 else -1
        ids[i] = dispid
        if dispid == -1:
            hr = n.DISP_E_UNKNOWNNAME
    return hr


def _read_wide(address: Optional[int]) -> str:
    if not address:
        return ""
    units = ctypes.cast(address, POINTER(ctypes.c_uint16))
    length = 0
    while units[length]:
        length += 1
    return ctypes.string_at(address, 2 * length).decode("utf-16-le", "surrogatepass")


@_guarded(n.E_FAIL)
def _invoke(sink: "Sink", dispid: int, iid: Any, locale: int, flags: int, params: Any, result: Any,
            excep: Any, argerr: Any) -> int:
    return sink.invoke(dispid, flags, params, result, excep, argerr)


_CALLBACKS = (
    _QueryInterface(_query_interface), _AddRef(_add_ref), _AddRef(_release),
    _GetTypeInfoCount(_get_type_info_count), _GetTypeInfo(_get_type_info),
    _GetIDsOfNames(_get_ids_of_names), _Invoke(_invoke),
)
# Two words before the table, as a C++ table has them: offset to the top (0) and no
# type information, so that a caller built with a dynamic-type check sees a table
# that names no C++ type rather than reading whatever lies before it.
_TABLE_MEMORY = (c_void_p * (2 + len(_CALLBACKS)))(0, None, *[ctypes.cast(c, c_void_p) for c in _CALLBACKS])
_TABLE = ctypes.addressof(_TABLE_MEMORY) + 2 * ctypes.sizeof(c_void_p)


def default_error_hook(sink: "Sink", event: str, error: BaseException) -> None:
    """Reports an exception raised by an event handler on stderr."""
    handler = type(sink.handler).__name__
    print(f"quibauto: event handler {handler}.{event} raised {type(error).__name__}: {error}", file=sys.stderr)
    traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)


#: Called as ``hook(sink, event_name, exception)`` when a handler raises; the
#: event's caller then gets DISP_E_EXCEPTION and the pump goes on.
error_hook: Callable[["Sink", str, BaseException], None] = default_error_hook
_pending_interrupt: List[BaseException] = []


class Sink:
    """An ``IDispatch`` implemented in Python that calls methods of `handler`.

    `members` maps member ids to names (for events, the source interface's
    members). A call of member ``Name`` goes to ``handler.Name``, else to
    ``handler.OnName``; a member the handler lacks is accepted and ignored.
    """

    def __init__(self, handler: Any, members: Dict[int, str], iids: tuple = ()) -> None:
        self.handler = handler
        self.members = dict(members)
        self.ids = {name.lower(): memid for memid, name in members.items()}
        self.interfaces = {bytes(n.IID_IUnknown), bytes(n.IID_IDispatch)} | {bytes(i) for i in iids}
        self.memory = _SinkMemory(_TABLE)
        self.address = ctypes.addressof(self.memory)
        self.count = 0
        self.calls = 0
        self.lookups = 0
        self.errors: List[BaseException] = []

    def reference(self) -> int:
        """Adds a reference and returns the sink's ``IDispatch`` pointer."""
        self.count += 1
        _live[self.address] = self
        return self.address

    def method_for(self, name: str) -> Any:
        """The handler's attribute for member `name` (``name``, else ``On`` + name), or None."""
        for candidate in (name, "On" + name):
            value = getattr(self.handler, candidate, None)
            if value is not None:
                return value
        return None

    def invoke(self, dispid: int, flags: int, params: Any, result: Any, excep: Any, argerr: Any) -> int:
        name = self.members.get(dispid)
        if name is None:
            return n.DISP_E_MEMBERNOTFOUND
        if not params:
            return n.E_INVALIDARG
        p = params.contents
        count, named = p.cArgs, p.cNamedArgs
        put = flags & (n.DISPATCH_PROPERTYPUT | 0x8)
        if named and not (put and named == 1 and p.rgdispidNamedArgs[0] == n.DISPID_PROPERTYPUT):
            return -0x7FFDFFF9  # DISP_E_NONAMEDARGS
        args = [from_variant(p.rgvarg[count - 1 - i], False, wrap) for i in range(count)]
        attribute = self.method_for(name)
        self.calls += 1
        if put:
            if count != 1:
                return n.DISP_E_BADPARAMCOUNT
            function = lambda value: setattr(self.handler, name, value)  # noqa: E731
        elif callable(attribute):
            if not flags & n.DISPATCH_METHOD:
                return n.DISP_E_MEMBERNOTFOUND  # a method read as a property
            function = attribute
        elif attribute is not None and flags & n.DISPATCH_PROPERTYGET and count == 0:
            function = lambda: attribute  # noqa: E731
        else:
            return n.S_OK  # an event the handler does not take
        try:
            value = function(*args)
        except BaseException as error:
            self.errors.append(error)
            if isinstance(error, (KeyboardInterrupt, SystemExit)):
                _pending_interrupt.append(error)
            else:
                try:
                    error_hook(self, name, error)
                except Exception:
                    traceback.print_exc()
            if excep:
                e = excep.contents
                ctypes.memset(excep, 0, ctypes.sizeof(n.EXCEPINFO))
                e.scode = n.E_FAIL
                e.bstrSource = n.alloc_bstr(type(self.handler).__name__ + "." + name)
                e.bstrDescription = n.alloc_bstr(f"{type(error).__name__}: {error}")
            return n.DISP_E_EXCEPTION
        if result and value is not None:
            strings: List[int] = []
            v = result.contents
            try:
                to_variant(value, v, strings, 0, name)
            except (TypeError, OverflowError):
                return -0x7FFDFFFB  # DISP_E_TYPEMISMATCH
            if v.vt == n.VT_DISPATCH:
                n.add_ref(v.ptr)  # the result owns its value
        return n.S_OK


def dispatch_of(handler: Any, members: Dict[int, str]) -> DispatchObject:
    """A proxy of a Python-implemented ``IDispatch`` whose members (id -> name) call
    methods of `handler`: an in-process automation object made in Python."""
    sink = Sink(handler, members)
    return wrap(sink.reference())


class Connection:
    """A sink connected at an object's connection point; :meth:`disconnect` ends it."""

    def __init__(self, point: int, sink: Sink, cookie: int, source: InterfaceInfo) -> None:
        self._point: Optional[int] = point
        self.sink = sink
        self.cookie = cookie
        self.source = source

    @property
    def handler(self) -> Any:
        return self.sink.handler

    @property
    def errors(self) -> List[BaseException]:
        """Exceptions the handler raised, oldest first."""
        return self.sink.errors

    @property
    def connected(self) -> bool:
        return self._point is not None

    def disconnect(self) -> None:
        """Unadvises the sink and releases the connection point. Idempotent."""
        point, self._point = self._point, None
        if point is None:
            return
        try:
            hr = call(point, _CP_Unadvise, self.cookie)
        finally:
            n.release(point)
        if hr < 0:
            raise AutomationError(hr, "Unadvise")

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.disconnect()


def connect(obj: DispatchObject, handler: Any) -> Connection:
    """Connects `handler` to the object's default source interface (from its type
    information). Each event ``Name(args...)`` calls ``handler.Name(*args)`` (or
    ``handler.OnName``). The connection ends with ``disconnect()``, a ``with``
    block, or the object's release."""
    info = type(obj)._info
    source = info.source if info else None
    if source is None:
        raise AutomationError(n.E_NOINTERFACE, "connect", "the object's type information names no event interface")
    pointer = obj._quib_dispatch_pointer()
    hr, container = n.query_interface(pointer, n.IID_IConnectionPointContainer)
    if hr < 0:
        raise AutomationError(hr, "connect", "the object has no connection points")
    point = c_void_p()
    try:
        hr = call(container, _CPC_FindConnectionPoint, byref(source.iid), byref(point))
    finally:
        n.release(container)
    if hr < 0:
        raise AutomationError(hr, "connect", f"no connection point for {source.name}")
    sink = Sink(handler, {m.memid: m.name for m in source.by_id.values()}, (source.iid,))
    cookie = c_uint32()
    address = sink.reference()
    try:
        hr = call(point.value, _CP_Advise, address, byref(cookie))
    finally:
        n.release(address)
    if hr < 0:
        n.release(point.value)
        raise AutomationError(hr, "Advise", f"cannot connect to {source.name}")
    connection = Connection(point.value, sink, cookie.value, source)
    obj._connections.append(connection)
    return connection


def WithEvents(obj: DispatchObject, handler_class: type, *args: Any, **kwargs: Any) -> Any:
    """Makes ``handler_class(*args, **kwargs)``, connects it to the object's events and
    returns it. The connection lasts until :func:`disconnect` or the object's release."""
    handler = handler_class(*args, **kwargs)
    connect(obj, handler)
    return handler


def disconnect(obj: DispatchObject) -> None:
    """Ends every event connection made through `obj`."""
    while obj._connections:
        obj._connections.pop().disconnect()


def pump_messages(timeout: Optional[float] = 0.0, until: Optional[Callable[[], bool]] = None) -> int:
    """Dispatches the calling thread's messages (posted messages, timers, messages
    sent from other threads) through the platform's message queue, which is how
    events and the control's notifications reach their handlers.

    Returns after `timeout` seconds (0: only what is waiting now; None: no limit),
    once ``until()`` is true (checked after each message), or when WM_QUIT arrives
    (it is consumed). Returns the number of messages dispatched. A handler that
    raises is reported through :data:`error_hook` and the pump goes on; a
    KeyboardInterrupt or SystemExit raised in a handler is raised here.
    """
    if timeout is not None and timeout < 0:
        raise ValueError("timeout must be 0 or more seconds, or None")
    libs = n.libs()
    peek, translate, dispatch = libs.PeekMessageW, libs.TranslateMessage, libs.DispatchMessageW
    wait = libs.MsgWaitForMultipleObjects
    deadline = None if timeout is None else time.monotonic() + timeout
    message = n.MSG()
    pointer = byref(message)
    count = 0
    while True:
        while peek(pointer, 0, 0, 0, n.PM_REMOVE):
            if message.message == n.WM_QUIT:
                return count
            translate(pointer)
            dispatch(pointer)
            count += 1
            if _pending_interrupt:
                raise _pending_interrupt.pop()
            if until is not None and until():
                return count
        if until is not None and until():
            return count
        remaining = None if deadline is None else deadline - time.monotonic()
        if remaining is not None and remaining <= 0:
            return count
        # Waits in slices so that a signal (Ctrl-C) is handled in good time.
        slice_ms = 100 if remaining is None else max(0, min(100, int(remaining * 1000 + 0.999)))
        if wait(0, None, 0, slice_ms, n.QS_ALLINPUT) == n.WAIT_FAILED:
            raise AutomationError(n.E_FAIL, "MsgWaitForMultipleObjects", "the message wait failed")
