#!/usr/bin/env python3
"""zmstudio used as a person uses it: a real window on a virtual X display of the test's own,
driven with the pointer and the keyboard through xdotool, looked at through screenshots, and
checked against what zmhost makes of the same project files.

usage: studio_ui.py BIN_DIR CASE    (CASE: storyboard, reorder, properties, delete, export, dropfiles, cancel,
                                    addmedia, preview, sound)
Exit status 77 (skipped) only when the X server program is not installed."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def find_convert():
    for name in ("convert-im6.q16", "convert-im7.q16", "magick"):
        p = shutil.which(name)
        if p:
            return [p] if not p.endswith("magick") else [p, "convert"]
    return ["/usr/bin/convert"]


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


class Session:
    """A demo project, a display and zmstudio on it."""

    def __init__(self, bin_dir):
        self.bin = bin_dir
        self.tmp = tempfile.mkdtemp(prefix="zmstudio-ui-")
        self.demo = os.path.join(self.tmp, "demo")
        self.env = dict(os.environ)
        self.env["ZORVAN_REGISTRY"] = os.path.join(self.demo, "registry.reg")
        self.run([self.zmhost, "demo", "-o", self.demo])
        self.project = os.path.join(self.demo, "demo.zmp")
        self.layout = os.path.join(self.tmp, "layout.txt")
        self.convert = find_convert()
        self.start_display()
        self.studio = None

    @property
    def zmhost(self):
        return os.path.join(self.bin, "zmhost")

    def run(self, args, **kw):
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=120, **kw)
        if r.returncode != 0:
            raise Failure("%s exited %d: %s" % (" ".join(args), r.returncode, r.stderr.strip()))
        return r.stdout

    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             "-auth", "/dev/null"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        check(number.strip(), "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.env["GDK_BACKEND"] = "x11"
        self.env["GTK_A11Y"] = "none"
        self.env["GSETTINGS_BACKEND"] = "memory"
        self.env["NO_AT_BRIDGE"] = "1"
        self.env.pop("WAYLAND_DISPLAY", None)

    def start_studio(self, items=6):
        if os.path.exists(self.layout):
            os.remove(self.layout)
        self.studio_err = open(os.path.join(self.tmp, "zmstudio.err"), "w")
        self.studio = subprocess.Popen(
            [os.path.join(self.bin, "zmstudio"), self.project, "--layout", self.layout],
            env=self.env, stdout=self.studio_err, stderr=self.studio_err)
        self.wait_layout(lambda l: l["items"] == items, "the storyboard of the project")
        self.window = self.find_window("zmstudio")
        time.sleep(0.5)

    def close(self):
        if self.studio and self.studio.poll() is None:
            self.studio.kill()
            self.studio.wait()
        self.xvfb.kill()
        self.xvfb.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- looking at the window ------------------------------------------------------------

    def read_layout(self, path=None):
        out = {"items": -1, "cells": [], "icons": {}, "widgets": {}, "controls": {}, "title": ""}
        try:
            with open(path or self.layout) as f:
                lines = f.read().splitlines()
        except OSError:
            return out
        for line in lines:
            w = line.split(" ")
            if w[0] == "items":
                out["items"] = int(w[1])
            elif w[0] in ("title", "modal"):
                out["title"] = " ".join(w[1:])
            elif w[0] == "cell":
                out["cells"].append({"rect": tuple(map(int, w[1:5])), "number": int(w[5]),
                                     "name": " ".join(w[6:])})
            elif w[0] == "icon":
                out["icons"][int(w[5])] = tuple(map(int, w[1:5]))
            elif w[0] == "widget":
                out["widgets"][w[5]] = tuple(map(int, w[1:5]))
            elif w[0] == "control":
                out["controls"][w[1]] = tuple(map(int, w[2:6]))
        return out

    def wait_layout(self, cond, what, path=None, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.studio.poll() is not None:
                raise Failure("zmstudio exited (%d) while waiting for %s" % (self.studio.returncode, what))
            l = self.read_layout(path)
            if l["items"] >= 0 or path:
                try:
                    if cond(l):
                        return l
                except (KeyError, IndexError):
                    pass
            time.sleep(0.1)
        raise Failure("timed out waiting for " + what)

    def names(self):
        return [c["name"] for c in self.read_layout()["cells"]]

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, timeout=30).stdout

    def find_window(self, name, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ids = self.xdo("search", "--onlyvisible", "--name", name).split()
            if ids:
                return ids[-1]
            time.sleep(0.1)
        raise Failure("no window named '%s' appeared" % name)

    def window_gone(self, name, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.xdo("search", "--onlyvisible", "--name", name).split():
                return True
            time.sleep(0.1)
        return False

    def origin(self, window):
        out = self.xdo("getwindowgeometry", window)
        m = re.search(r"Position: (-?\d+),(-?\d+)", out)
        check(m, "no geometry for window " + window)
        return int(m.group(1)), int(m.group(2))

    def click(self, window, x, y, button=1, repeat=1):
        ox, oy = self.origin(window)
        self.xdo("mousemove", "--sync", ox + x, oy + y)
        time.sleep(0.15)
        self.xdo("click", "--repeat", repeat, "--delay", 80, button)
        time.sleep(0.3)

    def center(self, rect):
        return rect[0] + rect[2] // 2, rect[1] + rect[3] // 2

    def keys(self, *keys):
        self.xdo("key", "--delay", 60, *keys)
        time.sleep(0.3)

    def type(self, text):
        self.xdo("type", "--delay", 40, text)
        time.sleep(0.2)

    def screenshot(self, name):
        path = os.path.join(self.tmp, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60)
        return path

    def pixels(self, png, crop=None, scale=None):
        """RGB bytes and size of a PNG (optionally a crop WxH+X+Y, then a box-filter scale)."""
        args = self.convert + [png]
        if crop:
            args += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
        if scale:
            args += ["-scale", scale]
        size = subprocess.run(args + ["-format", "%w %h", "info:"], capture_output=True,
                              text=True, check=True).stdout.split()
        raw = subprocess.run(args + ["-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        return raw, int(size[0]), int(size[1])

    def project_list(self, path=None):
        return self.run([self.zmhost, "project", "list", path or self.project]).splitlines()

    def picture_rect(self, w, h):
        """Where a w x h frame is drawn in the preview, on the screen (centred in its widget)."""
        x, y, pw, ph = self.read_layout()["widgets"]["preview"]
        ox, oy = self.origin(self.window)
        return (ox + x + (pw - w) // 2, oy + y + (ph - h) // 2, w, h)

    def answer_chooser(self, shortcut, title, name, settle=0.5):
        """Opens a file chooser with the shortcut and, once it has settled, types the name over
        the one it offers and presses Return. Returns the chooser's window."""
        self.keys(shortcut)
        chooser = self.find_window(title)
        time.sleep(settle)
        self.keys("ctrl+a")
        self.type(name)
        self.keys("Return")
        return chooser

    def wait_file(self, path, timeout, poll):
        """Waits (at most `timeout` seconds) for a file to be written; says whether it was."""
        deadline = time.time() + timeout
        while time.time() < deadline and not os.path.exists(path):
            time.sleep(poll)
        return os.path.exists(path)

    def save(self):
        before = os.path.getmtime(self.project)
        self.keys("ctrl+s")
        deadline = time.time() + 10
        while time.time() < deadline and os.path.getmtime(self.project) == before:
            time.sleep(0.1)
        check(os.path.getmtime(self.project) != before, "Ctrl+S did not save the project")

    def select(self, number):
        l = self.read_layout()
        cell = next(c for c in l["cells"] if c["number"] == number)
        x, y = self.center(cell["rect"])
        self.click(self.window, x, y)

    def open_properties(self, number):
        l = self.read_layout()
        cell = next(c for c in l["cells"] if c["number"] == number)
        x, y = self.center(cell["rect"])
        modal = self.layout + ".modal"
        if os.path.exists(modal):
            os.remove(modal)
        self.click(self.window, x, y, repeat=2)
        dialog = self.find_window("Still Image/Title Properties")
        l = self.wait_layout(lambda m: "zm-control-204" in m["controls"], "the properties dialog",
                             path=modal)
        return dialog, l

    def type_duration(self, dialog, controls, text):
        x, y = self.center(controls["zm-control-204"])
        self.click(dialog, x, y)
        self.keys("ctrl+a")
        self.type(text)


