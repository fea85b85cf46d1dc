"""Late-bound automation objects: creation, attribute access through IDispatch, type information."""

from __future__ import annotations

import ctypes
import inspect
from ctypes import POINTER, byref, c_int32, c_uint32, c_void_p
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple, Union

from . import _native as n
from ._errors import AutomationError, ObjectReleasedError, UnknownNameError, signed
from ._values import free_strings, from_variant, to_variant

# Operation tables: (slot, result, arguments after the instance).
_GetTypeInfoCount = (3, n.HRESULT, POINTER(c_uint32))
_GetTypeInfo = (4, n.HRESULT, c_uint32, n.LCID, POINTER(c_void_p))
_GetIDsOfNames = (5, n.HRESULT, POINTER(n.GUID), POINTER(c_void_p), c_uint32, n.LCID, POINTER(c_int32))
_Invoke = (6, n.HRESULT, n.DISPID, POINTER(n.GUID), n.LCID, n.WORD, POINTER(n.DISPPARAMS), POINTER(n.VARIANT),
           POINTER(n.EXCEPINFO), POINTER(c_uint32))
_TI_GetTypeAttr = (3, n.HRESULT, POINTER(POINTER(n.TYPEATTR)))
_TI_GetFuncDesc = (5, n.HRESULT, c_uint32, POINTER(POINTER(n.FUNCDESC)))
_TI_GetNames = (7, n.HRESULT, n.DISPID, POINTER(c_void_p), c_uint32, POINTER(c_uint32))
_TI_GetRefTypeOfImplType = (8, n.HRESULT, c_uint32, POINTER(c_uint32))
_TI_GetImplTypeFlags = (9, n.HRESULT, c_uint32, POINTER(c_int32))
_TI_GetDocumentation = (12, n.HRESULT, n.DISPID, POINTER(c_void_p), POINTER(c_void_p), POINTER(c_uint32),
                        POINTER(c_void_p))
_TI_GetRefTypeInfo = (14, n.HRESULT, c_uint32, POINTER(c_void_p))
_TI_GetContainingTypeLib = (18, n.HRESULT, POINTER(c_void_p), POINTER(c_uint32))
_TI_ReleaseTypeAttr = (19, None, POINTER(n.TYPEATTR))
_TI_ReleaseFuncDesc = (20, None, POINTER(n.FUNCDESC))
_TL_GetTypeInfoCount = (3, c_uint32)
_TL_GetTypeInfo = (4, n.HRESULT, c_uint32, POINTER(c_void_p))
_TL_GetTypeInfoType = (5, n.HRESULT, c_uint32, POINTER(c_int32))
_CPC_FindConnectionPoint = (4, n.HRESULT, POINTER(n.GUID), POINTER(c_void_p))


def call(instance: int, op: tuple, *args: Any) -> Any:
    """Calls operation `op` (a slot row above) of the interface at `instance`."""
    slot, restype, *argtypes = op
    return n.method(instance, slot, restype, *argtypes)(instance, *args)


def check(hr: int, what: str) -> None:
    if hr < 0:
        raise AutomationError(hr, what)


# ---- Type information ---------------------------------------------------------------

@dataclass
class Member:
    """One member of an interface, as its type information describes it."""

    name: str
    memid: int
    kinds: int = 0  # INVOKE_* bits seen for this member
    params: List[str] = field(default_factory=list)  # what the caller passes (no return value)
    optional: int = 0
    doc: str = ""


@dataclass
class InterfaceInfo:
    """What the package keeps of an interface's type information (no references)."""

    name: str
    iid: n.GUID
    doc: str
    members: Dict[str, Member]
    by_id: Dict[int, Member]
    source: Optional["InterfaceInfo"] = None  # the coclass's default source interface


def _documentation(info: int, memid: int) -> Tuple[str, str]:
    name, doc = c_void_p(), c_void_p()
    hr = call(info, _TI_GetDocumentation, memid, byref(name), byref(doc), None, None)
    if hr < 0:
        return "", ""
    return n.take_bstr(name.value), n.take_bstr(doc.value)


