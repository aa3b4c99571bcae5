"""A handset's rehearsal as a timeline a person reads: the runs, the notices and message boxes,
the processes started and ended, the windows of the applications, the requests and their
answers and the files each run changed, in order, in seconds from the handset's start."""
from . import trace as tr

APP_WINDOWS = {"connectionmanager": "Connection Manager", "afxairvexlauncher": "Launcher"}
COMPANION_TITLES = {"NVesk", "Palomir"}


def _program(path):
    return str(path).replace("\\\\", "\\").rsplit("\\", 1)[-1]


def _clock(events, runs):
    """Turns a trace's clock (the environment's milliseconds) into seconds from the handset's
    start, by the start of the first run: the first event of its process is that start."""
    for r in runs:
        times = [e["t"] for e in events if e.get("pid") == r.get("pid") and isinstance(e.get("t"), (int, float))]
        if times:
            base = min(times) / 1000 - r["start"]
            return lambda t: round(t / 1000 - base, 3)
    return None


def _trace_rows(events, seconds, brivaner_pids):
    rows, status, windows = [], {}, {}
    for e in events:
        t, kind, pid = e.get("t"), e.get("event"), e.get("pid")
        if not isinstance(t, (int, float)):
            continue
        at, text = seconds(t), None
        if kind == "text" and e.get("id") == tr.NOTICE_ID and e.get("text"):
            text = "notice: " + e["text"].replace("\r\n", " ")
        elif kind == "message_box":
            text = f"message box ({e.get('caption', '')}): " + str(e.get("text", "")).replace("\r\n", " ")
        elif kind == "text" and e.get("id") == tr.STATUS_ID and pid in brivaner_pids:
            # Extraction names every entry: one row for a run of them.
            line = str(e.get("text", ""))
            if (line.startswith(tr.EXTRACTING) and status.get(pid) == tr.EXTRACTING and rows
                    and rows[-1][2].startswith("status: " + tr.EXTRACTING)):
                rows[-1][2] += ", " + line[len(tr.EXTRACTING):]
                continue
            status[pid] = tr.EXTRACTING if line.startswith(tr.EXTRACTING) else line
            text = "status: " + line
        elif kind == "debug_output":
            text = "brivaner said: " + str(e.get("text", "")).strip()
        elif kind == "process":
            what = f"{e.get('api', 'start')} {_program(e.get('path', ''))}"
            if e.get("parameters"):
                what += f" {e['parameters']}"
            text = f"start {what}: " + ("started" if e.get("ok") else f"failed (error {e.get('error')})")
        elif kind == "reboot":
            text = "restart of the handset requested: " + ("recorded" if e.get("ok") else f"refused (error {e.get('error')})")
        elif kind == "window_created" and e.get("parent", "0x0") == "0x0":
            name = APP_WINDOWS.get(str(e.get("class", "")).lower())
            if name is None and e.get("title") in COMPANION_TITLES:
                name = e["title"]
            if name is not None:
                windows[e.get("hwnd")] = name
                text = f"{name} window up (process {pid})"
        elif kind == "window_destroyed" and e.get("hwnd") in windows:
            # A window is destroyed by its handle alone: its name is the one it was created with.
            text = f"{windows.pop(e.get('hwnd'))} window closed (process {pid})"
        if text is not None:
            rows.append([at, "handset", text])
    return rows


def build(out, events, requests, began):
    """The timeline rows [seconds, source, text] of handset `out`, from its trace events, its
    requests ([time, status, bytes, path]) and the files its runs changed."""
    runs = out["runs"]
    seconds = _clock(events, runs)
    rows = []
    brivaner_pids = {r.get("pid") for r in runs}
    for r in runs:
        rows.append([r["start"], "rehearsal", f"run {r['run']}: brivaner -hide starts"])
        end = round(r["start"] + r["seconds"], 3)
        ending = "stopped at the run limit" if r.get("over_limit") else f"ends with exit code {r.get('exit_code')}"
        rows.append([end, "rehearsal", f"run {r['run']} {ending}"])
        rows += [[end, "files", line] for line in r.get("files_changed", [])]
    if seconds is not None:
        rows += _trace_rows(events, seconds, brivaner_pids)
    for at, status, size, path in requests:
        rows.append([round(at - began, 3), "server", f"GET {path}: {status}, {size} bytes"])
    rows.sort(key=lambda row: row[0])
    return rows
