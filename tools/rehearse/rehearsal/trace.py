"""A handset's event trace (docs/trace.md) as a rehearsal reads it: what each run of the program
showed, which application windows are up, and every process the handset ran."""
import json
import re

NOTICE_ID = 1007   # the notice dialog's text
STATUS_ID = 1001   # the progress dialog's status line
CM_WINDOWS = {"connectionmanager"}
LAUNCHER_WINDOWS = {"afxairvexlauncher", "afxcbairvexlauncher"}
CANNOT_RUN_HERE = 193  # ERROR_BAD_EXE_FORMAT: a handset program this machine can't run


def read(path, offset=0):
    """The events of the trace from byte `offset`, and the offset after them."""
    events = []
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
    except OSError:
        return events, offset
    end = data.rfind(b"\n") + 1
    for line in data[:end].splitlines():
        try:
            events.append(json.loads(line))
        except ValueError:
            continue
    return events, offset + end


def pids(events):
    out = set()
    for e in events:
        for key in ("pid", "child"):
            if isinstance(e.get(key), int):
                out.add(e[key])
    return out


def shown(events, pid):
    """What the program of process `pid` showed a person: its notices and message boxes, in order."""
    out = []
    for e in events:
        if e.get("pid") != pid:
            continue
        if e.get("event") == "text" and e.get("id") == NOTICE_ID and e.get("text"):
            text = "notice: " + e["text"].replace("\r\n", " ")
        elif e.get("event") == "message_box":
            text = "message box: " + str(e.get("text", "")).replace("\r\n", " ")
        else:
            continue
        if not out or out[-1] != text:
            out.append(text)
    return out


def last_status(events, pid):
    status = ""
    for e in events:
        if e.get("pid") == pid and e.get("event") == "text" and e.get("id") == STATUS_ID:
            status = e.get("text", "")
    return status


def exit_code(events, pid):
    for e in events:
        if e.get("pid") == pid and e.get("event") == "exit":
            return e.get("code")
    return None


def open_windows(events):
    """{hwnd: (pid, lower-case class)} of the top-level windows created and not destroyed."""
    windows = {}
    for e in events:
        if e.get("event") == "window_created" and e.get("parent", "0x0") == "0x0":
            windows[e.get("hwnd")] = (e.get("pid"), str(e.get("class", "")).lower())
        elif e.get("event") == "window_destroyed":
            windows.pop(e.get("hwnd"), None)
    return windows


def starts(events, pid, program_suffix):
    """The starts by process `pid` of a program whose device path ends with `program_suffix`,
    other than its "-close" requests: [(ok, error, child)]."""
    out = []
    for e in events:
        if (e.get("pid") == pid and e.get("event") == "process"
                and str(e.get("path", "")).lower().endswith(program_suffix.lower())
                and "-close" not in str(e.get("parameters", ""))):
            out.append((bool(e.get("ok")), e.get("error", 0), e.get("child")))
    return out


def condensed(events, limit=400):
    """The trace without the progress bar's steps, as text lines, for a person to read."""
    lines = []
    for e in events:
        if e.get("event") in ("progress", "window_moved", "window_enabled"):
            continue
        lines.append(json.dumps(e, ensure_ascii=False))
        if len(lines) == limit:
            lines.append("... (cut; the whole trace is in the handset's folder)")
            break
    return lines


def asked_to_close(events, pid):
    """Which applications process `pid` asked to close ("cm", "launcher"): the Connection
    Manager by starting its program with "-close", the Launcher by broadcasting its close
    message. A lookup alone asks nothing: the upgrader also looks for a new application's window
    to see it come up."""
    asked = set()
    for e in events:
        if e.get("pid") != pid:
            continue
        if (e.get("event") == "process" and str(e.get("path", "")).endswith("ConnectionManager.exe")
                and e.get("parameters") == "-close"):
            asked.add("cm")
        if e.get("event") == "post" and e.get("hwnd") == "0xffff":
            asked.add("launcher")
    return asked


