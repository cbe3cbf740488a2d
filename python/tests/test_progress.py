"""What a progress bar gets: a last event at the full size before the outcome, and a rate
the binding measures from the byte counts."""

import threading

import pytest

from xpupload._futures import RATE_WINDOW_S, RateMeter, Upload

from conftest import UIN, upload_error

BLOCK = 524288
MIB = 1 << 20


@pytest.mark.parametrize("size", [1, BLOCK + 3, 20 * MIB])
def test_a_successful_upload_ends_with_one_event_at_its_full_size_before_the_outcome(
        client, server, make_file, size):
    path = make_file(size)
    states = client.hash_file(path)
    events = []
    holder = {}
    started = threading.Event()

    def on_progress(p):
        started.wait(30)  # holder is filled once upload() returned
        events.append((p, holder["upload"].done()))

    upload = client.upload(path, UIN, server.key_for_file(UIN, path), states=states,
                           on_progress=on_progress)
    holder["upload"] = upload
    started.set()
    assert upload.result(120) is None
    assert server.stored_copy_matches(path)
    assert events, "no progress event at all"
    last, done_then = events[-1]
    assert (last.file_size, last.uploaded) == (size, size)
    assert not done_then, "the full-size event came after the outcome"
    assert [p.uploaded for p, _ in events].count(size) == 1
    uploaded = [p.uploaded for p, _ in events]
    assert uploaded == sorted(uploaded)
    assert upload.progress == last


def test_a_refused_upload_gets_no_full_size_event(client, server, make_file):
    size = 3 * BLOCK
    path = make_file(size)
    events = []
    upload = client.upload(path, UIN, "0" * 64, on_progress=events.append)
    upload_error(upload)
    assert all(p.uploaded < size for p in events)


def test_the_rate_is_the_binding_s_own_figure_above_the_library_s_capped_speed(
        client, server, make_file, settings_restored):
    # The library's speed stays near 200 KB/s while the server sent no flow state; a cap of
    # 3 MiB/s lets much more through, and the binding's rate must show it.
    settings_restored.rate_limit = 3 * MIB
    path = make_file(6 * MIB)
    events = []
    client.upload_file(path, UIN, server.key_for_file(UIN, path), on_progress=events.append,
                       timeout=120)
    # The library's own events (the last one is the binding's full-size event).
    late = [p for p in events[:-1] if p.uploaded >= 2 * MIB]
    assert late, "no event past 2 MiB"
    assert all(p.speed < 400 * 1024 for p in late)  # the library's capped figure
    assert max(p.rate for p in late) > 600 * 1024
    assert all(p.rate <= 6 * MIB for p in late)  # never above twice the cap


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("steps, expected", [
    # (seconds later, uploaded) each; the expected rate after the last
    ([(1.0, 1000)], 1000),
    ([(0.5, 1000), (0.5, 3000)], 3000),
    ([(0.0, 500)], 0),  # no time passed: no rate rather than a division by zero
    # Points older than the window go: 10 s at 100 B/s, then 2 s at 1000 B/s.
    ([(10.0, 1000), (1.0, 2000), (1.0, 3000)], 1000),
    ([(1.0, 1000), (1.0, 1000)], 500),  # a stall lowers the rate
    ([(10.0, 1000)], 100),  # a long gap with no event: measured from the point before
])
def test_the_rate_meter_measures_over_its_window(steps, expected):
    clock = FakeClock()
    meter = RateMeter(clock)
    rate = None
    for dt, uploaded in steps:
        clock.now += dt
        rate = meter.add(uploaded)
    assert rate == expected


def test_the_rate_window_is_three_seconds():
    assert RATE_WINDOW_S == 3.0
    clock = FakeClock()
    meter = RateMeter(clock)
    clock.now += 3.5
    meter.add(3500)   # 0 .. 3.5 s: 1000 B/s
    clock.now += 2.0
    # 5.5 s: the start (0 s) is outside the window, the 3.5 s point inside: 4000 / 2
    assert meter.add(7500) == 2000
    clock.now += 2.0
    # 7.5 s: 3.5 s is now outside too: from 5.5 s, 2000 / 2
    assert meter.add(9500) == 1000


@pytest.mark.parametrize("library_events, expected_last", [
    ([], [(7000, 7000, 0, 0)]),  # none from the library: the size the file had at the start
    ([(7000, 3000, 11)], [(7000, 3000, 11, 0), (7000, 7000, 11, 0)]),
    # The library's last report may reach the size itself: no second one at the full size.
    ([(7000, 3000, 11), (7000, 7000, 12)], [(7000, 3000, 11, 0), (7000, 7000, 12, 0)]),
])
def test_the_full_size_event_is_added_once_and_only_when_missing(library_events,
                                                                 expected_last):
    clock = FakeClock()
    seen = []
    upload = Upload(None, "task", "path", seen.append, 7000, clock=clock)
    for size, uploaded, speed in library_events:
        upload._progress(size, uploaded, speed, 0, 0, 0)
    upload._finish(0, "")
    assert [(p.file_size, p.uploaded, p.speed, p.flow_state) for p in seen] == expected_last
