"""Registering and unregistering in-process servers, as ``quibhost register`` does."""

from __future__ import annotations

import ctypes
import os
from typing import Union

from . import _native as n
from ._errors import AutomationError

_EXPORT = ctypes.CFUNCTYPE(n.HRESULT)
_ERROR_TEXT = {2: "file not found", 3: "path not found", 5: "access denied", 8: "not enough memory",
               11: "bad format", 126: "module not found", 127: "routine not found", 193: "not a valid library"}


class RegistrationError(AutomationError):
    """The registration export ran and failed (``quibhost register`` exit code 1)."""

    exit_code = 1


class LibraryLoadError(RegistrationError):
    """The library does not load (``quibhost register`` exit code 3)."""

    exit_code = 3


class MissingEntryPointError(RegistrationError):
    """The library lacks the registration export (``quibhost register`` exit code 4)."""

    exit_code = 4


def call_export(path: Union[str, os.PathLike], export: str) -> int:
    """Loads `path` through the platform loader and calls an export that takes nothing and
    returns an HRESULT. Returns that (successful) HRESULT; raises a :class:`RegistrationError`."""
    libs = n.libs()
    text = os.fspath(path)
    module = libs.LoadLibraryW(n.wide(text))
    if not module:
        code = libs.GetLastError()
        words = _ERROR_TEXT.get(code, "platform error")
        raise LibraryLoadError(0x80070000 | (code & 0xFFFF) if code else n.E_FAIL, export,
                               f"cannot load {text}: {words} ({code})")
    try:
        address = libs.GetProcAddressW(module, n.wide(export))
        if not address:
            raise MissingEntryPointError(0x8007007F, export, f"{text} has no entry point {export}")
        hr = _EXPORT(address)()
    finally:
        libs.FreeLibrary(module)
    if hr < 0:
        raise RegistrationError(hr, export, f"{export} in {text} failed")
    return hr


def register(path: Union[str, os.PathLike]) -> int:
    """Calls the library's ``DllRegisterServer``; returns its HRESULT (S_OK).

    Raises:
        LibraryLoadError, MissingEntryPointError, RegistrationError: with ``exit_code``
        3, 4 and 1, the codes ``quibhost register`` exits with.
    """
    return call_export(path, "DllRegisterServer")


def unregister(path: Union[str, os.PathLike]) -> int:
    """Calls the library's ``DllUnregisterServer``; returns its HRESULT. Raises as :func:`register`."""
    return call_export(path, "DllUnregisterServer")


def can_unload_now(path: Union[str, os.PathLike]) -> int:
    """The library's ``DllCanUnloadNow`` (S_OK 0 when no object or lock of it is alive)."""
    return call_export(path, "DllCanUnloadNow")


def free_unused_libraries() -> None:
    """Unloads the servers that report that they can be unloaded."""
    n.libs().CoFreeUnusedLibraries()
