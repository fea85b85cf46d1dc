"""Status codes by name, and the package's exceptions."""

from __future__ import annotations

from typing import Optional

# Unsigned value -> (name, words), as quibhost reports them.
_CODES = {
    0x00000000: ("S_OK", "success"),
    0x00000001: ("S_FALSE", "success, nothing done"),
    0x80004001: ("E_NOTIMPL", "not implemented"),
    0x80004002: ("E_NOINTERFACE", "interface not supported"),
    0x80004003: ("E_POINTER", "missing pointer"),
    0x80004005: ("E_FAIL", "unspecified failure"),
    0x8000FFFF: ("E_UNEXPECTED", "unexpected failure"),
    0x8007000E: ("E_OUTOFMEMORY", "out of memory"),
    0x80070057: ("E_INVALIDARG", "invalid argument"),
    0x80020001: ("DISP_E_UNKNOWNINTERFACE", "unknown interface"),
    0x80020003: ("DISP_E_MEMBERNOTFOUND", "member not found"),
    0x80020004: ("DISP_E_PARAMNOTFOUND", "parameter not found"),
    0x80020005: ("DISP_E_TYPEMISMATCH", "argument type mismatch"),
    0x80020006: ("DISP_E_UNKNOWNNAME", "unknown name"),
    0x80020007: ("DISP_E_NONAMEDARGS", "named arguments not supported"),
    0x80020008: ("DISP_E_BADVARTYPE", "bad variant type"),
    0x80020009: ("DISP_E_EXCEPTION", "exception raised by the call"),
    0x8002000A: ("DISP_E_OVERFLOW", "argument out of range"),
    0x8002000B: ("DISP_E_BADINDEX", "bad index"),
    0x8002000E: ("DISP_E_BADPARAMCOUNT", "wrong number of arguments"),
    0x8002000F: ("DISP_E_PARAMNOTOPTIONAL", "argument missing"),
    0x8002802B: ("TYPE_E_ELEMENTNOTFOUND", "element not found in the type library"),
    0x8002801D: ("TYPE_E_LIBNOTREGISTERED", "type library not registered"),
    0x80029C4A: ("TYPE_E_CANTLOADLIBRARY", "type library cannot be loaded"),
    0x80028029: ("TYPE_E_INVALIDSTATE", "type library in an invalid state"),
    0x80040110: ("CLASS_E_NOAGGREGATION", "class cannot be aggregated"),
    0x80040111: ("CLASS_E_CLASSNOTAVAILABLE", "class not available from this library"),
    0x80040154: ("REGDB_E_CLASSNOTREG", "class not registered"),
    0x80040150: ("REGDB_E_READREGDB", "registry cannot be read"),
    0x80040152: ("REGDB_E_KEYMISSING", "registry key missing"),
    0x800401F3: ("CO_E_CLASSSTRING", "invalid class string or program identifier"),
    0x800401F8: ("CO_E_DLLNOTFOUND", "server library not found"),
    0x800401F9: ("CO_E_ERRORINDLL", "server library lacks an entry point"),
    0x80040200: ("CONNECT_E_NOCONNECTION", "no such connection"),
    0x80040201: ("CONNECT_E_ADVISELIMIT", "no more connections possible"),
    0x80040202: ("CONNECT_E_CANNOTCONNECT", "sink does not implement the event interface"),
    0x80070002: ("HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "file or key not found"),
    0x80070005: ("E_ACCESSDENIED", "access denied"),
    0x8007007E: ("HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)", "module not found"),
    0x8007007F: ("HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)", "routine not found"),
    0x80070714: ("HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND)", "resource data not found"),
    0x80070715: ("HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)", "resource type not found"),
    0x80070716: ("HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)", "resource not found"),
}


def unsigned(hr: int) -> int:
    return hr & 0xFFFFFFFF


def signed(hr: int) -> int:
    hr &= 0xFFFFFFFF
    return hr - 0x100000000 if hr & 0x80000000 else hr


def hresult_name(hr: int) -> str:
    """The symbolic name of a status code ("" when the package does not know it)."""
    entry = _CODES.get(unsigned(hr))
    return entry[0] if entry else ""


def describe_hresult(hr: int) -> str:
    """A status code in hex, by name and in words, as ``quibhost`` prints it."""
    u = unsigned(hr)
    text = f"0x{u:08X}"
    entry = _CODES.get(u)
    if entry:
        return f"{text} {entry[0]} ({entry[1]})"
    if u & 0xFFFF0000 == 0x80070000:
        return f"{text} (platform error {u & 0xFFFF})"
    return f"{text} ({'failure' if u & 0x80000000 else 'success'})"


class AutomationError(Exception):
    """A failed call into an automation object or the platform.

    Attributes:
        hresult: the failing status code (signed 32-bit, as the platform returns it).
        hresult_name: its symbolic name, e.g. ``"DISP_E_TYPEMISMATCH"`` ("" when unknown).
        description: the description the object gave (``EXCEPINFO``), else the code in words.
        scode: for ``DISP_E_EXCEPTION``, the status code the member itself returned.
        argument: the 0-based position (in the caller's order) of the argument that
            the runtime reported as bad, or ``None``.
        member: the member or operation that failed.
    """

    def __init__(self, hresult: int, member: str = "", description: str = "", *, scode: int = 0,
                 argument: Optional[int] = None, source: str = "") -> None:
        self.hresult = signed(hresult)
        self.hresult_name = hresult_name(hresult)
        self.scode = signed(scode)
        self.argument = argument
        self.member = member
        self.source = source
        if not description:
            code = self.scode if self.scode and self.hresult == signed(0x80020009) else self.hresult
            entry = _CODES.get(unsigned(code))
            description = entry[1] if entry else describe_hresult(code)
        self.description = description
        super().__init__(self._message())

    def _message(self) -> str:
        where = f"{self.member}: " if self.member else ""
        text = f"{where}{describe_hresult(self.hresult)}"
        if self.scode and self.scode != self.hresult:
            text += f"; the member returned {describe_hresult(self.scode)}"
        if self.description and self.description not in text:
            text += f": {self.description}"
        if self.argument is not None:
            text += f" (argument {self.argument})"
        return text


class UnknownNameError(AutomationError, AttributeError):
    """The object has no member of that name (``GetIDsOfNames`` failed)."""


class ObjectReleasedError(ValueError):
    """The proxy was released; its object can no longer be used."""
