"""The example records a note with events, as the README shows it."""

import os
import subprocess
import sys

import pytest
from conftest import ROOT, SERVER

EXAMPLE = ROOT / "python" / "examples" / "record_note.py"


def run(*args, cwd):
    env = {k: v for k, v in os.environ.items() if k != "QUIB_REGISTRY"}  # the example's own registry
    return subprocess.run([sys.executable, str(EXAMPLE), *args], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def test_records_a_note_with_its_events(tmp_path):
    done = run("--seconds", "0.2", "--output", "note.wav", "--library", str(SERVER), cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    for line in ("record start", "record stop", "closed, saved", "3 event(s)"):
        assert line in done.stdout
    assert (tmp_path / "note.wav").read_bytes()[:4] == b"RIFF"


@pytest.mark.parametrize("args, code, text", [
    (["--help"], 0, "usage:"),
    (["--seconds", "-1"], 2, "--seconds takes a number from 0 to 600"),
    (["--library", "/no/such/library.so"], 1, "cannot load /no/such/library.so"),
])
def test_usage_and_failures(tmp_path, args, code, text):
    done = run(*args, cwd=tmp_path)
    assert done.returncode == code
    assert text in done.stdout + done.stderr