def still_open_at_last_look(events, pid, window_class):
    """Whether the last lookup by process `pid` of windows of `window_class` while it waited for
    that application to close (from its close request to its next start of the application)
    found one: the upgrader gave up waiting for it to close."""
    program = "ConnectionManager.exe" if window_class == "connectionmanager" else "AIRVEX Launcher.exe"
    found = None
    closing = False
    for e in events:
        if e.get("pid") != pid:
            continue
        if e.get("event") == "process" and str(e.get("path", "")).endswith(program):
            closing = e.get("parameters") == "-close" and program == "ConnectionManager.exe"
        elif e.get("event") == "post" and e.get("hwnd") == "0xffff" and window_class != "connectionmanager":
            closing = True
        elif (closing and e.get("event") == "find_window"
                and str(e.get("class", "")).lower() == window_class):
            found = e.get("found", "0x0") not in ("0x0", None)
    return bool(found)


def restart_failed(events, pid):
    """Whether process `pid` asked for the handset's restart and the handset refused it."""
    return any(e.get("pid") == pid and e.get("event") == "reboot" and not e.get("ok") for e in events)


# The endings of the program's lines for an update description it refuses as a whole
# (docs/update.md): the run then upgrades nothing.
REFUSAL_ENDINGS = ("; nothing is upgraded", "; no update is accepted")


def refusals(events, pid):
    """The lines of run `pid` that refuse update.ini as a whole (a signature that doesn't match,
    can't be fetched, no usable key), as the program wrote them."""
    return [str(e.get("text", "")).strip() for e in events
            if e.get("pid") == pid and e.get("event") == "debug_output"
            and str(e.get("text", "")).strip().endswith(REFUSAL_ENDINGS)]


# The status line's texts while a file is fetched and while a package entry is extracted
# (net/download_job.cc, zip/extract_entries.cc): what the run was handling when it stopped.
DOWNLOADING = "다운로드 중: "
EXTRACTING = "압축푸는 중: "


def boxes(events, pid):
    """The message boxes process `pid` showed, each with the package it was handling (the last
    file fetched before it) and the entry being extracted then, when there was one:
    [{"text", "package", "entry"}]."""
    out, package, entry = [], None, None
    for e in events:
        if e.get("pid") != pid:
            continue
        if e.get("event") == "text" and e.get("id") == STATUS_ID:
            text = str(e.get("text", ""))
            if text.startswith(DOWNLOADING):
                package, entry = text[len(DOWNLOADING):], None
            elif text.startswith(EXTRACTING):
                entry = text[len(EXTRACTING):]
        elif e.get("event") == "message_box":
            out.append({"text": str(e.get("text", "")).replace("\r\n", " "), "package": package, "entry": entry})
    return out


def operator_lines(events, pid, containing):
    """The program's lines for the operator in run `pid` that contain `containing`."""
    return [str(e.get("text", "")).strip() for e in events
            if e.get("pid") == pid and e.get("event") == "debug_output" and containing in str(e.get("text", ""))]


# The program's line for an application whose offered version is not for this handset yet
# (update/upgrade_sequence.cc): "CM 1.1: not for this handset yet; its rollout draw 40 is not
# below CM_Rollout=25".
_HELD_BACK = re.compile(r"^(CM|AL) .*: not for this handset yet; its rollout draw ([0-9]+) is not below "
                        r"(?:CM|AL)_Rollout=([0-9]+)$")


def held_back(events, pid):
    """{"cm" or "launcher": (draw, share)} for each application run `pid` left out of its share."""
    out = {}
    for e in events:
        if e.get("pid") == pid and e.get("event") == "debug_output":
            m = _HELD_BACK.match(str(e.get("text", "")).strip())
            if m:
                out[{"CM": "cm", "AL": "launcher"}[m.group(1)]] = (int(m.group(2)), int(m.group(3)))
    return out
