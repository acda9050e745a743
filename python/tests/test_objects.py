"""Creating objects and calling them by name: every argument and out-parameter type the type
libraries use, interfaces reached by name, and failures as ComError with the code's name."""

import os
import uuid

import numpy
import pytest

import zorvan

TITLE = "Zorvansdk_media.TitleImage.1"
IID_IMEDIAATOMIMAGE = uuid.UUID("2A0E3727-D6ED-4FA9-988A-20D1E6884685")


def test_created_by_progid_and_by_clsid_string():
    by_progid = zorvan.create(TITLE)
    assert by_progid.interface == "ITitleImage"
    by_clsid = zorvan.create("{BE941B5B-3EFD-46B7-902A-A0EDBFBE3049}")
    assert by_clsid.interface == "ITitleImage"
    assert zorvan.create(uuid.UUID("BE941B5B-3EFD-46B7-902A-A0EDBFBE3049")) != by_clsid
    assert by_progid != by_clsid  # two objects
    for name in ("ITitleImage", "IMediaObject", "IMediaSampleSource", "IEditObject"):
        assert name in by_progid.interfaces()
    atom = zorvan.create("Zorvansdk_media.MediaAtomImage.1", "IMediaAtom")
    assert isinstance(atom, zorvan.Atom) and atom.interface == "IMediaAtom"


def test_unknown_class_raises_with_code_and_name():
    with pytest.raises(zorvan.ComError) as e:
        zorvan.create("Zorvansdk_media.NoSuchThing.1")
    assert e.value.hresult == 0x800401F3 and e.value.name == "CO_E_CLASSSTRING"
    with pytest.raises(zorvan.ComError) as e:
        zorvan.create("{00000000-1111-2222-3333-444444444444}")
    assert e.value.hresult == 0x80040154 and e.value.name == "REGDB_E_CLASSNOTREG"
    assert "0x80040154" in str(e.value)


def test_method_failure_carries_the_library_code(media):
    still = zorvan.create("Zorvansdk_media.StillImage.1")
    with pytest.raises(zorvan.ComError) as e:
        still.SetMediaFilename(str(media / "missing.jpg"))
    assert e.value.hresult == 0xB0000004
    assert e.value.name == "MEDIA_E_FILENOTFOUND"
    assert e.value.call == "IMediaObject.SetMediaFilename"
    assert zorvan.code_name(0xB1000003) == "MEDIA_E_PICTURE"
    assert zorvan.code_name(0x12345678) is None


@pytest.mark.parametrize("code,name", [
    (0xB0000001, "MEDIA_E_OUTOFMEMORY"), (0xB3000002, "MEDIA_E_WAVEFORMAT"),
    (0xA0010019, "MEDIA_E_NOSOURCE"), (0xABCDEF01, "READER_E_NOSAMPLE"),
    (0x80004002, "E_NOINTERFACE"), (0x80020005, "DISP_E_TYPEMISMATCH"),
    (0x8002801D, "TYPE_E_LIBNOTREGISTERED"), (0x800703F1, "REGISTRY_E_CORRUPT"),
    (0x80044066, "AVIERR_BADFORMAT"), (0x00000109, "MMIOERR_CHUNKNOTFOUND"), (1, "S_FALSE"),
])
def test_codes_are_named_from_the_one_table(code, name):
    assert zorvan.code_name(code) == name
    assert zorvan.code_text(code).startswith(f"0x{code:08X} ({name}: ")


def test_dispatch_failures_name_the_argument():
    atom = zorvan.create("Zorvansdk_media.MediaAtomAudio.1")
    with pytest.raises(zorvan.ComError) as e:
        atom.SetFormat(2, 1 << 40, 16)  # does not fit an int
    assert e.value.name == "DISP_E_OVERFLOW" and e.value.argument == 1
    with pytest.raises(zorvan.ComError) as e:
        atom.SetFormat(2, "many", 16)
    assert e.value.name == "DISP_E_TYPEMISMATCH" and e.value.argument == 1
    with pytest.raises(TypeError, match="takes 3 arguments"):
        atom.SetFormat(2, 44100)
    atom.SetFormat(1, numSampleBits=8, SampleRate=8000)  # by the type library's names
    assert atom.GetFormat() == (1, 8000, 8)
    with pytest.raises(TypeError, match="no in-parameter 'rate'"):
        atom.SetFormat(1, 8, rate=8000)
    with pytest.raises(TypeError, match="given twice"):
        atom.SetFormat(1, 8000, 8, numChannels=2)
    with pytest.raises(TypeError, match="takes 3 arguments"):
        atom.SetFormat(1, numSampleBits=8)
    with pytest.raises(TypeError):
        atom.SetFormat(2, object(), 16)
    with pytest.raises(ValueError, match="does not fit 64 bits"):
        atom.SetFormat(2, 1 << 70, 16)
    with pytest.raises(AttributeError):
        atom.NoSuchMethod


