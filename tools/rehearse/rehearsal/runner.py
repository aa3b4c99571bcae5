"""Runs the handsets of a rehearsal, a bounded number at a time, with the progress line; stops
cleanly on Ctrl-C (SIGINT) or SIGTERM."""
import concurrent.futures
import multiprocessing
import os
import queue
import re
import signal
import threading
import time
import traceback

from . import handset as hs
from .progress import Progress
from .servers import requests_of

# A running handset's processes hold 2.5 to 3 MB (bench/rehearse: the memory cgroup's peak over
# 1,000 and 2,000 handsets at a time); counted at 4 MB, half the memory never binds before the cores.
MEMORY_PER_HANDSET = 4 << 20
HANDSETS_PER_CORE = 100        # they mostly wait: on notices, on applications closing
# Processes and threads of a running handset: 24 at the peak (bench/rehearse, 1,000 at a time: four
# stand-ins of four or five threads each, brivaner's, cedev's, the handset's own), 26 with a margin.
TASKS_PER_HANDSET = 26
# Handsets started a second per core at first. All at once, a thousand handsets' first seconds
# (their devices made, twelve processes started) would come together and slow each other; spread
# over a few seconds they keep apart after, as they end at different times.
STARTS_PER_CORE_SECOND = 10


def usable_cores():
    """The cores this process may run on: its affinity mask (taskset, a container's cpuset), which
    can be fewer than the machine has."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _read_number(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def task_room(proc="/proc", cgroups="/sys/fs/cgroup"):
    """How many more processes and threads may start now: the kernel's pid_max and threads-max
    (and a cgroup's pids.max) less those that exist. A handset whose start the kernel refuses
    would be reported as not rehearsed, so the handsets at a time stay within it."""
    room = []
    tasks = None
    try:
        with open(os.path.join(proc, "loadavg")) as f:
            tasks = int(f.read().split()[3].split("/")[1])  # every thread of the machine
    except (OSError, ValueError, IndexError):
        pass
    for name in ("pid_max", "threads-max"):
        limit = _read_number(os.path.join(proc, "sys", "kernel", name))
        if limit is not None and tasks is not None:
            room.append(limit - tasks)
    try:
        with open(os.path.join(proc, "self", "cgroup")) as f:
            unified = [line.split(":", 2)[2].strip() for line in f if line.startswith("0::")]
        group = os.path.join(cgroups, unified[0].lstrip("/")) if unified else None
    except OSError:
        group = None
    if group:
        limit, current = _read_number(os.path.join(group, "pids.max")), _read_number(os.path.join(group, "pids.current"))
        if limit is not None and current is not None:
            room.append(limit - current)
    return max(0, min(room)) if room else None


def jobs_the_tasks_allow():
    room = task_room()
    return None if room is None else max(1, room // TASKS_PER_HANDSET)


def default_jobs(total):
    memory = 0
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    memory = int(line.split()[1]) * 1024
    except OSError:
        pass
    by_memory = max(1, memory // 2 // MEMORY_PER_HANDSET) if memory else 16
    bounds = [total, by_memory, usable_cores() * HANDSETS_PER_CORE, jobs_the_tasks_allow() or total]
    return max(1, min(bounds))


def run_fleet(handsets, make_handset, jobs, progress_stream):
    """Runs every handset; returns (outcomes in fleet order, interrupted). make_handset(handset,
    stop) gives the hs.Handset to run.

    The handsets run in worker processes, one a core at most, each running its share of the `jobs`
    at a time on threads: a thousand handsets' threads in one interpreter would wait on each other
    for its lock rather than on their handsets. Worker w runs every handset whose place in the list
    is w modulo the workers, so each mixes the groups. Each handset is made and judged alone, so
    how they are spread changes no outcome."""
    stop = threading.Event()
    context = multiprocessing.get_context("fork")
    messages = context.Queue()
    count = max(1, min(jobs, usable_cores(), len(handsets)))
    workers = []

    def on_signal(*_):
        stop.set()
        for w in workers:
            _signal_worker(w, signal.SIGTERM)

    signals = (signal.SIGINT, signal.SIGTERM)
    # Blocked while the workers are forked, so that each takes its own handler before one arrives.
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    previous = {s: signal.signal(s, on_signal) for s in signals}
    progress = Progress(len(handsets), progress_stream)
    results, counts, failures = {}, {}, []
    running, ended = 0, set()
    ramp = jobs / (usable_cores() * STARTS_PER_CORE_SECOND)  # seconds until every job has started once
    try:
        for w in range(count):
            threads = jobs // count + (w < jobs % count)
            worker = context.Process(target=_worker, args=(w, handsets[w::count], make_handset, threads, ramp, messages))
            worker.start()
            workers.append(worker)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)
        while len(ended) < count:
            try:
                message = messages.get(timeout=0.5)
            except queue.Empty:
                message = ("",)
                # A worker that ends on its own exits 0 after its last message; one killed from
                # outside (the memory's limit) says nothing more, and its handsets are lost.
                for w, worker in enumerate(workers):
                    if w not in ended and worker.exitcode not in (None, 0):
                        ended.add(w)
                        failures.append(f"a worker process ended with status {worker.exitcode}")
                        on_signal()
            if message[0] == "started":
                running += 1
            elif message[0] == "done":
                running -= 1
                out = message[2]
                if out is not None:
                    results[out["index"]] = out
                    key = out["outcome"] + (" (worse)" if out["worse"] else "")
                    counts[key] = counts.get(key, 0) + 1
            elif message[0] == "failed":
                failures.append(message[1])
                on_signal()
            elif message[0] == "ended":
                ended.add(message[1])
            progress.show(len(results), counts, running)
        for w in workers:
            w.join()
        progress.show(len(results), counts, 0, final=True)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)
        for s, handler in previous.items():
            signal.signal(s, handler)
    if failures:
        raise RuntimeError("the rehearsal failed while running the handsets:\n" + "\n".join(failures))
    return [results[i] for i in sorted(results)], stop.is_set()


def _worker(number, handsets, make_handset, threads, ramp, messages):
    """A worker process: runs `handsets`, `threads` at a time, the first of them spread over `ramp`
    seconds, and tells the parent each start and each outcome (None for a handset left unreported
    by a stop)."""
    stop = threading.Event()
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda *_: stop.set())
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGINT, signal.SIGTERM))

    def one(h, delay):
        if stop.wait(delay):
            return
        messages.put(("started", h.index))
        out = None
        try:
            out = make_handset(h, stop).run()
        except hs.Stopped:
            pass
        finally:
            messages.put(("done", h.index, out))

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            for f in [pool.submit(one, h, ramp * i / threads if i < threads else 0) for i, h in enumerate(handsets)]:
                try:
                    f.result()
                except Exception:
                    messages.put(("failed", traceback.format_exc()))
                    stop.set()
    finally:
        messages.put(("ended", number))
        messages.close()
        messages.join_thread()


def _signal_worker(worker, sig):
    try:
        if worker.pid is not None and worker.exitcode is None:
            os.kill(worker.pid, sig)
    except OSError:
        pass


def attach_requests(outcomes, access_log):
    """Each handset's requests to the update server, from nginx's access log."""
    found = requests_of(access_log)
    for o in outcomes:
        o["request_log"] = found.get(o["index"], [])
        o["requests"] = len(o["request_log"])
        o["bytes"] = sum(r[2] for r in o["request_log"])
        o["warnings"] += [f"the update server answered {r[1]} for {r[3]}" for r in o["request_log"]
                          if r[1] != 200 and f"the update server answered {r[1]} for {r[3]}" not in o["warnings"]]


def attach_log_entries(outcomes, log_record):
    sent = {}
    try:
        for line in open(log_record, encoding="utf-8", errors="replace"):
            m = re.search(r"handset=([A-Za-z0-9_.-]+)&entry=", line)
            if m:
                sent[m.group(1)] = sent.get(m.group(1), 0) + 1
    except OSError:
        pass
    for o in outcomes:
        o["log_entries_sent"] = sent.get(o["handset"], 0)


def sweep(work):
    """Ends any process still running on a device under `work` (a safety net after a stop): none
    should be left, and the count is returned so that a leftover is seen."""
    marker = ("CE_DEVICE=" + os.path.abspath(work) + "/").encode()
    found = 0
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if any(v.startswith(marker) for v in f.read().split(b"\0")):
                            pids.append(int(entry))
                except OSError:
                    pass
        if not pids:
            break
        found = max(found, len(pids))
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        time.sleep(2 if sig == signal.SIGTERM else 0.2)
    return found
