"""The platform's libraries and binary layouts, declared for ctypes.

Layouts follow the platform headers (``platform/*.h``) and docs/abi.md:
handles, WPARAM/LPARAM and cookies are 32-bit on every build, pointers are
native, strings are UTF-16, interfaces are tables of function pointers whose
first argument is the instance.
"""

from __future__ import annotations

import ctypes
import os
import sys
from ctypes import (
    CFUNCTYPE, POINTER, Structure, Union, byref, c_double, c_float, c_int16, c_int32, c_int64, c_uint16,
    c_uint32, c_uint8, c_void_p,
)
from pathlib import Path
from typing import Callable, Dict, Optional, Tuple

HRESULT = c_int32
ULONG = c_uint32
DWORD = c_uint32
UINT = c_uint32
WORD = c_uint16
LONG = c_int32
DISPID = c_int32
LCID = c_uint32
VARTYPE = c_uint16

# Status codes the package compares against.
S_OK = 0
S_FALSE = 1
E_NOTIMPL = -0x7FFFBFFF  # 0x80004001
E_NOINTERFACE = -0x7FFFBFFE  # 0x80004002
E_POINTER = -0x7FFFBFFD  # 0x80004003
E_FAIL = -0x7FFFBFFB  # 0x80004005
E_INVALIDARG = -0x7FF8FFA9  # 0x80070057
DISP_E_MEMBERNOTFOUND = -0x7FFDFFFD  # 0x80020003
DISP_E_UNKNOWNNAME = -0x7FFDFFFA  # 0x80020006
DISP_E_EXCEPTION = -0x7FFDFFF7  # 0x80020009
DISP_E_BADPARAMCOUNT = -0x7FFDFFF2  # 0x8002000E

VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8 = 0, 1, 2, 3, 4, 5
VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL = 6, 7, 8, 9, 10, 11
VT_VARIANT, VT_UNKNOWN, VT_I1, VT_UI1, VT_UI2, VT_UI4 = 12, 13, 16, 17, 18, 19
VT_I8, VT_UI8, VT_INT, VT_UINT, VT_VOID, VT_HRESULT, VT_PTR = 20, 21, 22, 23, 24, 25, 26
VT_USERDEFINED = 29
VT_BYREF = 0x4000

DISPATCH_METHOD = 0x1
DISPATCH_PROPERTYGET = 0x2
DISPATCH_PROPERTYPUT = 0x4
DISPID_PROPERTYPUT = -3
LOCALE_USER_DEFAULT = 0x400
CLSCTX_INPROC_SERVER = 0x1

INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF = 1, 2, 4, 8
TKIND_DISPATCH, TKIND_COCLASS = 4, 5
FUNCFLAG_FRESTRICTED, FUNCFLAG_FHIDDEN = 0x1, 0x40
IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FSOURCE, IMPLTYPEFLAG_FRESTRICTED = 0x1, 0x2, 0x4
PARAMFLAG_FOUT, PARAMFLAG_FRETVAL, PARAMFLAG_FOPT = 0x2, 0x8, 0x10
MEMBERID_NIL = -1
WM_QUIT = 0x0012
PM_REMOVE = 0x0001
QS_ALLINPUT = 0x04FF
WAIT_FAILED = 0xFFFFFFFF


class GUID(Structure):
    """A 16-byte GUID, compared in all 16 bytes."""

    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16), ("Data4", c_uint8 * 8)]

    @classmethod
    def parse(cls, text: str) -> "GUID":
        """A GUID from its braced text form ``{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}``."""
        t = text.strip()
        if len(t) != 38 or t[0] != "{" or t[-1] != "}":
            raise ValueError(f"not a braced GUID: {text!r}")
        parts = t[1:-1].split("-")
        if [len(p) for p in parts] != [8, 4, 4, 4, 12]:
            raise ValueError(f"not a braced GUID: {text!r}")
        try:
            tail = bytes.fromhex(parts[3] + parts[4])
            return cls(int(parts[0], 16), int(parts[1], 16), int(parts[2], 16), (c_uint8 * 8)(*tail))
        except ValueError:
            raise ValueError(f"not a braced GUID: {text!r}") from None

    def key(self) -> bytes:
        return bytes(self)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, GUID) and bytes(self) == bytes(other)

    def __hash__(self) -> int:
        return hash(bytes(self))

    def __str__(self) -> str:
        d4 = bytes(self.Data4).hex().upper()
        return f"{{{self.Data1:08X}-{self.Data2:04X}-{self.Data3:04X}-{d4[:4]}-{d4[4:]}}}"

    def __repr__(self) -> str:
        return f"GUID('{self}')"


IID_NULL = GUID()
IID_IUnknown = GUID.parse("{00000000-0000-0000-C000-000000000046}")
IID_IDispatch = GUID.parse("{00020400-0000-0000-C000-000000000046}")
IID_IConnectionPointContainer = GUID.parse("{B196B284-BAB4-101A-B69C-00AA00341D07}")