def line_of(listing, number):
    for line in listing:
        if line.split()[0] == str(number):
            return line
    raise Failure("no item %d in: %s" % (number, listing))


def same_pixels(a, b, tolerance):
    if len(a) != len(b):
        return False, -1
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0)
    return worst <= tolerance, worst


# ---- the cases ----------------------------------------------------------------------------

def case_storyboard(s):
    """Six cells in timeline order, each with its item's icon as zmhost draws it."""
    s.start_studio()
    l = s.read_layout()
    check([c["name"] for c in l["cells"]] ==
          ["clip", "photo", "Zorvan media", "tone", "tune", "Demo movie"],
          "storyboard cells: %s" % [c["name"] for c in l["cells"]])
    shot = s.screenshot("storyboard")
    ox, oy = s.origin(s.window)
    # The icon of each item with a file, against `zmhost icon` of that file; the still's
    # 320x240 picture is shown halved (each cell pixel the mean of four).
    for number, file, scale, tolerance in ((1, "clip.avi", None, 0), (2, "photo.jpg", "50%", 2),
                                           (4, "tone.wav", None, 0), (5, "tune.mp3", None, 0)):
        icon_png = os.path.join(s.tmp, "icon-%d.png" % number)
        s.run([s.zmhost, "icon", os.path.join(s.demo, file), "-o", icon_png])
        want, ww, wh = s.pixels(icon_png, scale=scale)
        x, y, w, h = l["icons"][number]
        check((w, h) == (ww, wh), "cell %d icon is %dx%d, zmhost's %dx%d" % (number, w, h, ww, wh))
        got, _, _ = s.pixels(shot, crop=(ox + x, oy + y, w, h))
        ok, worst = same_pixels(got, want, tolerance)
        check(ok, "cell %d (%s) shows other pixels than zmhost icon (largest difference %d)" %
              (number, file, worst))
    # The list view shows the same items with small icons, in the same order.
    x, y = s.center(l["widgets"]["view"])
    s.click(s.window, x, y)
    small = s.wait_layout(lambda m: m["icons"][1][2] <= 40, "the list view")
    check([c["name"] for c in small["cells"]] == [c["name"] for c in l["cells"]],
          "the list view changed the order")


