"""Atoms through the buffer protocol: numpy views that share the atom's memory, the image's
bottom-up rows shown top-down by a negative row stride, audio as samples, and views that keep
their memory and their atom alive."""

import gc
import zlib

import numpy
import pytest

import zorvan


def image_atom(width, height, pixels):
    atom = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    atom.CreateNewImage(width, height, 24, pixels)
    return atom


def test_image_view_is_top_down_and_shares_memory():
    stored = numpy.arange(3 * 2 * 3, dtype=numpy.uint8)  # 2 rows, bottom row first
    atom = image_atom(3, 2, stored)
    view = numpy.asarray(atom)
    assert view.shape == (2, 3, 3) and view.dtype == numpy.uint8
    assert view.strides == (-9, 3, 1)
    assert view[0].tobytes() == stored[9:].tobytes()  # the top row is stored last
    assert view[1].tobytes() == stored[:9].tobytes()
    view[0, 0, 0] = 200  # writes go to the atom itself
    raw = numpy.frombuffer(atom.raw(), dtype=numpy.uint8)
    assert raw[9] == 200
    assert numpy.shares_memory(view, numpy.asarray(atom))
    assert memoryview(atom).shape == (2, 3, 3)
    assert bytes(atom) == view.tobytes()  # copied out in viewing order
    with pytest.raises(BufferError, match="bottom-up"):
        zlib.crc32(atom)  # a plain request cannot see the rows in order


def test_32_bit_and_16_bit_images_are_shaped_by_their_pixels():
    atom = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    atom.CreateNewImage(2, 2, 32, bytes(range(16)))
    assert numpy.asarray(atom).shape == (2, 2, 4)
    atom.CreateNewImage(2, 2, 16, numpy.array([1, 2, 3, 4], dtype=numpy.uint16))
    view = numpy.asarray(atom)
    assert view.shape == (2, 2) and view.dtype == numpy.uint16
    assert view.tolist() == [[3, 4], [1, 2]]


def test_audio_view_is_frames_by_channels():
    atom = zorvan.create("Zorvansdk_media.MediaAtomAudio.1")
    atom.SetFormat(2, 8000, 16)
    samples = numpy.arange(-400, 400, dtype=numpy.int16)  # 400 stereo frames = 0.05 s
    atom.CreateNewAudioSample(0.05, samples)
    view = numpy.asarray(atom)
    assert view.shape == (400, 2) and view.dtype == numpy.int16
    assert (view.reshape(-1) == samples).all()
    assert bytes(atom) == samples.tobytes()  # audio is contiguous
    atom.SetFormat(1, 8000, 8)
    atom.CreateNewAudioSample(0.01, bytes(range(80)))
    assert numpy.asarray(atom).dtype == numpy.uint8 and numpy.asarray(atom).shape == (80, 1)
    assert atom.layout == {"size": 80, "kind": "audio", "channels": 1, "rate": 8000, "bits": 8}


def test_a_view_keeps_its_memory_when_the_atom_replaces_its_buffer():
    atom = image_atom(4, 4, numpy.full(48, 7, dtype=numpy.uint8))
    view = numpy.asarray(atom)
    atom.CreateNewImage(64, 64, 24, None)  # other dimensions: the atom frees its old buffer
    assert (view == 7).all() and view.shape == (4, 4, 3)
    assert numpy.asarray(atom).shape == (64, 64, 3)
    audio = zorvan.create("Zorvansdk_media.MediaAtomAudio.1")
    audio.CreateNewAudioSample(0.01, numpy.full(882, 5, dtype=numpy.int16))
    samples = numpy.asarray(audio)
    audio.CreateNewAudioSample(0.02, None)  # a new block every time
    assert (samples == 5).all()


def test_a_view_keeps_its_atom_alive():
    atom = image_atom(2, 2, bytes(range(12)))
    view = memoryview(atom)
    del atom
    gc.collect()
    assert zorvan.modules_in_use() != []
    assert view.tolist()[1][0] == [0, 1, 2]
    view.release()
    gc.collect()
    assert zorvan.modules_in_use() == []


def test_an_empty_atom_has_an_empty_buffer():
    atom = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    assert len(memoryview(atom)) == 0
    assert atom.layout["width"] == -1
    plain = zorvan.create("Zorvansdk_media.MediaAtom.1")
    assert isinstance(plain, zorvan.Atom) and bytes(plain) == b""
