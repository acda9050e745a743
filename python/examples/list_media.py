#!/usr/bin/env python3
"""Lists the media files of a folder with their kind and duration, and writes each one's icon
as ICON_DIR/NAME.png.

    python3 list_media.py FOLDER ICON_DIR
"""
import os
import sys

import zorvan

CLASSES = {  # what a file becomes, by its extension
    ".avi": "VideoFile", ".mp4": "VideoFile", ".mov": "VideoFile", ".mpg": "VideoFile",
    ".wav": "AudioSegment", ".mp3": "MPEG3AudioSegment",
    ".jpg": "StillImage", ".jpeg": "StillImage", ".png": "StillImage", ".bmp": "StillImage",
    ".gif": "StillImage", ".ico": "StillImage",
}


def duration(item):
    """The item's own duration, or the length of its file as the media reader sees it."""
    seconds = item.GetMediaDuration()
    if not seconds:
        reader = zorvan.create("Zorvansdk_media.MediaRenderSource.1")
        reader.CreateRenderSource(item, 0, 0.0)
        seconds = reader.GetMediaDuration()
    return seconds


def main(folder, icons):
    os.makedirs(icons, exist_ok=True)
    for name in sorted(os.listdir(folder)):
        kind = CLASSES.get(os.path.splitext(name)[1].lower())
        if kind is None:
            continue
        try:
            item = zorvan.create(f"Zorvansdk_media.{kind}.1")
            item.SetMediaFilename(os.path.join(folder, name))
            seconds = duration(item)
            item.GetMediaIcon().save_png(os.path.join(icons, name + ".png"))
            print(f"{name:24} {kind:18} {seconds:8.3f} s")
        except zorvan.ComError as e:
            print(f"{name:24} {kind:18} {e.name or hex(e.hresult)} ({e.call})")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