def case_reorder(s):
    """Item 3 dragged before item 1; the saved project lists it first."""
    s.start_studio()
    l = s.read_layout()
    src = next(c for c in l["cells"] if c["number"] == 3)["rect"]
    dst = next(c for c in l["cells"] if c["number"] == 1)["rect"]
    ox, oy = s.origin(s.window)
    sx, sy = s.center(src)
    tx, ty = dst[0] + 12, dst[1] + dst[3] // 2  # the left half of cell 1: before it
    s.xdo("mousemove", "--sync", ox + sx, oy + sy)
    time.sleep(0.2)
    s.xdo("mousedown", 1)
    time.sleep(0.2)
    steps = 20
    for i in range(1, steps + 1):
        s.xdo("mousemove", "--sync", ox + sx + (tx - sx) * i // steps, oy + sy + (ty - sy) * i // steps)
        time.sleep(0.03)
    time.sleep(0.3)
    s.xdo("mouseup", 1)
    s.wait_layout(lambda m: m["cells"][0]["name"] == "Zorvan media", "the title in the first cell")
    check(s.names() == ["Zorvan media", "clip", "photo", "tone", "tune", "Demo movie"],
          "order after the drop: %s" % s.names())
    s.save()
    listing = s.project_list()
    check("title" in line_of(listing, 1) and "0.000-   1.500" in line_of(listing, 1),
          "zmhost lists first: " + line_of(listing, 1))
    check("video segment" in line_of(listing, 2), "zmhost lists second: " + line_of(listing, 2))


def case_properties(s):
    """The still's properties: 61 is refused with the message and the dialog stays; 3 is
    taken and saved."""
    s.start_studio()
    dialog, m = s.open_properties(2)
    s.screenshot("properties")
    # Refused: the message box, then the dialog again with the duration in focus.
    s.type_duration(dialog, m["controls"], "61")
    s.keys("Return")
    box = s.find_window("zorvansdk_media")
    s.screenshot("refused")
    s.keys("Return")
    check(s.window_gone("zorvansdk_media"), "the message box stayed")
    check(s.xdo("search", "--onlyvisible", "--name", "Still Image/Title Properties").split(),
          "the dialog closed after a refused value")
    # The focus is on the duration: typing replaces the selected text.
    s.keys("ctrl+a")
    s.type("3")
    s.keys("Return")
    check(s.window_gone("Still Image/Title Properties"), "OK with 3 did not close the dialog")
    del box
    s.wait_layout(lambda l: "photo" in s.names(), "the storyboard after the dialog")
    s.save()
    line = line_of(s.project_list(), 2)
    check("still" in line and "2.000-   5.000 s" in line, "zmhost lists the still as: " + line)


def events(s):
    with open(os.path.join(s.tmp, "zmstudio.err")) as f:
        return [x for x in f.read().splitlines() if "ObjectSetSelected" in x]


def wait_event(s, text):
    deadline = time.time() + 10
    while time.time() < deadline:
        if any(text in x for x in events(s)):
            return
        time.sleep(0.1)
    raise Failure("no event '%s' among %s" % (text, events(s)))


def case_delete(s):
    """Selecting a cell selects its item (and the one before is told it no longer is); the
    title and the WAV segment deleted leave the storyboard and the saved project."""
    s.start_studio()
    check(events(s) == [], "selection events before anyone chose: %s" % events(s))
    s.select(1)
    wait_event(s, "from item 1 (video segment 'clip'): selected=1")
    s.select(2)
    wait_event(s, "from item 1 (video segment 'clip'): selected=0")
    s.select(3)
    s.keys("Delete")
    s.wait_layout(lambda l: l["items"] == 5, "five cells")
    check("Zorvan media" not in s.names(), "the title is still shown: %s" % s.names())
    s.save()
    listing = s.project_list()
    check(len(listing) == 5 and not any(" title " in x for x in listing),
          "zmhost lists: %s" % listing)
    # A WAV segment sends no release request; deleted, it goes all the same.
    s.select(s.names().index("tone") + 1)
    s.keys("Delete")
    s.wait_layout(lambda l: l["items"] == 4, "four cells")
    check("tone" not in s.names(), "the WAV segment is still shown: %s" % s.names())
    s.save()
    listing = s.project_list()
    check(len(listing) == 4 and not any("WAV segment" in x for x in listing),
          "zmhost lists: %s" % listing)


def case_export(s):
    """Export to MP4: the duration and the frames of `zmhost render` of the same project."""
    s.start_studio()
    out = os.path.join(s.demo, "export.mp4")
    chooser = s.answer_chooser("ctrl+e", "Export", "export.mp4")
    check(s.wait_file(out, 120, 0.2), "no export.mp4 after Export")
    del chooser
    check(s.window_gone("Exporting", timeout=60), "the export window stayed")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "csv=p=0", out], capture_output=True, text=True).stdout.strip()
    check(abs(float(probe) - 5.0) < 0.1, "export lasts %s s" % probe)
    ref = os.path.join(s.tmp, "ref.mp4")
    subprocess.run([s.zmhost, "render", s.project, "-o", ref, "--quiet"], env=s.env,
                   capture_output=True, timeout=120)
    check(os.path.exists(ref), "zmhost render wrote nothing")

    def frames(path):
        r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5",
                            "-"], capture_output=True, text=True, check=True).stdout
        return [x.split(",")[-1].strip() for x in r.splitlines() if x and not x.startswith("#")]

    a, b = frames(out), frames(ref)
    check(len(a) == len(b) and len(a) >= 120, "frames: export %d, zmhost %d" % (len(a), len(b)))
    check(a == b, "the exported frames differ from zmhost render's")


