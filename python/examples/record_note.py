#!/usr/bin/env python3
"""Records a voice note with quibVoiceRec from Python, printing every event.

    python/examples/record_note.py [--output WAV] [--seconds N] [--play] [--library PATH]

Registers the library (in a registry file of its own unless QUIB_REGISTRY is
set), creates the recorder by program identifier, connects a handler to its
events, records for N seconds while pumping messages, plays it back with
--play, saves the note and unregisters. With a display (DISPLAY) the control
is shown while it records and plays, and its buttons work while messages are
pumped. Exit codes: 0 the note was written, 1 a call failed, 2 usage.
"""

import argparse
import ctypes
import os
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))  # unless installed, the package beside this folder

NOTIFICATIONS = {-867: "error", -866: "closed, discarded", -865: "closed, saved", -864: "record start",
                 -863: "record stop", -862: "play start", -861: "play stop"}


class NoteEvents:
    """Receives the recorder's OnMessage events."""

    def __init__(self) -> None:
        self.codes = []

    def OnMessage(self, message: int, wParam: int, lParam: int) -> None:
        # lParam points to the notification record (window, id, code) during the event.
        code = ctypes.c_int32.from_address(lParam + 8).value
        self.codes.append(code)
        print(f"  event OnMessage({message}, {wParam}, 0x{lParam:08X}): {NOTIFICATIONS.get(code, code)}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", default="note.wav", help="where the note goes (default note.wav)")
    parser.add_argument("--seconds", type=float, default=1.0, help="how long to record (default 1)")
    parser.add_argument("--play", action="store_true", help="play the note back before saving it")
    parser.add_argument("--library", default=str(ROOT / "build" / "default" / "libquibvoicerec.so"),
                        help="the server library (default: the default build's)")
    args = parser.parse_args()
    if not 0 <= args.seconds <= 600:
        parser.error("--seconds takes a number from 0 to 600")
    scratch = None
    if not os.environ.get("QUIB_REGISTRY"):
        scratch = tempfile.TemporaryDirectory(prefix="record-note-")
        os.environ["QUIB_REGISTRY"] = str(Path(scratch.name) / "registry.db")

    import quibauto
    from quibauto import events
    from quibauto.registration import RegistrationError, register, unregister
    from quibauto.windows import Window

    output = str(Path(args.output).resolve())
    try:
        register(args.library)
    except RegistrationError as error:
        print(f"record_note: {error}", file=sys.stderr)
        return 1
    try:
        with Window() as parent, quibauto.Dispatch("QuibVoiceRec.quibVoiceRec") as recorder:
            handler = events.WithEvents(recorder, NoteEvents)
            print(f"Init({output!r}, 0x{int(parent):08X}, 0)")
            recorder.Init(output, parent, 0)
            recorder.Show()
            print(f"Record, then pump messages for {args.seconds} s")
            recorder.Record(output)
            events.pump_messages(args.seconds)
            print(f"Active = {recorder.Active}")
            recorder.Stop()
            if args.play:
                print(f"Play, then pump messages for {args.seconds} s")
                recorder.Play()
                events.pump_messages(args.seconds + 0.3)
            recorder.Save()
            events.pump_messages(0)
        print(f"{len(handler.codes)} event(s); the note is in {output}")
        return 0 if os.path.exists(output) else 1
    except quibauto.AutomationError as error:
        print(f"record_note: {error}", file=sys.stderr)
        return 1
    finally:
        unregister(args.library)
        if scratch:
            scratch.cleanup()


if __name__ == "__main__":
    sys.exit(main())