def _type_attr(info: int) -> Tuple[n.GUID, int, int, int]:
    """(guid, typekind, functions, implemented interfaces)."""
    attr = POINTER(n.TYPEATTR)()
    check(call(info, _TI_GetTypeAttr, byref(attr)), "ITypeInfo::GetTypeAttr")
    a = attr.contents
    result = (n.GUID.from_buffer_copy(bytes(a.guid)), a.typekind, a.cFuncs, a.cImplTypes)
    call(info, _TI_ReleaseTypeAttr, attr)
    return result


def read_interface(info: int) -> InterfaceInfo:
    """Reads an interface's members from its type information."""
    iid, _, count, _ = _type_attr(info)
    name, doc = _documentation(info, n.MEMBERID_NIL)
    members: Dict[str, Member] = {}
    by_id: Dict[int, Member] = {}
    for i in range(count):
        desc = POINTER(n.FUNCDESC)()
        if call(info, _TI_GetFuncDesc, i, byref(desc)) < 0:
            continue
        d = desc.contents
        memid, kind, flags, total, optional = d.memid, d.invkind, d.wFuncFlags, d.cParams, d.cParamsOpt
        retval = [bool(d.lprgelemdescParam[p].extra.wFlags & n.PARAMFLAG_FRETVAL) for p in range(total)]
        call(info, _TI_ReleaseFuncDesc, desc)
        if flags & (n.FUNCFLAG_FRESTRICTED | n.FUNCFLAG_FHIDDEN):
            continue
        names = (c_void_p * (total + 1))()
        got = c_uint32()
        if call(info, _TI_GetNames, memid, names, total + 1, byref(got)) < 0 or got.value == 0:
            continue
        texts = [n.take_bstr(names[k]) for k in range(got.value)]
        params = [texts[p + 1] if p + 1 < len(texts) else f"arg{p}" for p in range(total) if not retval[p]]
        member = by_id.get(memid)
        if member is None:
            member = Member(texts[0], memid, doc=_documentation(info, memid)[1])
            by_id[memid] = members[texts[0]] = member
        member.kinds |= kind
        if kind & (n.INVOKE_FUNC | n.INVOKE_PROPERTYGET) and (kind == n.INVOKE_FUNC or not member.params):
            member.params, member.optional = params, optional
    return InterfaceInfo(name, iid, doc, members, by_id)


def _find_source(info: int, iid: n.GUID) -> Optional[InterfaceInfo]:
    """The default source interface of a coclass in the same library that implements `iid`."""
    lib = c_void_p()
    if call(info, _TI_GetContainingTypeLib, byref(lib), None) < 0 or not lib.value:
        return None
    try:
        for index in range(call(lib.value, _TL_GetTypeInfoCount)):
            kind = c_int32()
            if call(lib.value, _TL_GetTypeInfoType, index, byref(kind)) < 0 or kind.value != n.TKIND_COCLASS:
                continue
            coclass = c_void_p()
            if call(lib.value, _TL_GetTypeInfo, index, byref(coclass)) < 0:
                continue
            try:
                found = _source_of_coclass(coclass.value, iid)
            finally:
                n.release(coclass.value)
            if found is not None:
                return found
    finally:
        n.release(lib.value)
    return None


def _source_of_coclass(coclass: int, iid: n.GUID) -> Optional[InterfaceInfo]:
    implemented, source = False, None
    for j in range(_type_attr(coclass)[3]):
        flags, ref, other = c_int32(), c_uint32(), c_void_p()
        if call(coclass, _TI_GetImplTypeFlags, j, byref(flags)) < 0:
            continue
        if call(coclass, _TI_GetRefTypeOfImplType, j, byref(ref)) < 0:
            continue
        if call(coclass, _TI_GetRefTypeInfo, ref.value, byref(other)) < 0 or not other.value:
            continue
        try:
            f = flags.value
            if f & n.IMPLTYPEFLAG_FSOURCE:
                if f & n.IMPLTYPEFLAG_FDEFAULT and not f & n.IMPLTYPEFLAG_FRESTRICTED:
                    source = read_interface(other.value)
            elif _type_attr(other.value)[0] == iid:
                implemented = True
        finally:
            n.release(other.value)
    return source if implemented else None


_interfaces: Dict[bytes, InterfaceInfo] = {}
_classes: Dict[bytes, type] = {}


