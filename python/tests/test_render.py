"""What Python reads through the buffer protocol equals what the C++ host renders: zmhost's
PNG frames and WAV output of the same project, and its icon files of the same media."""

import wave

import numpy

import zorvan
from conftest import read_png, zmhost

SPAN_FRAMES = 1764  # 0.04 s at 44100 Hz


def png_array(path):
    width, height, rows = read_png(path)
    return numpy.frombuffer(b"".join(rows), dtype=numpy.uint8).reshape(height, width, 3)


def begin(item):
    source = item.query("IMediaSampleSource")
    source.SetImageFormat(320, 240)
    source.SetAudioFormat(2, 44100, 16)
    source.BeginRender()
    return source


def test_frames_and_samples_equal_the_hosts_render(media, window, tmp_path):
    project = tmp_path / "p.zmp"
    zmhost("project", "create", project)
    zmhost("project", "add", project, "--title", "From Python")
    zmhost("project", "add", project, media / "photo.jpg", "--length", "0.2")
    zmhost("project", "add", project, media / "tone.wav", "--start", "0")
    zmhost("render", project, "-o", tmp_path / "title", "--quiet", "--range", "0:0.04")
    zmhost("render", project, "-o", tmp_path / "still", "--quiet", "--range", "5:5.04")
    zmhost("render", project, "-o", tmp_path / "mix.wav", "--quiet", "--range", "0:0.4")

    items = zorvan.load_project(str(project))
    assert [i.kind for i in items] == ["title", "still", "WAV segment"]
    assert all(i.error is None for i in items)
    title, still, tone = (i.object for i in items)
    for item, folder in ((title, "title"), (still, "still")):
        source = begin(item)
        image, _ = source.GetSamples(0.0, 0.04)
        pixels = numpy.asarray(image)  # (240, 320, 3), top row first, blue-green-red
        expected = png_array(tmp_path / folder / "frame_000000.png")
        assert pixels.shape == expected.shape
        assert (pixels[..., ::-1] == expected).all(), folder
        source.EndRender()

    with wave.open(str(tmp_path / "mix.wav")) as w:
        rendered = numpy.frombuffer(w.readframes(w.getnframes()), dtype=numpy.int16).reshape(-1, 2)
    source = begin(tone)
    for k in range(10):
        _, audio = source.GetSamples(k * SPAN_FRAMES / 44100, (k + 1) * SPAN_FRAMES / 44100)
        samples = numpy.asarray(audio)
        n = min(len(samples), SPAN_FRAMES)
        assert n >= SPAN_FRAMES - 1
        assert (samples[:n] == rendered[k * SPAN_FRAMES:k * SPAN_FRAMES + n]).all(), k
        assert samples.std() > 100  # the tone, not silence
    source.EndRender()


def test_icons_saved_as_png_equal_the_hosts_icon_command(media, tmp_path):
    for name, progid in (("photo.jpg", "Zorvansdk_media.StillImage.1"),
                         ("tone.wav", "Zorvansdk_media.AudioSegment.1")):
        item = zorvan.create(progid)
        item.SetMediaFilename(str(media / name))
        item.GetMediaIcon().save_png(str(tmp_path / (name + ".py.png")))
        zmhost("icon", media / name, "-o", tmp_path / (name + ".zmhost.png"))
        ours = png_array(tmp_path / (name + ".py.png"))
        theirs = png_array(tmp_path / (name + ".zmhost.png"))
        assert ours.shape == theirs.shape and (ours == theirs).all(), name


def test_an_image_atom_saved_as_png_reads_back_upright(tmp_path):
    atom = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    stored = numpy.zeros((2, 3, 3), dtype=numpy.uint8)  # bottom row first, blue-green-red
    stored[0, :, 2] = 255  # the bottom row red
    stored[1, :, 0] = 255  # the top row blue
    atom.CreateNewImage(3, 2, 24, stored)
    atom.save_png(str(tmp_path / "a.png"))
    rgb = png_array(tmp_path / "a.png")
    assert rgb[0].tolist() == [[0, 0, 255]] * 3 and rgb[1].tolist() == [[255, 0, 0]] * 3
    assert (rgb == numpy.asarray(atom)[..., ::-1]).all()