def case_dropfiles(s):
    """A picture dragged in from another program lands where it is dropped, as a still."""
    s.start_studio()
    picture = os.path.join(s.tmp, "dropped.png")
    shutil.copy(os.path.join(s.demo, "poster.png"), picture)
    source = subprocess.Popen([os.path.join(s.bin, "zmtest_file_drag"), picture], env=s.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        drag = s.find_window("file-drag-source")
        time.sleep(0.5)
        l = s.read_layout()
        cell = next(c for c in l["cells"] if c["number"] == 2)["rect"]
        fx, fy = s.origin(drag)
        ox, oy = s.origin(s.window)
        sx, sy = fx + 120, fy + 45
        tx, ty = ox + cell[0] + cell[2] - 12, oy + cell[1] + cell[3] // 2  # cell 2's right half
        s.xdo("mousemove", "--sync", sx, sy)
        time.sleep(0.2)
        s.xdo("mousedown", 1)
        time.sleep(0.2)
        for i in range(1, 21):
            s.xdo("mousemove", "--sync", sx + (tx - sx) * i // 20, sy + (ty - sy) * i // 20)
            time.sleep(0.03)
        time.sleep(0.4)
        s.xdo("mouseup", 1)
        s.wait_layout(lambda m: m["items"] == 7, "a seventh cell")
    finally:
        source.kill()
        source.wait()
    check(s.names()[2] == "dropped", "cells after the drop: %s" % s.names())
    s.save()
    line = line_of(s.project_list(), 3)
    check("still" in line and "dropped.png" in line, "zmhost lists third: " + line)


def case_cancel(s):
    """An export cancelled half way writes nothing, leaves no partial file and the editor goes
    on: the next export completes."""
    clip = os.path.join(s.tmp, "long.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=25:duration=60", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", clip], check=True, timeout=120)
    s.project = os.path.join(s.tmp, "long.zmp")
    s.run([s.zmhost, "project", "create", s.project])
    s.run([s.zmhost, "project", "add", s.project, clip])
    s.start_studio(items=1)
    out = os.path.join(s.tmp, "long-export.mp4")
    s.answer_chooser("ctrl+e", "Export", "long-export.mp4")
    progress = s.find_window("Exporting")
    s.keys("Escape")
    check(s.window_gone("Exporting", timeout=30), "the export window stayed after Escape")
    log = open(os.path.join(s.tmp, "zmstudio.err")).read()
    check("export cancelled" in log, "no cancel in the log: " + log)
    leftovers = [f for f in os.listdir(s.tmp) if f.startswith("long-export")]
    check(leftovers == [], "a cancelled export left %s" % leftovers)
    del progress
    # The window answers and exports again.
    s.answer_chooser("ctrl+e", "Export", "long-export.wav")
    wav = os.path.join(s.tmp, "long-export.wav")
    check(s.wait_file(wav, 120, 0.2), "the second export wrote nothing")
    check(not os.path.exists(out), "the cancelled MP4 appeared later")


def case_addmedia(s):
    """Add Media through the open-file dialog, typed as a person types a path; Save As writes
    a new project that zmhost reads."""
    s.start_studio()
    picture = os.path.join(s.tmp, "added.png")
    shutil.copy(os.path.join(s.demo, "poster.png"), picture)
    s.select(6)
    s.keys("ctrl+i")
    s.find_window("Add Media")
    time.sleep(0.6)
    s.keys("ctrl+l")
    s.type(picture)
    time.sleep(0.3)
    s.keys("Return")
    s.wait_layout(lambda m: m["items"] == 7, "a seventh cell")
    check(s.names()[6] == "added", "cells after Add Media: %s" % s.names())
    saved = os.path.join(s.demo, "copy.zmp")
    s.answer_chooser("ctrl+shift+s", "Save Project", "copy.zmp", settle=0.6)
    check(s.wait_file(saved, 10, 0.1), "Save As wrote nothing")
    listing = s.project_list(saved)
    check(len(listing) == 7 and "added.png" in line_of(listing, 7), "zmhost lists: %s" % listing)
    check(len(s.project_list()) == 6, "Save As changed the first project")


def case_preview(s):
    """Play shows the project's frames as zmhost renders them at the preview's size: the still
    and the title on their spans of the timeline, and black past the video track's end."""
    s.start_studio()
    frames = os.path.join(s.tmp, "frames")
    os.makedirs(frames)
    want = {}
    for name, at in (("still", 3.0), ("title", 4.2), ("end", 5.0)):
        out = os.path.join(frames, name)
        s.run([s.zmhost, "render", s.project, "-o", out + "/", "--size", "640x360", "--range",
               "%g:%g" % (at, at + 0.04), "--quiet"])
        want[name] = s.pixels(os.path.join(out, sorted(os.listdir(out))[0]))[0]
    x, y, pw, ph = s.read_layout()["widgets"]["preview"]
    ox, oy = s.origin(s.window)

    check((pw, ph) == (640, 360), "the preview is %dx%d, not the frame's 640x360" % (pw, ph))

    def shown(shot, name):
        got = s.pixels(shot, crop=(ox + x, oy + y, 640, 360))[0]
        return same_pixels(got, want[name], 2)[0]

    check(not shown(s.screenshot("before"), "title"), "the title before playing")
    s.keys("ctrl+p")
    seen = []
    deadline = time.time() + 30
    while time.time() < deadline and len(seen) < 3:
        shot = s.screenshot("playing")
        for name in ("still", "title", "end"):
            if name not in seen and shown(shot, name):
                seen.append(name)
    check(seen == ["still", "title", "end"], "the preview showed %s of still, title, end" % seen)


PREVIEW_FIGURES = re.compile(r"preview: (\d+) frames in ([\d.]+) s \([\d.]+ frames/s, (\d+) late\).*"
                             r"first frame ([\d.]+) ms after start; sound (on|off), (\d+) bytes")


def bench_preview(s, env):
    """One play of the demo to its end in the preview: (frames, seconds, late, first frame ms
    after start, sound on, bytes of sound queued), and zmstudio's standard error."""
    r = subprocess.run([os.path.join(s.bin, "zmstudio"), s.project, "--bench-preview"], env=env,
                       capture_output=True, text=True, timeout=60)
    m = PREVIEW_FIGURES.search(r.stdout)
    check(m, "no preview figures: %s %s" % (r.stdout.strip(), r.stderr.strip()))
    g = m.groups()
    return (int(g[0]), float(g[1]), int(g[2]), float(g[3]), g[4] == "on", int(g[5])), r.stderr


def case_sound(s):
    """The preview's sound: a sound server that is not there costs the play nothing (start-up and
    rate as with no server named, one line in the log); a null-sink server gets the play's
    samples, and the frames keep to its clock."""
    plain = dict(s.env)
    plain.pop("PULSE_SERVER", None)
    nowhere = dict(plain)
    nowhere["PULSE_SERVER"] = "unix:" + os.path.join(s.tmp, "no-server", "native")
    runs = {"plain": [], "nowhere": []}
    for _ in range(2):
        for name, env in (("plain", plain), ("nowhere", nowhere)):
            figures, err = bench_preview(s, env)
            runs[name].append(figures)
            if name == "nowhere":
                lines = [l for l in err.splitlines() if "no sound" in l]
                check(len(lines) == 1, "log lines about the missing server: %s" % lines)
                check(not figures[4], "sound on with no server")
    for name, rs in runs.items():
        for frames, seconds, late, first, _, _ in rs:
            check(frames == 126, "%s: %d frames of the demo's 126" % (name, frames))
            check(4.9 <= seconds <= 5.4, "%s: the 5 s demo played in %.3f s" % (name, seconds))
            check(late <= 3, "%s: %d frames late" % (name, late))
    first = {name: min(r[3] for r in rs) for name, rs in runs.items()}
    check(first["nowhere"] <= first["plain"] + 250,
          "the first frame %.0f ms after start with a server that is not there, %.0f ms without "
          "one named" % (first["nowhere"], first["plain"]))

    server, record = shutil.which("pulseaudio"), shutil.which("parec")
    if not server or not record:
        print("pulseaudio/parec not installed: the null-sink part is left out")
        return
    home = os.path.join(s.tmp, "pulse")
    os.makedirs(os.path.join(home, "run"))
    socket = os.path.join(home, "native")
    env = dict(plain)
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), PULSE_SERVER="unix:" + socket)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    daemon = subprocess.Popen(
        [server, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "-L", "module-null-sink sink_name=preview_sink",
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rec = None
    try:
        check(s.wait_file(socket, 10, 0.05), "the null-sink server did not start")
        raw = os.path.join(s.tmp, "sink.raw")
        rec = subprocess.Popen([record, "-d", "preview_sink.monitor", "--raw", "--format=s16le",
                                "--rate=44100", "--channels=1", raw], env=env)
        time.sleep(0.5)
        figures, err = bench_preview(s, env)
        time.sleep(0.3)
        rec.terminate()
        rec.wait(10)
        rec = None
        frames, seconds, late, _, sound, queued = figures
        check(sound, "no sound through the null-sink server: %s" % err.strip())
        # 16-bit stereo at 44100 Hz: the demo's timeline (5 s and a part of its last frame).
        check(queued % 4 == 0 and 5 * 44100 * 4 <= queued <= 126 * 1764 * 4,
              "%d bytes of sound queued, not the demo's 5 s" % queued)
        check(frames == 126, "%d frames with sound" % frames)
        # The frames follow the sink's clock, which runs at its own pace on a busy machine.
        check(4.9 <= seconds <= 8.0, "the 5 s demo played in %.3f s with sound" % seconds)
        import array
        samples = array.array("h")
        with open(raw, "rb") as f:
            data = f.read()
        samples.frombytes(data[:len(data) // 2 * 2])
        loud = sum(1 for v in samples if abs(v) > 1000)
        check(loud > 44100, "the sink heard %d loud samples of %d" % (loud, len(samples)))
    finally:
        if rec:
            rec.kill()
            rec.wait()
        daemon.terminate()
        daemon.wait(10)


CASES = {"sound": case_sound, "preview": case_preview, "addmedia": case_addmedia, "cancel": case_cancel, "dropfiles": case_dropfiles, "storyboard": case_storyboard, "reorder": case_reorder, "properties": case_properties,
         "delete": case_delete, "export": case_export}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__)
        return 2
    if not shutil.which("Xvfb"):
        print("Xvfb is not installed: skipped")
        return SKIP
    for tool in ("xdotool", "import"):
        check(shutil.which(tool), tool + " is not installed (scripts/setup installs it)")
    s = Session(sys.argv[1])
    keep = os.environ.get("ZMSTUDIO_UI_KEEP")
    try:
        CASES[sys.argv[2]](s)
    except Failure as e:
        print("FAILED: %s" % e)
        err = os.path.join(s.tmp, "zmstudio.err")
        if os.path.exists(err):
            print("zmstudio's standard error:\n" + open(err).read())
        if keep:
            shutil.copytree(s.tmp, keep, dirs_exist_ok=True)
        s.close()
        return 1
    if keep:
        shutil.copytree(s.tmp, keep, dirs_exist_ok=True)
    s.close()
    print("passed: " + sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