def _interface_of(pointer: int) -> Optional[InterfaceInfo]:
    """The type information an object gives through IDispatch, cached by interface id."""
    count = c_uint32()
    if call(pointer, _GetTypeInfoCount, byref(count)) < 0 or count.value == 0:
        return None
    info = c_void_p()
    if call(pointer, _GetTypeInfo, 0, n.LOCALE_USER_DEFAULT, byref(info)) < 0 or not info.value:
        return None
    try:
        iid = _type_attr(info.value)[0]
        cached = _interfaces.get(iid.key())
        if cached is None:
            cached = read_interface(info.value)
            cached.source = _find_source(info.value, iid)
            _interfaces[iid.key()] = cached
        return cached
    finally:
        n.release(info.value)


# ---- Proxies ---------------------------------------------------------------------------

_IID_NULL_REF = byref(n.IID_NULL)
_EMPTY_PARAMS = n.DISPPARAMS(None, None, 0, 0)
_EMPTY_PARAMS_REF = byref(_EMPTY_PARAMS)
_PUT_NAMED = ctypes.pointer(c_int32(n.DISPID_PROPERTYPUT))
_LOCALE = n.LOCALE_USER_DEFAULT
_GET = n.DISPATCH_PROPERTYGET
_METHOD = n.DISPATCH_METHOD
_INVOKE_PROTO = n.prototype(_Invoke[1], *_Invoke[2:])
_OWN = frozenset(("_ptr", "_invoke_fn", "_result", "_result_ref", "_excep", "_excep_ref", "_argerr",
                  "_argerr_ref", "_ids", "_connections", "_info"))
_VT_I4 = n.VT_I4


def _take(result: n.VARIANT) -> Any:
    """The value of a call's result; the variant is left empty for the next call."""
    if result.vt == _VT_I4:  # the common case first
        value = result.lVal
        result.vt = 0
        return value
    return from_variant(result, True, wrap)


