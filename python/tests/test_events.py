"""Event sinks as Python callables: RequestRelease (sent by Delete) and ObjectSetSelected (sent
by SetSelected), by advise and by connect, with unadvise and the object's deletion ending
them."""

import gc
import sys

import pytest

import zorvan


def test_advised_callables_receive_request_release_and_selection():
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    released, selected = [], []
    first = movie.advise("RequestRelease", released.append)
    movie.advise("ObjectSetSelected", lambda obj, state: selected.append((obj, state)))
    assert first.connected and first.interface == "_IMediaObjectEvents"
    movie.SetSelected(1)
    movie.SetSelected(0)
    assert selected == [(movie, 1), (movie, 0)]
    movie.Delete()
    assert released == [movie]
    assert isinstance(released[0], zorvan.Object)
    movie.unadvise(first)
    assert not first.connected
    movie.Delete()
    assert len(released) == 1  # no longer connected
    with pytest.raises(ValueError):
        movie.unadvise(first)


def test_the_event_interface_can_be_named():
    segment_events = []
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    c = movie.advise("_IEditObjectEvents.ObjectSetSelected",
                     lambda obj, state: segment_events.append(state))
    assert c.interface == "_IEditObjectEvents"
    movie.SetSelected(1)
    assert segment_events == [1]
    with pytest.raises(ValueError, match="no event 'Rename'"):
        movie.advise("Rename", print)


def test_connected_events_object_gets_each_event_by_name():
    class Events:
        def __init__(self):
            self.log = []

        def RequestRelease(self, obj):
            self.log.append(("release", obj.GetMediaName()))

        def ObjectSetSelected(self, obj, selected):
            self.log.append(("selected", selected))

    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    movie.SetMediaName("film")
    events = Events()
    connection = movie.connect(events)
    movie.SetSelected(1)
    movie.Delete()
    assert events.log == [("selected", 1), ("release", "film")]
    connection.disconnect()
    movie.SetSelected(0)
    assert len(events.log) == 2


def test_a_failing_callback_is_reported_and_the_call_goes_on():
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append(u.exc_value)
    try:
        still = zorvan.create("Zorvansdk_media.StillImage.1")
        still.advise("RequestRelease", lambda obj: 1 / 0)
        still.Delete()
    finally:
        sys.unraisablehook = old
    assert len(seen) == 1 and isinstance(seen[0], ZeroDivisionError)


def test_deleting_the_wrapper_unadvises():
    calls = []
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    other = movie.query("IMovieFile")  # a second wrapper of the same object
    movie.advise("RequestRelease", calls.append)
    del movie
    gc.collect()
    other.Delete()
    assert calls == []


def test_a_callback_may_disconnect_itself():
    movie = zorvan.create("Zorvansdk_media.MovieFile.1")
    calls = []

    def once(obj):
        calls.append(obj)
        connection.disconnect()

    connection = movie.advise("ObjectSetSelected", lambda obj, s: once(obj))
    movie.SetSelected(1)
    movie.SetSelected(0)
    assert len(calls) == 1 and not connection.connected
    del movie, once, connection
    calls.clear()
    gc.collect()
    assert zorvan.modules_in_use() == []