def test_every_argument_and_out_parameter_type(tmp_path, window):
    title = zorvan.create(TITLE)
    # BSTR in and out
    title.SetMediaName("Sunset \u00e9t\u00e9")
    assert title.GetMediaName() == "Sunset \u00e9t\u00e9"
    # GUID out (uuid.UUID)
    assert title.GetMediaType() == zorvan.iid("ITitleImage")
    assert zorvan.interface_name(title.GetMediaType()) == "ITitleImage"
    # GUID by value in: every class refuses a new type with its own E_NOTIMPL, which the
    # method returns only once dispatch has converted the argument; text that is no GUID
    # stops in dispatch
    for guid in (IID_IMEDIAATOMIMAGE, "{6DCC65A6-44B7-4EA3-8F79-CEBCA5AE2939}"):
        with pytest.raises(zorvan.ComError) as e:
            title.SetMediaType(guid)
        assert e.value.name == "E_NOTIMPL"
    with pytest.raises(zorvan.ComError) as e:
        title.SetMediaType("not a guid")
    assert e.value.name == "DISP_E_TYPEMISMATCH" and e.value.argument == 0
    # long (a window handle) and LONG_PTR (the font description's address, from a buffer)
    title.SetOwner(window)
    title.CreateTitle(31, zorvan.logfont(height=-30, face="Arial"), 0x00FFFFFF, 0x00602000, 0,
                      "Hello")
    # int out; IUnknown** out (a picture)
    assert title.GetStreamsAvail() == 3  # image and (silent) audio
    assert title.GetMediaIcon() is not None
    # long out (a title leaves its capabilities unwritten: the out-value starts at 0); GUID
    # out through another interface; double out
    assert title.GetObjectCaps() == 0
    assert title.GetDragObjectType() == zorvan.iid("IMediaObject")
    assert title.GetMediaDuration() == 5.0
    # int in (a file descriptor): the object record written and read back
    path = str(tmp_path / "title.rec")
    fd = os.open(path, os.O_CREAT | os.O_RDWR | os.O_TRUNC, 0o644)
    title.SaveToDisk(fd)
    os.lseek(fd, 280, os.SEEK_SET)  # past the record header, to the payload
    copy = zorvan.create(TITLE)
    copy.LoadFromDisk(fd)
    os.close(fd)
    assert copy.GetMediaName() == "Sunset \u00e9t\u00e9"
    # int, void* in (a numpy buffer), several out-parameters as a tuple, void** out
    image = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    pixels = numpy.arange(4 * 2 * 3, dtype=numpy.uint8)
    image.CreateNewImage(4, 2, 24, pixels)
    assert image.GetImageInfo() == (4, 2, 24)
    address, size, seconds = image.GetBits()
    assert address != 0 and size == 24 and seconds == pytest.approx(0.1)
    assert bytes(image.raw()) == pixels.tobytes()
    # IUnknown* in: a deep copy made by the other atom
    other = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    other.CopySample(image)
    assert bytes(other.raw()) == pixels.tobytes()
    # None as a null pointer: the image cleared to zeros
    other.CreateNewImage(4, 2, 24, None)
    assert bytes(other.raw()) == bytes(24)
    # double and float in
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    movie.SetMovieLength(12.5)
    assert movie.GetMediaDuration() == 12.5
    movie.SetMovieInfo("Ann", "(c) 2026", 3)
    assert movie.GetMovieInfo() == ("Ann", "(c) 2026", 3)


