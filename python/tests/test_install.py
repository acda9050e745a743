"""The documented installation: cmake --install BUILD --component python --prefix VENV into a
fresh virtual environment gives a module that registers the modules installed beside it and
creates objects, with nothing from the build tree on its path."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD_DIR


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not on PATH")
def test_installed_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                    str(venv)], check=True)
    subprocess.run(["cmake", "--install", BUILD_DIR, "--component", "python", "--prefix",
                    str(venv)], check=True, stdout=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["ZORVAN_REGISTRY"] = str(tmp_path / "registry.reg")
    script = (
        "import zorvan\n"
        "zorvan.register()\n"
        "t = zorvan.create('Zorvansdk_media.TitleImage.1')\n"
        "t.SetMediaName('installed')\n"
        "print(zorvan.__file__)\n"
        "print(t.GetMediaName())\n")
    r = subprocess.run([str(venv / "bin" / "python3"), "-c", script], env=env, cwd=tmp_path,
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[-2].startswith(str(venv)) and lines[-1] == "installed"
    registry = (tmp_path / "registry.reg").read_text()
    assert os.path.join(str(venv), "lib") in registry and BUILD_DIR not in registry
