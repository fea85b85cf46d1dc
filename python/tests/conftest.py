"""Fixtures: the package from this source tree (unless QUIB_PYTHON_PACKAGE_FROM_PATH is set),
the built server registered in a registry private to the test process, and a check after
every test that no object, lock or sink of the server is left."""

import gc
import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUIB_BUILD_DIR", ROOT / "build" / "default"))
os.environ.setdefault("QUIB_REGISTRY", ":memory:")
os.environ.setdefault("QUIB_LIBRARY_DIR", str(BUILD / "standins"))
if not os.environ.get("QUIB_PYTHON_PACKAGE_FROM_PATH"):
    sys.path.insert(0, str(ROOT / "python"))

from quibauto import events  # noqa: E402
from quibauto.registration import can_unload_now, register, unregister  # noqa: E402

SERVER = Path(os.environ.get("QUIB_SERVER_LIBRARY", BUILD / "libquibvoicerec.so"))
HOST = Path(os.environ.get("QUIB_HOST", BUILD / "host" / "quibhost"))
PROGID = "QuibVoiceRec.quibVoiceRec"
CLSID = "{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}"


@pytest.fixture(scope="session")
def server():
    """The built library, registered for the whole session."""
    assert register(SERVER) == 0
    yield SERVER
    unregister(SERVER)


@pytest.fixture(autouse=True)
def nothing_left(request):
    """After each test: the server can unload and no sink is referenced."""
    yield
    gc.collect()
    assert events.live_sinks() == 0, "a sink is still referenced"
    if "server" in request.fixturenames:
        assert can_unload_now(SERVER) == 0, "DllCanUnloadNow is not S_OK: an object or lock is left"


@pytest.fixture
def recorder_in(server, tmp_path):
    """A recorder with a control, inside a window of this thread."""
    from quibauto import Dispatch
    from quibauto.windows import Window

    with Window() as parent, Dispatch(PROGID) as recorder:
        recorder.Init(str(tmp_path / "note.wav"), parent, 0)
        yield recorder
