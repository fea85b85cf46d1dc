"""register()/unregister() give the results of `quibhost register`, case by case."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import BUILD, HOST, PROGID, ROOT, SERVER

from quibauto import AutomationError, Dispatch
from quibauto.registration import LibraryLoadError, MissingEntryPointError, RegistrationError, register

PYTHON_SIDE = """
import sys
from quibauto.registration import RegistrationError, register, unregister
try:
    hr = (unregister if sys.argv[1] == "-u" else register)(sys.argv[2])
    print(f"0 0x{hr & 0xFFFFFFFF:08X}")
except RegistrationError as error:
    print(f"{error.exit_code} 0x{error.hresult & 0xFFFFFFFF:08X} {type(error).__name__}: {error}")
"""


def run_both(mode, library, registry):
    env = dict(os.environ, QUIB_REGISTRY=registry, PYTHONPATH=str(ROOT / "python"))
    host = subprocess.run([str(HOST), "register"] + ([mode] if mode else []) + [str(library)], env=env,
                          capture_output=True, text=True, timeout=60)
    ours = subprocess.run([sys.executable, "-c", PYTHON_SIDE, mode or "-r", str(library)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert ours.returncode == 0, ours.stderr
    return host, ours.stdout.split(maxsplit=2)


@pytest.mark.parametrize("mode, library, registry, exit_code, error", [
    (None, SERVER, "scratch", 0, None),
    ("-u", SERVER, "scratch", 0, None),
    (None, "/no/such/library.so", "scratch", 3, "LibraryLoadError"),
    (None, BUILD / "standins" / "libquibcore.so", "scratch", 4, "MissingEntryPointError"),
    ("-u", BUILD / "standins" / "libquibcore.so", "scratch", 4, "MissingEntryPointError"),
    (None, SERVER, "/proc/registry.db", 1, "RegistrationError"),
])
def test_results_match_quibhost_register(tmp_path, mode, library, registry, exit_code, error):
    registry = str(tmp_path / "registry.db") if registry == "scratch" else registry
    host, (code, hresult, *rest) = run_both(mode, library, registry)
    assert host.returncode == exit_code, host.stderr
    assert int(code) == exit_code
    if exit_code in (0, 1):
        assert hresult in host.stdout + host.stderr  # the same HRESULT, in hex
    if error:
        assert rest[0].startswith(error + ":")


def test_register_then_create_in_this_process(server):
    assert register(SERVER) == 0  # again: registration is repeatable
    with Dispatch(PROGID) as recorder:
        assert recorder.Active == 0


@pytest.mark.parametrize("path, kind, words", [
    ("/no/such/library.so", LibraryLoadError, "cannot load /no/such/library.so"),
    (BUILD / "standins" / "libquibcore.so", MissingEntryPointError, "has no entry point DllRegisterServer"),
])
def test_errors_say_what_failed(path, kind, words):
    with pytest.raises(kind, match=re.escape(words)) as caught:
        register(path)
    assert isinstance(caught.value, RegistrationError) and isinstance(caught.value, AutomationError)
