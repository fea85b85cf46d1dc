"""The package installs without an index and works from where it was installed."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import ROOT, SERVER

USE = """
import quibauto, sys
from quibauto.registration import register
register(sys.argv[1])
with quibauto.Dispatch("QuibVoiceRec.quibVoiceRec") as recorder:
    print(quibauto.__file__, recorder.Active)
"""


@pytest.mark.skipif(subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode,
                    reason="pip is not installed")
def test_pip_installs_without_an_index(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "tests", "build",
                                                                          "*.egg-info"))
    target = tmp_path / "site"
    installed = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
                                "--no-deps", "--disable-pip-version-check", "--target", str(target), str(source)],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    metadata = next(target.glob("quibauto-*.dist-info")) / "METADATA"
    assert "Requires-Python: <4,>=3.9" in metadata.read_text()
    assert (target / "quibauto" / "py.typed").exists()
    env = dict(os.environ, PYTHONPATH=str(target), QUIB_REGISTRY=":memory:")
    used = subprocess.run([sys.executable, "-c", USE, str(SERVER)], env=env, capture_output=True, text=True,
                          timeout=60, cwd=tmp_path)
    assert used.returncode == 0, used.stderr
    where, active = used.stdout.split()
    assert Path(where).is_relative_to(target) and active == "0"
