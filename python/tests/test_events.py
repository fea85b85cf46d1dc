"""Events from the recorder's default source interface to Python handlers."""

import ctypes

import pytest
from conftest import PROGID

from quibauto import AutomationError, Dispatch, events
from quibauto.windows import Window

WM_NOTIFY = 78
VRN_RECORD_START, VRN_RECORD_STOP, VRN_OK = -864, -863, -865


def notification_code(lparam):
    """The code of the notification record lParam points to (valid during the event)."""
    return ctypes.c_int32.from_address(lparam + 8).value


class Recorded:
    def __init__(self):
        self.seen = []

    def OnMessage(self, message, wparam, lparam):
        self.seen.append((message, notification_code(lparam)))


class Prefixed:
    """Names the event with the optional "On" prefix added: OnOnMessage."""

    def __init__(self):
        self.seen = []

    def OnOnMessage(self, message, wparam, lparam):
        self.seen.append((message, notification_code(lparam)))


def record_and_save(recorder):
    recorder.Record("")
    recorder.Stop()
    recorder.Save()


@pytest.mark.parametrize("handler_class", [Recorded, Prefixed])
def test_with_events_calls_the_handler_by_event_name(recorder_in, handler_class):
    handler = events.WithEvents(recorder_in, handler_class)
    record_and_save(recorder_in)
    assert handler.seen == [(WM_NOTIFY, VRN_RECORD_START), (WM_NOTIFY, VRN_RECORD_STOP), (WM_NOTIFY, VRN_OK)]


def test_connect_returns_a_connection_that_ends(recorder_in):
    handler = Recorded()
    with events.connect(recorder_in, handler) as connection:
        assert connection.connected and connection.cookie != 0
        assert connection.source.name == "_IquibVoiceRecEvents"
        assert events.live_sinks() == 1
        recorder_in.Record("")
    assert not connection.connected
    assert events.live_sinks() == 0
    recorder_in.Stop()
    assert handler.seen == [(WM_NOTIFY, VRN_RECORD_START)]
    connection.disconnect()  # idempotent


def test_two_handlers_each_see_every_event(recorder_in):
    first, second = events.WithEvents(recorder_in, Recorded), events.WithEvents(recorder_in, Recorded)
    recorder_in.Record("")
    assert first.seen == second.seen == [(WM_NOTIFY, VRN_RECORD_START)]
    events.disconnect(recorder_in)
    recorder_in.Stop()
    assert len(first.seen) == 1


def test_a_handler_without_the_method_is_ignored(recorder_in):
    connection = events.connect(recorder_in, object())
    record_and_save(recorder_in)
    assert connection.sink.calls == 3 and connection.errors == []


def test_a_raising_handler_is_reported_and_the_rest_goes_on(recorder_in, monkeypatch):
    reported = []
    monkeypatch.setattr(events, "error_hook", lambda sink, name, error: reported.append((name, str(error))))

    class Raising:
        def OnMessage(self, message, wparam, lparam):
            raise ValueError(f"bad {notification_code(lparam)}")

    raising = events.connect(recorder_in, Raising())
    after = events.WithEvents(recorder_in, Recorded)
    record_and_save(recorder_in)
    assert reported == [("OnMessage", "bad -864"), ("OnMessage", "bad -863"), ("OnMessage", "bad -865")]
    assert [type(e) for e in raising.errors] == [ValueError] * 3
    assert len(after.seen) == 3  # the sink after it still got every event


def test_the_default_report_goes_to_stderr(recorder_in, capsys):
    class Raising:
        def OnMessage(self, *args):
            raise KeyError("nope")

    events.connect(recorder_in, Raising())
    recorder_in.Record("")
    err = capsys.readouterr().err
    assert "event handler Raising.OnMessage raised KeyError" in err
    assert "Traceback" in err


def test_release_disconnects_and_drops_the_sinks(server):
    recorder = Dispatch(PROGID)
    handler = events.WithEvents(recorder, Recorded)
    assert events.live_sinks() == 1
    recorder.release()
    assert events.live_sinks() == 0
    assert handler.seen == []


def test_connect_needs_an_event_source(echo_object):
    with pytest.raises(AutomationError, match="names no event interface"):
        events.connect(echo_object, Recorded())


@pytest.fixture
def echo_object():
    proxy = events.dispatch_of(object(), {1: "Nothing"})
    yield proxy
    proxy.release()
