"""The README's Python example runs as shown."""

import os
import re
import subprocess
import sys

from conftest import ROOT, SERVER


def test_readme_example_runs(tmp_path):
    readme = (ROOT / "README.md").read_text()
    code = re.search(r"## Python\n.*?```python\n(.*?)```", readme, re.S).group(1)
    code = code.replace('"build/default/libquibvoicerec.so"', repr(str(SERVER)))
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert [line.split()[:2] for line in lines] == [["OnMessage", "78"], ["1"], ["OnMessage", "78"],
                                                   ["OnMessage", "78"]]  # record start, Active, stop, saved
    assert (tmp_path / "note.wav").exists()
