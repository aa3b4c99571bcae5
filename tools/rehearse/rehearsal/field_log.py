"""What an operator's log server recorded, read back as the handsets' upgrade outcomes.

Two kinds of file: a web server's access log in the Combined (or Common) Log Format, as nginx and
Apache write it, and the record of the project's own log server (one request line a line). Every
line ends as one outcome or as one counted reason for skipping it; nothing in a line makes the
reader fail, and no line is held in memory beyond LINE_LIMIT bytes."""
import collections
import dataclasses
import datetime
import re

# The handset's request is at most 1500 bytes; an access log line adds the client, the time and
# the user agent. A longer line is no line of these logs: it is skipped without being read whole.
LINE_LIMIT = 16384

FIELDS = ("date", "model", "id", "upgrade", "from", "to", "result", "reason")
# The fields that tell an outcome from the other entries of the queue, which may have a date, a
# result or a reason of their own.
OWN_FIELDS = ("model", "id", "upgrade", "from", "to")
RESULTS = ("ok", "failed", "rolled-back", "skipped")
APPLICATIONS = ("CM", "AL")
# Why a line is not counted, in the order the report gives them.
SKIPS = {
    "refusal": "refusals of a signed update.ini (a replay or an expiry; docs/operators.md)",
    "other kind": "entries of other kinds (not upgrade outcomes)",
    "malformed": "malformed outcome entries",
    "not taken": "requests to gather.php not answered 2xx (the handset sends them again)",
    "other request": "requests of other paths or methods",
    "unreadable": "lines that are not lines of the file's format (truncated, damaged)",
    "too long": f"lines longer than {LINE_LIMIT} bytes",
}

_QUOTED = r'"((?:[^"\\]|\\.)*)"'
_COMBINED = re.compile(r'(\S+) (\S+) (\S+) \[([^\]]*)\] ' + _QUOTED + r' ([0-9]{3}) (\S+)'
                       r'(?: ' + _QUOTED + r' ' + _QUOTED + r')?(?: .*)?')