class DispatchObject:
    """A proxy of an automation object's ``IDispatch``.

    Attribute reads are property gets, calls are methods, attribute writes are
    property puts; names are resolved once through ``GetIDsOfNames`` and cached.
    The proxy holds one reference, dropped by :meth:`release`, by leaving a
    ``with`` block, or when the proxy is garbage collected. A proxy is used on one
    thread at a time, like the object behind it.
    """

    __slots__ = ("_ptr", "_invoke_fn", "_result", "_result_ref", "_excep", "_excep_ref", "_argerr",
                 "_argerr_ref", "_ids", "_connections", "__weakref__")
    _info: Optional[InterfaceInfo] = None
    _class_ids: Optional[Dict[str, int]] = None

    def __init__(self, pointer: int) -> None:
        """Wraps an owned ``IDispatch`` pointer (its reference passes to the proxy)."""
        set_ = object.__setattr__
        table = ctypes.cast(pointer, POINTER(POINTER(c_void_p)))[0]
        set_(self, "_invoke_fn", _INVOKE_PROTO(table[6]))
        result, excep, argerr = n.VARIANT(), n.EXCEPINFO(), c_uint32()
        set_(self, "_result", result)
        set_(self, "_result_ref", byref(result))
        set_(self, "_excep", excep)
        set_(self, "_excep_ref", byref(excep))
        set_(self, "_argerr", argerr)
        set_(self, "_argerr_ref", byref(argerr))
        ids = type(self)._class_ids
        set_(self, "_ids", ids if ids is not None else {})
        set_(self, "_connections", [])
        set_(self, "_ptr", pointer)

    # -- lifetime

    def release(self) -> None:
        """Disconnects the proxy's event connections and releases the object. Idempotent."""
        pointer = self._ptr
        if pointer is None:
            return
        connections = self._connections
        while connections:
            connections.pop().disconnect()
        object.__setattr__(self, "_ptr", None)
        n.release(pointer)

    @property
    def released(self) -> bool:
        """Whether :meth:`release` has run."""
        return self._ptr is None

    def __enter__(self) -> "DispatchObject":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.release()

    def __del__(self) -> None:
        try:
            self.release()
        except Exception:  # interpreter shutdown
            pass

    def _quib_dispatch_pointer(self) -> int:
        if self._ptr is None:
            raise ObjectReleasedError("the object was released")
        return self._ptr

    # -- calls

    def _resolve(self, name: str) -> int:
        if self._ptr is None:
            raise ObjectReleasedError(f"{name}: the object was released")
        text = ctypes.create_string_buffer(n.wide(name))
        names = (c_void_p * 1)(ctypes.addressof(text))
        dispid = c_int32(-1)
        hr = call(self._ptr, _GetIDsOfNames, _IID_NULL_REF, names, 1, _LOCALE, byref(dispid))
        if hr < 0:
            raise UnknownNameError(hr, name, f"the object has no member named '{name}'")
        self._ids[name] = dispid.value
        return dispid.value

    def _invoke(self, name: str, flags: int, args: tuple) -> Any:
        pointer = self._ptr
        if pointer is None:
            raise ObjectReleasedError(f"{name}: the object was released")
        dispid = self._ids.get(name)
        if dispid is None:
            dispid = self._resolve(name)
        strings: List[int] = []
        count = len(args)
        named = 1 if flags == n.DISPATCH_PROPERTYPUT else 0
        if count:
            array = (n.VARIANT * count)()
            try:
                for position, value in enumerate(args):
                    to_variant(value, array[count - 1 - position], strings, position, name)
            except BaseException:
                free_strings(strings)
                raise
            params = byref(n.DISPPARAMS(array, _PUT_NAMED if named else None, count, named))
        else:
            params = _EMPTY_PARAMS_REF
        hr = self._invoke_fn(pointer, dispid, _IID_NULL_REF, _LOCALE, flags, params, self._result_ref,
                             self._excep_ref, self._argerr_ref)
        if strings:
            free_strings(strings)
        if hr < 0:
            raise self._failure(hr, name, count)
        return _take(self._result)

    def _failure(self, hr: int, name: str, count: int) -> AutomationError:
        excep = self._excep
        description = source = ""
        scode = 0
        if hr == n.DISP_E_EXCEPTION:
            source = n.take_bstr(excep.bstrSource)
            description = n.take_bstr(excep.bstrDescription)
            n.take_bstr(excep.bstrHelpFile)
            scode = excep.scode or (excep.wCode and 0x80040200 + excep.wCode) or 0
            ctypes.memset(self._excep_ref, 0, ctypes.sizeof(excep))
        argument = None
        if signed(hr) in (-0x7FFDFFFB, -0x7FFDFFF6, -0x7FFDFFFC) and self._argerr.value < count:
            argument = count - 1 - self._argerr.value  # TYPEMISMATCH, OVERFLOW, PARAMNOTFOUND
        return AutomationError(hr, name, description, scode=scode, argument=argument, source=source)

    def _call_member(self, name: str, args: tuple) -> Any:
        return self._invoke(name, _METHOD | _GET, args)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("__") or name in _OWN:
            raise AttributeError(name)
        dispid = self._ids.get(name)
        if dispid is None:
            dispid = self._resolve(name)
        info = type(self)._info
        member = info.by_id.get(dispid) if info else None
        if member is not None and member.kinds & n.INVOKE_PROPERTYGET and not member.params:
            return self._invoke(name, _GET, ())
        if member is not None and member.kinds & n.INVOKE_FUNC:
            return _BoundMember(self, name)
        # Without type information: a property if a get with no arguments succeeds.
        try:
            return self._invoke(name, _GET, ())
        except AutomationError as error:
            if error.hresult in (n.DISP_E_MEMBERNOTFOUND, n.DISP_E_BADPARAMCOUNT):
                return _BoundMember(self, name)
            raise

    def __setattr__(self, name: str, value: Any) -> None:
        if name in _OWN:
            raise AttributeError(f"{name} belongs to the proxy")
        self._invoke(name, n.DISPATCH_PROPERTYPUT, (value,))

    def __repr__(self) -> str:
        info = type(self)._info
        name = info.name if info else "IDispatch"
        state = "released" if self._ptr is None else f"0x{self._ptr:x}"
        return f"<{name} object {state}>"


class _BoundMember:
    """A method of an object found without a generated attribute."""

    __slots__ = ("_owner", "_name")

    def __init__(self, owner: DispatchObject, name: str) -> None:
        self._owner, self._name = owner, name

    def __call__(self, *args: Any) -> Any:
        return self._owner._call_member(self._name, args)

    def __repr__(self) -> str:
        return f"<member {self._name} of {self._owner!r}>"


