"""The examples run, and what they make is what zmhost makes of the same input."""

import os
import subprocess
import sys
import wave

import numpy

from conftest import SOURCE_DIR, read_png, zmhost

EXAMPLES = os.path.join(SOURCE_DIR, "python", "examples")


def run(script, *args):
    r = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *map(str, args)],
                       capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert r.returncode == 0, r.stderr
    return r.stdout


def test_render_project_gives_the_frames_and_audio_of_zmhost_render(media, tmp_path):
    out = run("render_project.py", media / "demo.zmp", tmp_path / "py")
    assert "frames" in out
    zmhost("render", media / "demo.zmp", "-o", tmp_path / "host", "--quiet")
    zmhost("render", media / "demo.zmp", "-o", tmp_path / "host.wav", "--quiet")
    for k in (0, 25, 49, 50, 80, 100, 124):  # the segment, the still and the title
        name = f"frame_{k:06d}.png"
        assert read_png(tmp_path / "py" / name) == read_png(tmp_path / "host" / name), name
    with wave.open(str(tmp_path / "py" / "audio.wav")) as a, \
            wave.open(str(tmp_path / "host.wav")) as b:
        ours = numpy.frombuffer(a.readframes(a.getnframes()), dtype="<i2")
        theirs = numpy.frombuffer(b.readframes(b.getnframes()), dtype="<i2")
    assert len(ours) == len(theirs) and (ours == theirs).all()
    assert numpy.abs(theirs).max() > 1000


def test_list_media_lists_durations_and_writes_icons(media, tmp_path):
    out = run("list_media.py", media, tmp_path / "icons")
    lines = {line.split()[0]: line for line in out.splitlines()}
    assert "3.000 s" in lines["tone.wav"] and "4.000 s" in lines["clip.avi"]
    assert "StillImage" in lines["photo.jpg"]
    for name in ("tone.wav", "clip.avi", "photo.jpg", "tune.mp3"):
        width, height, _ = read_png(tmp_path / "icons" / (name + ".png"))
        assert width > 0 and height > 0
