"""No leak: once the wrappers, views and connections are gone (and the collector has run), no
object of the media module is alive, as its DllCanUnloadNow says, also when an event callback
holds its own object in a cycle."""

import gc

import numpy

import zorvan


def test_nothing_outlives_its_wrappers(window, media):
    gc.collect()
    assert zorvan.modules_in_use() == []
    title = zorvan.create("Zorvansdk_media.TitleImage.1")
    title.SetOwner(window)
    title.CreateTitle(31, zorvan.logfont(), 0xFFFFFF, 0x602000, 0, "count")
    # a cycle the collector must see: the callback holds the object through its closure
    title.advise("RequestRelease", lambda obj: title.GetMediaName())
    title.connect(type("Events", (), {"ObjectSetSelected": lambda self, o, s: title})())
    source = title.IMediaSampleSource
    image, audio = source.GetSamples(0.0, 0.04)
    pixels, samples = numpy.asarray(image), memoryview(audio)
    icon = title.GetMediaIcon()
    segment = zorvan.create("Zorvansdk_media.VideoSegment.1")
    video = zorvan.create("Zorvansdk_media.VideoFile.1")
    video.SetMediaFilename(str(media / "clip.avi"))
    segment.CreateVideoSegment(video, 0.0, 1.0)
    segment.advise("RequestRelease", lambda obj: segment)
    assert zorvan.modules_in_use() != []

    del title, source, image, audio, icon, segment, video
    gc.collect()
    assert zorvan.modules_in_use() != []  # the views still hold their atoms
    del pixels
    samples.release()
    gc.collect()
    assert zorvan.modules_in_use() == []


def test_an_object_passed_to_an_event_is_released_with_its_wrapper():
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    kept = []
    movie.advise("RequestRelease", kept.append)
    movie.Delete()
    del movie
    gc.collect()
    assert zorvan.modules_in_use() != []  # the object the event passed is held
    kept.clear()
    gc.collect()
    assert zorvan.modules_in_use() == []
