#!/usr/bin/env python3
"""Renders a zmhost project file: its video track as PNG frames and its audio items mixed into a
WAV file, span by span, as zmhost render does (320x240, 44100 Hz stereo 16-bit, 0.04 s spans).

    python3 render_project.py PROJECT.zmp OUT_DIR
"""
import os
import sys
import wave

import numpy

import zorvan

SPAN, RATE = 0.04, 44100


def formats(source):
    source.SetImageFormat(320, 240)
    source.SetAudioFormat(2, RATE, 16)


def start(item):
    """The item's sample source, begun, and its own time at its start on the timeline."""
    source = item.object.query("IMediaSampleSource")
    formats(source)
    source.BeginRender()
    formats(source)  # a video segment's render source exists from BeginRender on
    offset = 0.0
    if item.kind == "video segment":  # its time runs from its in-point in the file
        reader = zorvan.create("Zorvansdk_media.MediaRenderSource.1")
        reader.CreateRenderSource(item.file, 0, 0.0)
        offset = item.edit_in * reader.GetMediaDuration()
    return source, offset


def main(project, out):
    os.makedirs(out, exist_ok=True)
    zorvan.set_main_window(zorvan.create_window())  # titles are drawn for the main window
    # The items that deliver samples (an MP3 segment or a movie description delivers none).
    items = [i for i in zorvan.load_project(project)
             if i.object is not None and "IMediaSampleSource" in i.object.interfaces()]
    video = [i for i in items if i.video_track]
    audio = [i for i in items if not i.video_track]
    length = max([sum(i.length for i in video)] + [i.start + i.length for i in audio])
    mix = numpy.zeros((round(length * RATE), 2), dtype=numpy.int64)

    # The span loop: each video-track item for its length, one frame per span.
    frame, at = 0, 0.0
    for item in video:
        source, offset = start(item)
        for k in range(int(numpy.ceil(item.length / SPAN - 1e-9))):
            t0, t1 = offset + k * SPAN, offset + min((k + 1) * SPAN, item.length)
            image, sound = source.GetSamples(t0, t1)
            image.save_png(os.path.join(out, f"frame_{frame:06d}.png"))
            if sound is not None and item.kind == "video segment":
                first = round((at + k * SPAN) * RATE)
                pcm = numpy.asarray(sound)[:len(mix) - first]
                mix[first:first + len(pcm)] += pcm
            frame += 1
        source.EndRender()
        at += item.length
    # The audio items, from their start offsets, mixed with clipping.
    for item in audio:
        source, _ = start(item)
        for k in range(int(numpy.ceil(item.length / SPAN - 1e-9))):
            _, sound = source.GetSamples(k * SPAN, min((k + 1) * SPAN, item.length))
            first = round((item.start + k * SPAN) * RATE)
            pcm = numpy.asarray(sound)[:max(len(mix) - first, 0)]
            mix[first:first + len(pcm)] += pcm
        source.EndRender()
    with wave.open(os.path.join(out, "audio.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(numpy.clip(mix, -32768, 32767).astype("<i2").tobytes())
    print(f"{frame} frames and {len(mix) / RATE:.3f} s of audio in {out}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