class _VariantValue(Union):
    _fields_ = [
        ("lVal", c_int32), ("ulVal", c_uint32), ("iVal", c_int16), ("uiVal", c_uint16), ("bVal", c_uint8),
        ("fltVal", c_float), ("dblVal", c_double), ("boolVal", c_int16), ("llVal", c_int64),
        ("ptr", c_void_p), ("record", c_void_p * 2),
    ]


class VARIANT(Structure):
    """The automation runtime's tagged value: 16 bytes on 32-bit builds, 24 on 64-bit ones."""

    _anonymous_ = ("v",)
    _fields_ = [("vt", VARTYPE), ("wReserved1", WORD), ("wReserved2", WORD), ("wReserved3", WORD),
                ("v", _VariantValue)]


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(DISPID)), ("cArgs", UINT),
                ("cNamedArgs", UINT)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", WORD), ("wReserved", WORD), ("bstrSource", c_void_p), ("bstrDescription", c_void_p),
                ("bstrHelpFile", c_void_p), ("dwHelpContext", DWORD), ("pvReserved", c_void_p),
                ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


class TYPEDESC(Structure):
    _fields_ = [("lptdesc", c_void_p), ("vt", VARTYPE)]  # the union's widest member is a pointer


class _ElemExtra(Structure):
    _fields_ = [("reserved", c_void_p), ("wFlags", c_uint16)]  # IDLDESC / PARAMDESC: pointer-wide, then flags


class ELEMDESC(Structure):
    _fields_ = [("tdesc", TYPEDESC), ("extra", _ElemExtra)]


class FUNCDESC(Structure):
    _fields_ = [("memid", c_int32), ("lprgscode", c_void_p), ("lprgelemdescParam", POINTER(ELEMDESC)),
                ("funckind", c_int32), ("invkind", c_int32), ("callconv", c_int32), ("cParams", c_int16),
                ("cParamsOpt", c_int16), ("oVft", c_int16), ("cScodes", c_int16), ("elemdescFunc", ELEMDESC),
                ("wFuncFlags", WORD)]


class TYPEATTR(Structure):
    _fields_ = [("guid", GUID), ("lcid", LCID), ("dwReserved", DWORD), ("memidConstructor", c_int32),
                ("memidDestructor", c_int32), ("lpstrSchema", c_void_p), ("cbSizeInstance", ULONG),
                ("typekind", c_int32), ("cFuncs", WORD), ("cVars", WORD), ("cImplTypes", WORD),
                ("cbSizeVft", WORD), ("cbAlignment", WORD), ("wTypeFlags", WORD), ("wMajorVerNum", WORD),
                ("wMinorVerNum", WORD), ("tdescAlias", TYPEDESC), ("idldescType", _ElemExtra)]


class POINT(Structure):
    _fields_ = [("x", c_int32), ("y", c_int32)]


class MSG(Structure):
    """A queued message; every field is 32-bit on every build."""

    _fields_ = [("hwnd", c_uint32), ("message", c_uint32), ("wParam", c_uint32), ("lParam", c_int32),
                ("time", c_uint32), ("pt", POINT)]


# ---- Finding and loading the libraries -----------------------------------------

_LIB_NAMES = ("quibcore", "quiboleaut", "quibobjects")


def _candidate_dirs() -> Tuple[Optional[Path], ...]:
    named = os.environ.get("QUIB_LIBRARY_DIR")
    if named:
        return (Path(named),)
    # A source checkout: the default build next to this package's folder.
    here = Path(__file__).resolve().parent.parent.parent
    return (None, here / "build" / "default" / "standins")


