#!/usr/bin/env python3
"""zmstudio's figures on a virtual X display: the time from start to the drawn storyboard of
the demo project, and the preview of a 1080p source at 640x360 against the project's frame
rate (25 frames a second).

usage: bench/studio_bench.py BIN_DIR [RUNS]"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if not shutil.which("Xvfb"):
        print("studio: Xvfb is not installed; no figures")
        return 0
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "studio"))
    import studio_ui

    s = studio_ui.Session(bin_dir)
    try:
        studio = os.path.join(bin_dir, "zmstudio")
        times = []
        for _ in range(runs):
            out = subprocess.run([studio, s.project, "--bench-startup"], env=s.env,
                                 capture_output=True, text=True, timeout=60).stdout
            m = re.search(r"drawn ([\d.]+) ms", out)
            if m:
                times.append(float(m.group(1)))
        print("studio startup to a drawn storyboard (demo, 6 cells): median %.1f ms, best %.1f ms"
              " over %d runs (goal: under 1000 ms)" % (statistics.median(times), min(times), len(times)))

        work = tempfile.mkdtemp(prefix="zmstudio-bench-")
        clip = os.path.join(work, "hd.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=25:duration=8", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=8", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], check=True)
        project = os.path.join(work, "hd.zmp")
        s.run([s.zmhost, "project", "create", project])
        s.run([s.zmhost, "project", "add", project, clip])
        out = subprocess.run([studio, project, "--bench-preview"], env=s.env, capture_output=True,
                             text=True, timeout=120).stdout
        m = re.search(r"preview: (\d+) frames in ([\d.]+) s \(([\d.]+) frames/s, (\d+) late\)", out)
        if m:
            print("studio preview of a 1920x1080 H.264 source at 640x360: %s frames in %s s, "
                  "%s frames/s, %s late (goal: 25 frames/s, none late)" % m.groups())
        else:
            print("studio preview: no figures (%s)" % out.strip())
        shutil.rmtree(work, ignore_errors=True)
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
