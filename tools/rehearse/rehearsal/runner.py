"""Runs the handsets of a rehearsal, a bounded number at a time, with the progress line; stops
cleanly on Ctrl-C (SIGINT) or SIGTERM."""
import concurrent.futures
import os
import re
import signal
import threading
import time

from . import handset as hs
from .progress import Progress
from .servers import requests_of

# A generous figure for a running handset's processes: bench/rehearse measures about 5 MB (the
# memory cgroup's peak over the handsets running), so half the memory never binds before the cores.
MEMORY_PER_HANDSET = 32 << 20
HANDSETS_PER_CORE = 100        # they mostly wait: on notices, on applications closing


def usable_cores():
    """The cores this process may run on: its affinity mask (taskset, a container's cpuset), which
    can be fewer than the machine has."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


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
    return max(1, min(total, by_memory, usable_cores() * HANDSETS_PER_CORE))


def run_fleet(handsets, make_handset, jobs, progress_stream):
    """Runs every handset; returns (outcomes in fleet order, interrupted). make_handset(handset,
    stop) gives the hs.Handset to run."""
    stop = threading.Event()
    previous = {s: signal.signal(s, lambda *_: stop.set()) for s in (signal.SIGINT, signal.SIGTERM)}
    progress = Progress(len(handsets), progress_stream)
    results, counts = {}, {}
    running = set()
    lock = threading.Lock()

    def one(h):
        if stop.is_set():
            return None
        handset = make_handset(h, stop)
        with lock:
            running.add(handset)
        try:
            return handset.run()
        except hs.Stopped:
            return None
        finally:
            with lock:
                running.discard(handset)

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(one, h): h for h in handsets}
            pending = set(futures)
            while pending:
                finished, pending = concurrent.futures.wait(pending, timeout=0.5)
                for f in finished:
                    out = f.result()
                    if out is not None:
                        results[out["index"]] = out
                        key = out["outcome"] + (" (worse)" if out["worse"] else "")
                        counts[key] = counts.get(key, 0) + 1
                if stop.is_set():
                    for f in pending:
                        f.cancel()
                with lock:
                    now_running = len(running)
                progress.show(len(results), counts, now_running)
        progress.show(len(results), counts, 0, final=True)
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    return [results[i] for i in sorted(results)], stop.is_set()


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
