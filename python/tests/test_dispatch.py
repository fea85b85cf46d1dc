"""Creation by program identifier, members as attributes, type information, values, errors, lifetime."""

import gc
import inspect
import pydoc

import pytest
from conftest import CLSID, PROGID, SERVER

import quibauto
from quibauto import AutomationError, Dispatch, GUID, ObjectReleasedError, UnknownNameError, events
from quibauto.registration import can_unload_now

RECORDER_MEMBERS = ["Active", "Discard", "Hide", "Init", "Play", "PlayFile", "Record", "Save", "Show", "Stop", "hwnd"]


@pytest.mark.parametrize("name", [PROGID, CLSID, CLSID.lower(), GUID.parse(CLSID)])
def test_dispatch_creates_by_progid_or_clsid(server, name):
    with Dispatch(name) as recorder:
        assert recorder.Active == 0
        assert recorder.hwnd == 0
        assert type(recorder).__name__ == "IquibVoiceRec"


def test_members_from_type_information(server):
    with Dispatch(PROGID) as recorder:
        listed = dir(recorder)
        assert set(RECORDER_MEMBERS) <= set(listed)
        assert str(inspect.signature(recorder.Init)) == "(filename, hwnd, style, /)"
        assert str(inspect.signature(recorder.Play)) == "()"
        text = pydoc.render_doc(recorder, renderer=pydoc.plaintext)
        for line in ("IquibVoiceRec Interface", "method Init", "method PlayFile", "property Active",
                     "property HWnd"):
            assert line in text
        # A spelling the type information does not use is resolved by GetIDsOfNames.
        assert recorder.HWnd == recorder.hwnd == recorder.HWND == 0


def test_methods_return_nothing_when_no_control(server):
    with Dispatch(PROGID) as recorder:
        assert recorder.Play() is None
        assert recorder.Record("unused.wav") is None
        assert recorder.Active == 0


class Echo:
    """A Python object served as IDispatch: every value goes through VARIANTs both ways."""

    Value = 5

    def Echo(self, *args):
        return args[0] if len(args) == 1 else len(args)

    def Fail(self):
        raise RuntimeError("no luck")


ECHO_MEMBERS = {1: "Echo", 2: "Value", 3: "Fail", 4: "Missing"}


@pytest.fixture
def echo():
    proxy = events.dispatch_of(Echo(), ECHO_MEMBERS)
    yield proxy
    proxy.release()


@pytest.mark.parametrize("value, expected, kind", [
    (0, 0, int), (-(2**31), -(2**31), int), (2**31 - 1, 2**31 - 1, int),
    (2**31, 2.0**31, float), (-(2**31) - 1, -(2.0**31) - 1, float), (2**53, 2.0**53, float),
    (2.5, 2.5, float), (-0.0, -0.0, float), (float("inf"), float("inf"), float),
    ("", "", str), ("note ü \U0001F600", "note ü \U0001F600", str), ("a\0b", "a\0b", str),
    (True, True, bool), (False, False, bool), (None, None, type(None)),
])
def test_values_round_trip(echo, value, expected, kind):
    result = echo.Echo(value)
    assert type(result) is kind
    assert result == expected


def test_value_too_large_for_a_double(echo):
    with pytest.raises(OverflowError, match="argument 0"):
        echo.Echo(2**1100)


def test_objects_round_trip_with_their_references(echo):
    again = echo.Echo(echo)
    assert isinstance(again, quibauto.DispatchObject)
    assert again.Echo(7) == 7
    assert again is not echo
    again.release()
    assert echo.Echo(1) == 1  # the first proxy's reference is intact


def test_properties_get_and_put(echo):
    assert echo.Value == 5
    echo.Value = "five"
    assert echo.Value == "five"


def test_names_are_resolved_once(echo):
    sink = events._live[echo._ptr]
    for _ in range(3):
        echo.Echo(1)
        echo.Value
    assert sorted(echo._ids) == ["Echo", "Value"]
    assert sink.lookups == 2