_REQUEST = re.compile(r"([A-Z]+) (.*) (HTTP/[0-9]\.[0-9])")
_TIME = re.compile(r"([0-9]{2})/([A-Z][a-z]{2})/([0-9]{4}):([0-9]{2}):([0-9]{2}):([0-9]{2}) ([-+])([0-9]{2})([0-9]{2})")
_MONTHS = {m: i for i, m in enumerate(("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                                       "Dec"), 1)}
_ENCODED = re.compile(r"(?:[A-Za-z0-9._-]|%[0-9A-Fa-f]{2})*")
_REASON = re.compile(r"(?:[a-z][a-z0-9-]*)?")


@dataclasses.dataclass
class Outcome:
    """One upgrade outcome as a handset reported it."""
    date: str           # YYYYMMDD, the handset's date
    model: str
    id: str
    application: str    # CM or AL
    from_version: str
    to_version: str
    result: str
    reason: str
    received: float     # seconds since the epoch, from the access log; None in the record
    order: int          # position in the input: files in the order given, lines in their order
    where: str          # FILE:LINE


@dataclasses.dataclass
class FileReading:
    """What one file gave: its kind, its outcomes, and each skipped line counted by reason."""
    path: str
    kind: str = None    # "combined", "record"; None while no line told
    lines: int = 0
    outcomes: list = dataclasses.field(default_factory=list)
    skipped: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    # reason -> the first skipped line of that reason, as FILE:LINE: what was wrong
    first: dict = dataclasses.field(default_factory=dict)
    unknown_fields: collections.Counter = dataclasses.field(default_factory=collections.Counter)

    def skip(self, reason, where, why):
        self.skipped[reason] += 1
        self.first.setdefault(reason, f"{where}: {why}")


def _percent_decoded(value):
    """A field as the handset encodes it (letters, digits, '.', '-', '_' and %XX) as text, or
    None when it holds anything else. Bytes that are not UTF-8 stay as they were sent, %XX and
    all, so that two models never read as one."""
    if not _ENCODED.fullmatch(value):
        return None
    raw = re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), value).encode("latin-1")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return value


def _time(text):
    m = _TIME.fullmatch(text)
    if not m or m.group(2) not in _MONTHS:
        return None
    day, _, year, hour, minute, second, sign, zh, zm = m.groups()
    try:
        zone = datetime.timezone((1 if sign == "+" else -1) * datetime.timedelta(hours=int(zh), minutes=int(zm)))
        return datetime.datetime(int(year), _MONTHS[m.group(2)], int(day), int(hour), int(minute), int(second),
                                 tzinfo=zone).timestamp()
    except ValueError:
        return None


def parse_entry(query):
    """An entry (the query string the handset sent) as ("outcome", fields, unknown field names),
    ("refusal", why), ("other kind", why) or ("malformed", why).

    An entry is an upgrade outcome when it names two or more of OWN_FIELDS, the fields only an
    outcome has: the Connection Manager's own entries name a date and a result too, one such
    name may be chance in another kind of entry, two are not, and an outcome cut short still
    counts as a malformed outcome, not as another kind."""
    parts = query.split("&") if query else []
    named = [p.split("=", 1) for p in parts]
    # A handset that refused a signed update.ini tells why, in an entry of its own kind.
    if ["description", "refused"] in named:
        reason = next((n[1] for n in named if n[0] == "reason" and len(n) == 2), "")
        return ("refusal", f"refused update.ini ({reason or 'no reason'})")
    if sum(1 for n in named if n[0] in OWN_FIELDS) < 2:
        return ("other kind", "names no outcome fields" if query else "empty")
    fields, unknown = {}, []
    for n in named:
        if len(n) != 2:
            return ("malformed", f"a field without '=': {n[0][:40]!r}")
        name, value = n
        if name in fields:
            return ("malformed", f"{name} given twice")
        if name in FIELDS:
            fields[name] = value
        else:
            unknown.append(name[:40])
    missing = [f for f in FIELDS if f not in fields]
    if missing:
        return ("malformed", "lacks " + ", ".join(missing))
    date = fields["date"]
    try:
        if not re.fullmatch(r"[0-9]{8}", date):
            raise ValueError
        datetime.date(int(date[:4]), int(date[4:6]), int(date[6:]))
    except ValueError:
        return ("malformed", f"date {date[:20]!r} is not a date YYYYMMDD")
    if not re.fullmatch(r"[0-9a-f]{16}", fields["id"]):
        return ("malformed", f"id {fields['id'][:40]!r} is not 16 lowercase hex digits")
    if fields["upgrade"] not in APPLICATIONS:
        return ("malformed", f"upgrade {fields['upgrade'][:20]!r} is neither CM nor AL")
    if fields["result"] not in RESULTS:
        return ("malformed", f"result {fields['result'][:20]!r} is not one of {', '.join(RESULTS)}")
    if not _REASON.fullmatch(fields["reason"]):
        return ("malformed", f"reason {fields['reason'][:40]!r} is not a word")
    for name in ("model", "from", "to"):
        decoded = _percent_decoded(fields[name])
        if decoded is None:
            return ("malformed", f"{name} {fields[name][:40]!r} is not percent-encoded")
        fields[name] = decoded
    for name in ("model", "to"):
        if not fields[name]:
            return ("malformed", f"{name} is empty")
    return ("outcome", fields, unknown)


def _request(reading, line, where):
    """The request line's entry, or None after counting why there is none."""
    m = _REQUEST.fullmatch(line)
    if not m:
        reading.skip("other request", where, f"not a request line: {line[:60]!r}")
        return None
    method, target = m.group(1), m.group(2)
    path, _, query = target.partition("?")
    # The handsets ask for /gather.php; a server behind a proxy may see it under a prefix.
    if method != "GET" or not (path == "/gather.php" or path.endswith("/gather.php")):
        reading.skip("other request", where, f"{method} {path[:60]}")
        return None
    return query


def _outcome(reading, query, where, received, order):
    parsed = parse_entry(query)
    if parsed[0] != "outcome":
        reading.skip(parsed[0], where, parsed[1] + f": {query[:80]!r}")
        return
    fields, unknown = parsed[1], parsed[2]
    reading.unknown_fields.update(unknown)
    reading.outcomes.append(Outcome(fields["date"], fields["model"], fields["id"], fields["upgrade"], fields["from"],
                                    fields["to"], fields["result"], fields["reason"], received, order, where))


def _combined_line(reading, line, where, order):
    m = _COMBINED.fullmatch(line)
    received = _time(m.group(4)) if m else None
    if received is None:
        reading.skip("unreadable", where, f"not an access log line: {line[:60]!r}")
        return
    # nginx writes a byte it escapes as \xHH, Apache a quote as \": neither is a byte an outcome
    # entry may hold, so the request is taken as written.
    request, status = m.group(5), int(m.group(6))
    query = _request(reading, request, where)
    if query is None:
        return
    if not 200 <= status <= 299:
        reading.skip("not taken", where, f"status {status}")
        return
    _outcome(reading, query, where, received, order)


def _record_line(reading, line, where, order):
    if not _REQUEST.fullmatch(line):
        reading.skip("unreadable", where, f"not a request line: {line[:60]!r}")
        return
    query = _request(reading, line, where)
    if query is not None:
        _outcome(reading, query, where, None, order)


def kind_of(line):
    """The kind of file a line belongs to: "combined", "record" or None."""
    m = _COMBINED.fullmatch(line)
    if m and _time(m.group(4)) is not None:
        return "combined"
    return "record" if _REQUEST.fullmatch(line) else None


def _lines(f):
    """(line as Latin-1 text without its end, or None for a line past LINE_LIMIT) for each line."""
    while True:
        chunk = f.readline(LINE_LIMIT + 1)
        if not chunk:
            return
        if len(chunk) > LINE_LIMIT and not chunk.endswith(b"\n"):
            while chunk and not chunk.endswith(b"\n"):
                chunk = f.readline(1 << 16)
            yield None
            continue
        yield chunk.rstrip(b"\r\n").decode("latin-1")


def read(path, kind=None, order_base=0):
    """Reads one file (kind: "combined", "record", or None to tell it from its first line of
    either kind). Raises OSError when it can't be read."""
    reading = FileReading(path, kind)
    with open(path, "rb") as f:
        for number, line in enumerate(_lines(f), 1):
            reading.lines = number
            where = f"{path}:{number}"
            if line is None:
                reading.skip("too long", where, f"longer than {LINE_LIMIT} bytes")
                continue
            if not line.strip():
                continue
            if reading.kind is None:
                reading.kind = kind_of(line)
                if reading.kind is None:
                    reading.skip("unreadable", where, f"neither an access log line nor a request line: {line[:60]!r}")
                    continue
            parse = _combined_line if reading.kind == "combined" else _record_line
            parse(reading, line, where, order_base + number)
    return reading
