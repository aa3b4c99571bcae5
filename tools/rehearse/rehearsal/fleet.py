"""The fleet description (docs/rehearse.md): groups of handsets, each with a model, the installed
versions and how its applications behave.

    # comment
    [group office]
    count = 40
    model = CP-X501
    cm = 1.0.0              # installed Connection Manager version, or none
    launcher = 1.0          # installed Launcher version, or none
    cm_package = cm.zip     # the ZipFile of the installed Connection Manager's local.ini
    launcher_package = al.zip
    cm_on_close = close     # close | ignore | after:N | hang
    launcher_on_close = close
    companions = close      # close | stay  (the NVesk and Palomir windows)
    restart = works         # works | fails
    dies_at_start = no      # no | cm | launcher | both: the upgraded application ends at once
    storage = ample         # ample | free:BYTES  (free:BYTES needs root: a tmpfs of that room)
    log_entries = 3

parse() raises FleetError naming the line of the first mistake; nothing of a bad file is used.
"""
import dataclasses
import re


class FleetError(Exception):
    pass


@dataclasses.dataclass
class Group:
    name: str
    count: int = 1
    model: str = "CP-X501"
    cm: str | None = "1.0.0"
    launcher: str | None = "1.0"
    cm_package: str = "cm.zip"
    launcher_package: str = "al.zip"
    cm_on_close: str = "close"
    launcher_on_close: str = "close"
    companions: str = "close"
    restart: str = "works"
    dies_at_start: str = "no"
    storage_free: int | None = None  # bytes free on the handset's storage; None: ample
    log_entries: int = 3


@dataclasses.dataclass
class Handset:
    index: int  # 0-based position in the whole fleet; the shard and the URL prefix use it
    name: str
    group: Group


_CLOSE = re.compile(r"^(close|ignore|hang|after:[1-9][0-9]?)$")
_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]{0,39}$")
# An OEM text as device.ini holds it: printable, no '[' or ']' that would break a section name.
_MODEL = re.compile(r"^[\x21-\x5a\x5c\x5e-\x7e][\x20-\x5a\x5c\x5e-\x7e]{0,35}$")
_VERSION = re.compile(r"^[\x21-\x7e]{1,40}$")
# A package's file name as local.ini's ZipFile holds it: no folder, nothing a URL would change.
_PACKAGE = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}$")


def _value(key, text, where):
    def fail(why):
        raise FleetError(f"{where}: {key} {why}")

    if key == "count":
        if not re.fullmatch(r"[0-9]{1,6}", text) or int(text) == 0:
            fail("must be a number from 1 to 999999")
        return int(text)
    if key == "log_entries":
        if not re.fullmatch(r"[0-9]{1,3}", text) or int(text) > 200:
            fail("must be a number from 0 to 200")
        return int(text)
    if key == "model":
        if not _MODEL.match(text):
            fail("must be the handset's OEM text: 1 to 36 printable characters, no [ or ]")
        return text
    if key in ("cm", "launcher"):
        if text == "none":
            return None
        if not _VERSION.match(text) or ";" in text:
            fail("must be a version (printable, no blanks or ';') or none")
        return text
    if key in ("cm_package", "launcher_package"):
        if not _PACKAGE.match(text):
            fail("must be a file name (letters, digits, '.', '-', '_'; no folder)")
        return text
    if key in ("cm_on_close", "launcher_on_close"):
        if not _CLOSE.match(text):
            fail("must be close, ignore, after:N (1 to 99) or hang")
        return text
    if key == "companions":
        if text not in ("close", "stay"):
            fail("must be close or stay")
        return text
    if key == "restart":
        if text not in ("works", "fails"):
            fail("must be works or fails")
        return text
    if key == "dies_at_start":
        if text not in ("no", "cm", "launcher", "both"):
            fail("must be no, cm, launcher or both")
        return text
    if key == "storage":
        if text == "ample":
            return None
        m = re.fullmatch(r"free:([0-9]{1,10})", text)
        if not m:
            fail("must be ample or free:BYTES")
        return int(m.group(1))
    raise FleetError(f"{where}: unknown key {key}")


def parse(text, source="fleet"):
    groups = []
    seen = set()
    for number, raw in enumerate(text.splitlines(), 1):
        where = f"{source}, line {number}"
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        m = re.fullmatch(r"\[group\s+(\S+)\]", line)
        if m:
            if not _NAME.match(m.group(1)):
                raise FleetError(f"{where}: a group name is 1 to 40 letters, digits, '-', '_' or '.'")
            if m.group(1) in seen:
                raise FleetError(f"{where}: group {m.group(1)} is named twice")
            seen.add(m.group(1))
            groups.append(Group(m.group(1)))
            continue
        if "=" not in line:
            raise FleetError(f"{where}: expected [group NAME] or KEY = VALUE")
        if not groups:
            raise FleetError(f"{where}: a KEY = VALUE line before the first [group NAME]")
        key, value = (part.strip() for part in line.split("=", 1))
        field = "storage_free" if key == "storage" else key
        setattr(groups[-1], field, _value(key, value, where))
    if not groups:
        raise FleetError(f"{source}: no group")
    return groups


def older_version(version):
    """An older version of the same width: its last non-zero digit one less ("1.1.0" -> "1.0.0",
    "2.10" -> "2.00"), or None when it has no such digit."""
    for i in range(len(version) - 1, -1, -1):
        if version[i] in "123456789":
            return version[:i] + str(int(version[i]) - 1) + version[i + 1:]
    return None


def default_fleet(sections):
    """The fleet used when none is given: for each model that update.ini names, eight handsets one
    version back (due for both applications) and two more whose Launcher closes only at the
    second request (the upgrader asks it once a second)."""
    groups = []
    for model, entries in sections.items():
        cm_new, al_new = entries.get("CM_Version", ""), entries.get("AL_Version", "")
        tag = re.sub(r"[^A-Za-z0-9]+", "-", model).strip("-").lower() or "model"
        back = dict(cm=older_version(cm_new) if cm_new else "1.0.0",
                    launcher=older_version(al_new) if al_new else "1.0")
        groups.append(Group(f"{tag}-due", count=8, model=model, **back))
        groups.append(Group(f"{tag}-slow", count=2, model=model, launcher_on_close="after:2", **back))
    return groups


_DESCRIBED = ("count", "model", "cm", "launcher", "cm_package", "launcher_package", "cm_on_close",
              "launcher_on_close", "companions", "restart", "dies_at_start", "storage", "log_entries")


def text(groups, heading=""):
    """`groups` as a fleet file that parse() reads back the same: every key written out."""
    lines = [f"# {line}" for line in heading.splitlines()]
    for g in groups:
        lines += ["", f"[group {g.name}]"]
        for key in _DESCRIBED:
            value = getattr(g, "storage_free" if key == "storage" else key)
            if key == "storage":
                value = "ample" if value is None else f"free:{value}"
            lines.append(f"{key} = {'none' if value is None else value}")
    return "\n".join(lines).lstrip("\n") + "\n"


def handsets(groups):
    out = []
    for group in groups:
        for n in range(1, group.count + 1):
            out.append(Handset(len(out), f"{group.name}-{n:03d}", group))
    return out


def shard(fleet, k, n):
    """The K-th of N slices (1-based): every N-th handset, so that each slice mixes the groups."""
    return [h for h in fleet if h.index % n == k - 1]