def test_ints_beyond_32_bits_travel_as_doubles(server):
    with Dispatch(PROGID) as recorder:
        with pytest.raises(AutomationError) as caught:
            recorder.Init("note.wav", 2**40, 0)
    assert caught.value.hresult_name == "DISP_E_OVERFLOW"
    assert caught.value.argument == 1


@pytest.mark.parametrize("call, name, argument, words", [
    (lambda r: r.Init(), "DISP_E_BADPARAMCOUNT", None, "wrong number of arguments"),
    (lambda r: r.Play(1), "DISP_E_BADPARAMCOUNT", None, "wrong number of arguments"),
    (lambda r: r.Init("note.wav", "not a number", 0), "DISP_E_TYPEMISMATCH", 1, "argument type mismatch"),
    (lambda r: r.Init("note.wav", 0, "x"), "DISP_E_TYPEMISMATCH", 2, "argument type mismatch"),
    (lambda r: setattr(r, "Active", 1), "DISP_E_MEMBERNOTFOUND", None, "member not found"),
])
def test_failing_calls_raise_with_code_name_and_argument(server, call, name, argument, words):
    with Dispatch(PROGID) as recorder:
        with pytest.raises(AutomationError) as caught:
            call(recorder)
        assert recorder.Active == 0  # the object is still usable
    error = caught.value
    assert error.hresult_name == name
    assert error.argument == argument
    assert error.description == words
    assert name in str(error)


def test_missing_member_is_an_attribute_error(server):
    with Dispatch(PROGID) as recorder:
        assert not hasattr(recorder, "Rewind")
        with pytest.raises(UnknownNameError) as caught:
            recorder.Rewind()
    assert isinstance(caught.value, AttributeError)
    assert caught.value.hresult_name == "DISP_E_UNKNOWNNAME"
    assert "Rewind" in str(caught.value)


def test_unsupported_argument_type(server):
    with Dispatch(PROGID) as recorder:
        with pytest.raises(TypeError, match=r"Record: argument 0: cannot pass a list"):
            recorder.Record(["note.wav"])


def test_exception_from_the_object_carries_its_description(echo, monkeypatch):
    monkeypatch.setattr(events, "error_hook", lambda *a: None)
    with pytest.raises(AutomationError) as caught:
        echo.Fail()
    error = caught.value
    assert error.hresult_name == "DISP_E_EXCEPTION"
    assert error.scode == -0x7FFFBFFB  # E_FAIL
    assert error.description == "RuntimeError: no luck"
    assert error.source == "Echo.Fail"


@pytest.mark.parametrize("name, code", [
    ("No.Such.Class", "CO_E_CLASSSTRING"),
    ("{00000000-0000-0000-0000-00000000ABCD}", "REGDB_E_CLASSNOTREG"),
    ("{not a guid}", "CO_E_CLASSSTRING"),
    ("", "CO_E_CLASSSTRING"),
])
def test_unregistered_names_raise(server, name, code):
    with pytest.raises(AutomationError) as caught:
        Dispatch(name)
    assert caught.value.hresult_name == code
    assert repr(name) in str(caught.value)


def test_dispatch_wants_a_name():
    with pytest.raises(TypeError):
        Dispatch(42)


def test_release_is_deterministic_and_idempotent(server):
    recorder = Dispatch(PROGID)
    assert can_unload_now(SERVER) == 1  # S_FALSE: an object is alive
    recorder.release()
    assert recorder.released
    assert can_unload_now(SERVER) == 0
    recorder.release()
    with pytest.raises(ObjectReleasedError):
        recorder.Active
    with pytest.raises(ObjectReleasedError):
        recorder.Play()
    with pytest.raises(ObjectReleasedError):
        recorder.Rewind


def test_garbage_collection_releases(server):
    recorder = Dispatch(PROGID)
    assert recorder.Active == 0
    assert can_unload_now(SERVER) == 1
    del recorder
    gc.collect()
    assert can_unload_now(SERVER) == 0