def test_float_and_object_arguments_of_a_video_segment(media):
    video = zorvan.create("Zorvansdk_media.VideoFile.1")
    video.SetMediaFilename(str(media / "clip.avi"))
    segment = zorvan.create("Zorvansdk_media.VideoSegment.1")
    segment.CreateVideoSegment(video, 0.25, 0.75)  # IUnknown*, float, float
    segment.SetEditPoints(3, 0.25, 0.75)  # int, double, double
    assert segment.GetEditPoints() == (0.25, 0.75)
    assert segment.GetMediaFilename() == str(media / "clip.avi")


def test_buffers_shorter_than_the_call_reads_are_refused():
    image = zorvan.create("Zorvansdk_media.MediaAtomImage.1")
    with pytest.raises(ValueError, match="holds 10 bytes; the call reads 24"):
        image.CreateNewImage(4, 2, 24, bytes(10))
    # dimensions as text or fractions count as the callee converts them
    with pytest.raises(ValueError, match="the call reads 24"):
        image.CreateNewImage("4", 1.6, 24, bytes(10))
    audio = zorvan.create("Zorvansdk_media.MediaAtomAudio.1")
    with pytest.raises(ValueError):
        audio.CreateNewAudioSample(0.5, bytes(100))  # 88200 bytes at 44100 Hz stereo 16-bit
    with pytest.raises(ValueError, match="negative dimensions"):
        image.StretchCopyImage(-4, 2, 24, bytes(24), 4, 2, 24)
    title = zorvan.create(TITLE)
    with pytest.raises(ValueError):
        title.CreateTitle(31, bytes(8), 0, 0, 0, "x")
    # an address is never a number: a stray integer would be read from
    image.CreateNewImage(1, 1, 24, bytes(3))
    address = image.GetBits()[0]
    assert address != 0
    for value in (address, 4096, 1.5):
        with pytest.raises(TypeError, match="is an address"):
            image.CreateNewImage(1, 1, 24, value)
    image.CreateNewImage(1, 1, 24, 0)  # null: a cleared image


def test_interfaces_by_name_and_query():
    title = zorvan.create(TITLE)
    source = title.query("IMediaSampleSource")
    assert source.interface == "IMediaSampleSource" and source == title
    assert title.IMediaObject.interface == "IMediaObject"
    assert title.query(str(zorvan.iid("IEditObject"))).interface == "IEditObject"
    with pytest.raises(zorvan.ComError) as e:
        title.query("IMediaAtomAudio")
    assert e.value.name == "E_NOINTERFACE"
    method = title.GetSamples
    assert method.interface == "IMediaSampleSource" and method.dispid == 1
    assert title.SetSelected.dispid == 17  # the DISPIDs of the type library, by GetIDsOfNames
    assert "out IUnknown* image" in method.signature
    assert "GetMediaName" in dir(title) and "IZorvanDragObject" in dir(title)
    # a method's own success code
    assert title.GetMediaName.with_result() == (0, "")


def test_objects_without_dispatch_are_wrapped_too(window):
    title = zorvan.create(TITLE)
    title.SetOwner(window)
    title.CreateTitle(31, zorvan.logfont(), 0xFFFFFF, 0, 0, "icon")
    icon = title.GetMediaIcon()
    assert icon.interface is None and icon.interfaces() == []
    with pytest.raises(AttributeError, match="no registered type library"):
        icon.GetMediaName


def test_the_media_readers_library_is_reached_the_same_way(media):
    reader = zorvan.create("ZorvanReader.MediaReader.1")
    assert reader.interfaces() == ["IMediaReader", "IMediaReaderFrames"]
    reader.OpenFile(str(media / "clip.avi"))
    assert reader.GetVideoFormat() == (320, 240, 24)
    assert reader.GetAudioFormat() == (2, 44100, 16)
    assert reader.GetDuration() == pytest.approx(4.0)
    reader.StartReading()
    data, size, start, end = reader.ReadSample(1)  # four out-parameters: a video frame
    assert data != 0 and size == 320 * 240 * 3 and (start, end) == (0.0, pytest.approx(0.04))
    reader.StopReading()
    reader.CloseFile()
    with pytest.raises(zorvan.ComError) as e:
        reader.ReadSample(1)
    assert e.value.name == "READER_E_NOTOPEN"
