"""pump_messages: the platform's message queue delivers the control's notifications as events."""

import threading

import pytest
from test_events import VRN_RECORD_START, VRN_RECORD_STOP, WM_NOTIFY, Recorded, notification_code

from quibauto import _native, events

VRM_STOP = 6402
WM_COMMAND, VRC_RECORD = 0x0111, 202


def post(window, message, wparam=0):
    assert _native.libs().PostMessageW(window, message, wparam, 0)


def test_posted_messages_reach_the_handler_only_while_pumping(recorder_in):
    handler = events.WithEvents(recorder_in, Recorded)
    recorder_in.Record("")
    post(recorder_in.hwnd, VRM_STOP)
    assert handler.seen == [(WM_NOTIFY, VRN_RECORD_START)]
    assert events.pump_messages(0) == 1
    assert handler.seen == [(WM_NOTIFY, VRN_RECORD_START), (WM_NOTIFY, VRN_RECORD_STOP)]
    assert events.pump_messages(0) == 0


def test_a_post_from_another_thread_wakes_the_pump(recorder_in):
    handler = events.WithEvents(recorder_in, Recorded)
    recorder_in.Record("")
    control = recorder_in.hwnd
    poster = threading.Timer(0.05, post, (control, VRM_STOP))
    poster.start()
    try:
        events.pump_messages(30, until=lambda: len(handler.seen) == 2)
    finally:
        poster.join()
    assert handler.seen[-1] == (WM_NOTIFY, VRN_RECORD_STOP)


def test_the_pump_goes_on_after_a_handler_raises(recorder_in, monkeypatch):
    reported = []
    monkeypatch.setattr(events, "error_hook", lambda sink, name, error: reported.append(str(error)))

    class RaisesOnStop(Recorded):
        def OnMessage(self, message, wparam, lparam):
            super().OnMessage(message, wparam, lparam)
            if notification_code(lparam) == VRN_RECORD_STOP:
                raise RuntimeError("stop seen")

    handler = events.WithEvents(recorder_in, RaisesOnStop)
    recorder_in.Record("")
    post(recorder_in.hwnd, VRM_STOP)
    post(recorder_in.hwnd, WM_COMMAND, VRC_RECORD)  # the record button
    assert events.pump_messages(0) == 2
    assert reported == ["stop seen"]
    assert [code for _, code in handler.seen] == [VRN_RECORD_START, VRN_RECORD_STOP, VRN_RECORD_START]


def test_keyboard_interrupt_in_a_handler_is_raised_by_the_pump(recorder_in):
    class Interrupts:
        def OnMessage(self, *args):
            raise KeyboardInterrupt

    events.connect(recorder_in, Interrupts())
    recorder_in.Record("")  # outside the pump: kept for the next pump
    with pytest.raises(KeyboardInterrupt):
        post(recorder_in.hwnd, VRM_STOP)
        events.pump_messages(0)


def test_quit_ends_the_pump(server):
    _native.libs().PostQuitMessage(3)
    assert events.pump_messages(None) == 0  # returns although there is no time limit


@pytest.mark.parametrize("timeout", [0, 0.05])
def test_the_pump_returns_when_the_time_is_up(server, timeout):
    assert events.pump_messages(timeout) == 0


def test_a_negative_timeout_is_refused():
    with pytest.raises(ValueError):
        events.pump_messages(-1)