def _make_property(name: str, member: Member, ids: Dict[str, int]) -> property:
    def fget(self: DispatchObject) -> Any:
        pointer = self._ptr
        if pointer is None:
            raise ObjectReleasedError(f"{name}: the object was released")
        dispid = ids.get(name)
        if dispid is None:
            dispid = self._resolve(name)
        hr = self._invoke_fn(pointer, dispid, _IID_NULL_REF, _LOCALE, _GET, _EMPTY_PARAMS_REF, self._result_ref,
                             self._excep_ref, self._argerr_ref)
        if hr < 0:
            raise self._failure(hr, name, 0)
        return _take(self._result)

    fget.__name__ = name
    return property(fget, None, None, member.doc or f"property {name}")


def _make_method(name: str, member: Member):
    def method(self: DispatchObject, *args: Any) -> Any:
        return self._invoke(name, _METHOD, args)

    method.__name__ = method.__qualname__ = name
    method.__doc__ = member.doc or f"method {name}"
    params = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)]
    required = len(member.params) - member.optional
    for i, p in enumerate(member.params):
        default = inspect.Parameter.empty if i < required else None
        params.append(inspect.Parameter(p if p.isidentifier() else f"arg{i}", inspect.Parameter.POSITIONAL_ONLY,
                                        default=default))
    method.__signature__ = inspect.Signature(params)  # type: ignore[attr-defined]
    return method


def class_for(info: Optional[InterfaceInfo]) -> type:
    """The proxy class of an interface: its members as attributes, for dir() and help()."""
    if info is None:
        return DispatchObject
    key = info.iid.key()
    cls = _classes.get(key)
    if cls is not None:
        return cls
    class_ids: Dict[str, int] = {}
    namespace: Dict[str, Any] = {"__slots__": (), "_info": info, "_class_ids": class_ids,
                                 "__doc__": f"{info.doc or info.name} {info.iid}\n\n"
                                            f"Automation object of interface {info.name}."}
    for name, member in info.members.items():
        if not name.isidentifier() or name in _OWN or hasattr(DispatchObject, name):
            continue
        if member.kinds & n.INVOKE_PROPERTYGET and not member.params:
            namespace[name] = _make_property(name, member, class_ids)
        elif member.kinds & (n.INVOKE_FUNC | n.INVOKE_PROPERTYGET):
            namespace[name] = _make_method(name, member)
    cls = type(info.name, (DispatchObject,), namespace)
    cls.__module__ = "quibauto.dynamic"
    _classes[key] = cls
    return cls


def wrap(pointer: int) -> DispatchObject:
    """A proxy of an owned ``IDispatch`` pointer, of the class its type information gives."""
    try:
        info = _interface_of(pointer)
    except Exception:
        info = None
    return class_for(info)(pointer)


def clsid_of(progid_or_clsid: Union[str, n.GUID]) -> n.GUID:
    """The class id a program identifier names (or the braced class id itself)."""
    if isinstance(progid_or_clsid, n.GUID):
        return progid_or_clsid
    if not isinstance(progid_or_clsid, str):
        raise TypeError(f"a program identifier or class id is needed, not {type(progid_or_clsid).__name__}")
    clsid = n.GUID()
    hr = n.libs().CLSIDFromProgID(n.wide(progid_or_clsid), byref(clsid))
    if hr < 0:
        raise AutomationError(hr, f"Dispatch({progid_or_clsid!r})",
                              f"'{progid_or_clsid}' names no registered class")
    return clsid


def Dispatch(progid_or_clsid: Union[str, n.GUID]) -> DispatchObject:
    """Creates an object by program identifier (or class id) and returns its proxy.

    The object is made through the object model's client side, as ``quibhost
    call`` makes it: ``CLSIDFromProgID``, then ``CoCreateInstance`` for an
    in-process server and ``IDispatch``.

    Raises:
        AutomationError: the name is not registered, or the object cannot be made.
    """
    clsid = clsid_of(progid_or_clsid)
    out = c_void_p()
    hr = n.libs().CoCreateInstance(byref(clsid), None, n.CLSCTX_INPROC_SERVER, byref(n.IID_IDispatch), byref(out))
    if hr < 0:
        raise AutomationError(hr, f"Dispatch({progid_or_clsid!r})", f"cannot create {progid_or_clsid}")
    return wrap(out.value)