class Libraries:
    """The stand-in libraries of the platform, loaded once per process."""

    def __init__(self) -> None:
        errors = []
        for folder in _candidate_dirs():
            try:
                loaded = {name: self._open(folder, name) for name in _LIB_NAMES}
            except OSError as error:
                errors.append(str(error))
                continue
            self.folder = folder
            self.core = loaded["quibcore"]
            self.oleaut = loaded["quiboleaut"]
            self.objects = loaded["quibobjects"]
            self._declare()
            return
        raise OSError("cannot load the platform libraries (libquibcore.so, libquiboleaut.so, libquibobjects.so); "
                      "set QUIB_LIBRARY_DIR to the folder that holds them: " + "; ".join(errors))

    @staticmethod
    def _open(folder: Optional[Path], name: str) -> ctypes.CDLL:
        error: Optional[OSError] = None
        for file in (f"lib{name}.so.1", f"lib{name}.so"):  # the runtime name first, as an installed tree has it
            try:
                return ctypes.CDLL(str(folder / file) if folder else file)
            except OSError as e:
                error = error or e
        assert error is not None
        raise error

    def _declare(self) -> None:
        def fn(lib: ctypes.CDLL, name: str, restype, *argtypes):
            f = getattr(lib, name)
            f.restype = restype
            f.argtypes = argtypes
            return f

        o, c, b = self.oleaut, self.core, self.objects
        self.SysAllocStringLen = fn(o, "SysAllocStringLen", c_void_p, ctypes.c_char_p, UINT)
        self.SysFreeString = fn(o, "SysFreeString", None, c_void_p)
        self.SysStringLen = fn(o, "SysStringLen", UINT, c_void_p)
        self.VariantInit = fn(o, "VariantInit", None, POINTER(VARIANT))
        self.VariantClear = fn(o, "VariantClear", HRESULT, POINTER(VARIANT))
        self.CLSIDFromProgID = fn(b, "CLSIDFromProgID", HRESULT, ctypes.c_char_p, POINTER(GUID))
        self.CoCreateInstance = fn(b, "CoCreateInstance", HRESULT, POINTER(GUID), c_void_p, DWORD, POINTER(GUID),
                                   POINTER(c_void_p))
        self.CoFreeUnusedLibraries = fn(b, "CoFreeUnusedLibraries", None)
        self.LoadLibraryW = fn(c, "LoadLibraryW", c_void_p, ctypes.c_char_p)
        self.FreeLibrary = fn(c, "FreeLibrary", c_int32, c_void_p)
        self.GetProcAddressW = fn(c, "GetProcAddressW", c_void_p, c_void_p, ctypes.c_char_p)
        self.GetLastError = fn(c, "GetLastError", DWORD)
        self.CreateWindowWithProc = fn(c, "CreateWindowWithProc", c_uint32, c_void_p, DWORD, c_int32, c_int32,
                                       c_int32, c_int32, c_uint32, UINT)
        self.DestroyWindow = fn(c, "DestroyWindow", c_int32, c_uint32)
        self.IsWindow = fn(c, "IsWindow", c_int32, c_uint32)
        self.PeekMessageW = fn(c, "PeekMessageW", c_int32, POINTER(MSG), c_uint32, UINT, UINT, UINT)
        self.TranslateMessage = fn(c, "TranslateMessage", c_int32, POINTER(MSG))
        self.DispatchMessageW = fn(c, "DispatchMessageW", c_int32, POINTER(MSG))
        self.MsgWaitForMultipleObjects = fn(c, "MsgWaitForMultipleObjects", DWORD, DWORD, c_void_p, c_int32,
                                            DWORD, DWORD)
        self.PostMessageW = fn(c, "PostMessageW", c_int32, c_uint32, UINT, c_uint32, c_int32)
        self.PostQuitMessage = fn(c, "PostQuitMessage", None, c_int32)
        self.GetCurrentThreadId = fn(c, "GetCurrentThreadId", DWORD)


_libs: Optional[Libraries] = None


def libs() -> Libraries:
    """The loaded platform libraries (loaded on first use)."""
    global _libs
    if _libs is None:
        _libs = Libraries()
    return _libs


# ---- Strings ---------------------------------------------------------------------

def wide(text: str) -> bytes:
    """A NUL-terminated UTF-16 string, for LPCWSTR arguments."""
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def alloc_bstr(text: str) -> int:
    data = text.encode("utf-16-le", "surrogatepass")
    bstr = libs().SysAllocStringLen(data, len(data) // 2)
    if not bstr and data:
        raise MemoryError("SysAllocStringLen failed")
    return bstr or 0


def read_bstr(bstr: Optional[int]) -> str:
    if not bstr:
        return ""
    n = libs().SysStringLen(bstr)
    return ctypes.string_at(bstr, n * 2).decode("utf-16-le", "surrogatepass")


def take_bstr(bstr: Optional[int]) -> str:
    """Reads and frees a BSTR the caller owns."""
    text = read_bstr(bstr)
    if bstr:
        libs().SysFreeString(bstr)
    return text


# ---- Interface tables ------------------------------------------------------------

_prototypes: Dict[tuple, type] = {}


def prototype(restype, *argtypes) -> type:
    """The function type of an interface operation: the instance comes first."""
    key = (restype,) + argtypes
    proto = _prototypes.get(key)
    if proto is None:
        proto = _prototypes[key] = CFUNCTYPE(restype, c_void_p, *argtypes)
    return proto


def method(instance: int, slot: int, restype, *argtypes) -> Callable:
    """The operation in `slot` of the interface at `instance`, callable with the instance first."""
    table = ctypes.cast(instance, POINTER(POINTER(c_void_p)))[0]
    return prototype(restype, *argtypes)(table[slot])


def add_ref(instance: int) -> int:
    return method(instance, 1, ULONG)(instance)


def release(instance: int) -> int:
    return method(instance, 2, ULONG)(instance)


def query_interface(instance: int, iid: GUID) -> Tuple[int, int]:
    """(HRESULT, pointer) of QueryInterface."""
    out = c_void_p()
    hr = method(instance, 0, HRESULT, POINTER(GUID), POINTER(c_void_p))(instance, byref(iid), byref(out))
    return hr, out.value or 0


POINTER_SIZE = ctypes.sizeof(c_void_p)
IS_64BIT = sys.maxsize > 2**32
