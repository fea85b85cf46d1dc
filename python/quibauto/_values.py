"""Python values <-> VARIANTs."""

from __future__ import annotations

import ctypes
import operator
from typing import Any, List

from . import _native as n

_I4_MIN, _I4_MAX = -(2**31), 2**31 - 1


def to_variant(value: Any, v: n.VARIANT, strings: List[int], position: int, member: str) -> None:
    """Fills `v` with `value`. BSTRs made are appended to `strings` (the caller frees them);
    objects are lent, not referenced, as arguments are."""
    if value is None:
        v.vt = n.VT_EMPTY
    elif value is True or value is False:
        v.vt = n.VT_BOOL
        v.boolVal = -1 if value else 0
    elif isinstance(value, int):
        if _I4_MIN <= value <= _I4_MAX:
            v.vt = n.VT_I4
            v.lVal = value
        else:
            try:
                v.dblVal = float(value)
            except OverflowError:
                raise OverflowError(f"{member}: argument {position}: {value} is too large for a double") from None
            v.vt = n.VT_R8
    elif isinstance(value, float):
        v.vt = n.VT_R8
        v.dblVal = value
    elif isinstance(value, str):
        bstr = n.alloc_bstr(value)
        strings.append(bstr)
        v.vt = n.VT_BSTR
        v.ptr = bstr
    elif hasattr(type(value), "__index__") and not hasattr(value, "_quib_dispatch_pointer"):
        to_variant(operator.index(value), v, strings, position, member)  # e.g. a window's handle
    else:
        pointer = getattr(value, "_quib_dispatch_pointer", None)
        if pointer is None:
            raise TypeError(f"{member}: argument {position}: cannot pass a {type(value).__name__} "
                            "(int, float, str, bool, None or an automation object)")
        v.vt = n.VT_DISPATCH
        v.ptr = pointer()


def free_strings(strings: List[int]) -> None:
    free = n.libs().SysFreeString
    for s in strings:
        free(s)


_BYREF_READERS = {
    n.VT_I2: ctypes.c_int16, n.VT_I4: ctypes.c_int32, n.VT_INT: ctypes.c_int32, n.VT_UI1: ctypes.c_uint8,
    n.VT_UI2: ctypes.c_uint16, n.VT_UI4: ctypes.c_uint32, n.VT_UINT: ctypes.c_uint32, n.VT_I1: ctypes.c_int8,
    n.VT_I8: ctypes.c_int64, n.VT_UI8: ctypes.c_uint64, n.VT_R4: ctypes.c_float, n.VT_R8: ctypes.c_double,
    n.VT_ERROR: ctypes.c_int32,
}


def _scalar(vt: int, v: n.VARIANT) -> Any:
    if vt in (n.VT_I4, n.VT_INT, n.VT_ERROR):
        return v.lVal
    if vt in (n.VT_UI4, n.VT_UINT):
        return v.ulVal
    if vt == n.VT_I2:
        return v.iVal
    if vt == n.VT_UI2:
        return v.uiVal
    if vt == n.VT_UI1:
        return v.bVal
    if vt == n.VT_I1:
        return ctypes.c_int8(v.bVal).value
    if vt == n.VT_I8:
        return v.llVal
    if vt == n.VT_UI8:
        return ctypes.c_uint64(v.llVal).value
    if vt == n.VT_R8:
        return v.dblVal
    if vt == n.VT_R4:
        return v.fltVal
    if vt == n.VT_BOOL:
        return v.boolVal != 0
    raise LookupError(vt)


def from_variant(v: n.VARIANT, take: bool, wrap) -> Any:
    """The Python value of `v`. With `take`, the value's resources pass to Python (the variant
    is left empty); otherwise they are borrowed (objects gain a reference).
    `wrap(pointer)` makes a proxy of an owned IDispatch pointer."""
    vt = v.vt
    if vt == n.VT_EMPTY or vt == n.VT_NULL:
        return None
    try:
        value = _scalar(vt, v)
    except LookupError:
        pass
    else:
        if take:
            v.vt = n.VT_EMPTY
        return value
    if vt == n.VT_BSTR:
        text = n.read_bstr(v.ptr)
        if take:
            n.libs().VariantClear(v)
        return text
    if vt == n.VT_DISPATCH or vt == n.VT_UNKNOWN:
        pointer = v.ptr or 0
        if take:
            v.vt = n.VT_EMPTY
            v.ptr = None
        if not pointer:
            return None
        if vt == n.VT_UNKNOWN:
            hr, dispatch = n.query_interface(pointer, n.IID_IDispatch)
            if take:
                n.release(pointer)
            if hr < 0:
                raise TypeError("the value is an object without IDispatch")
            return wrap(dispatch)
        if not take:
            n.add_ref(pointer)
        return wrap(pointer)
    if vt & n.VT_BYREF:
        base = vt & ~n.VT_BYREF
        reader = _BYREF_READERS.get(base)
        if reader is not None and v.ptr:
            value = ctypes.cast(v.ptr, ctypes.POINTER(reader))[0]
            return value
        if base == n.VT_BOOL and v.ptr:
            return ctypes.cast(v.ptr, ctypes.POINTER(ctypes.c_int16))[0] != 0
        if base == n.VT_BSTR and v.ptr:
            return n.read_bstr(ctypes.cast(v.ptr, ctypes.POINTER(ctypes.c_void_p))[0])
        if base == n.VT_VARIANT and v.ptr:
            return from_variant(ctypes.cast(v.ptr, ctypes.POINTER(n.VARIANT))[0], False, wrap)
    if take:
        n.libs().VariantClear(v)
    raise TypeError(f"cannot convert a value of variant type {vt} to Python")
