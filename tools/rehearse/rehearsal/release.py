"""The release folder as it will be published, and what can be told of it before any handset
runs: which folder holds update.ini and each package, each model's section as a handset reads it,
and what is plainly wrong with the files (a model without a section, a package that isn't where
the handsets ask for it, a package without its local.ini, a digest that doesn't match, a
signature no handset checks). What a handset makes of them, its own runs show."""
import base64
import binascii
import dataclasses
import datetime
import hashlib
import os
import re
import subprocess
import time
import zipfile

from . import handset_reader as hr

PACKAGE_SUFFIXES = (".zip", ".cab", ".exe")


class ReleaseError(Exception):
    pass


@dataclasses.dataclass
class Package:
    folder: str        # relative to the release root, "" or "cm"
    name: str          # the file name, as local.ini's ZipFile names it
    path: str          # host path
    size: int
    sha256: str
    entries: dict      # zip entry name -> (size, crc32); empty for a CAB or a program
    damaged: str = ""  # why the zip can't be read, when it can't


@dataclasses.dataclass
class Release:
    root: str
    cm_folder: str
    al_folder: str
    update_ini: bytes
    sections: dict     # model -> {key: value}, as the handset reads them
    log_server: str | None
    signed: bool = False  # update.ini.sig is published beside update.ini
    # [SIGNATURE]'s Serial and Expires: (text, value as the program takes it, None if it refuses it)
    signature_fields: dict = dataclasses.field(default_factory=dict)
    _packages: dict = dataclasses.field(default_factory=dict)

    def package(self, kind, name):
        """The package a handset asks for: `name` (its local.ini's ZipFile) in the folder of the
        Connection Manager ("cm") or of the Launcher ("al"), exactly where its URL points; None
        when the release has no such file, as the server then answers 404."""
        if (kind, name) not in self._packages:
            folder = self.cm_folder if kind == "cm" else self.al_folder
            self._packages[kind, name] = _package(self.root, folder, name)
        return self._packages[kind, name]

    def path_of(self, kind, name):
        """Where the handset's request for `name` points, relative to the release folder."""
        folder = self.cm_folder if kind == "cm" else self.al_folder
        return f"{folder}/{name}" if folder else name

    def update_ini_sha256(self):
        return hashlib.sha256(self.update_ini).hexdigest()


def update_key(text):
    """An update key as brivaner.ini takes it (UPDATE_KEY=): 44 characters, the base64 of a 32-byte
    Ed25519 public key. Returns it, or raises ReleaseError saying what is wrong."""
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raw = b""
    if len(text) != 44 or len(raw) != 32:
        raise ReleaseError(f"--update-key {text!r} is not the base64 of a 32-byte Ed25519 public key "
                           "(44 characters, as docs/operators.md makes it)")
    return text


def named_models(data):
    """The section names of update.ini's lines "[NAME]": the models it may be meant for."""
    return {m.decode("latin-1") for m in re.findall(rb"^\[([^\]\r\n]+)\]", data, re.M)} - {"LOGSERVER"}


def has_section(release, model):
    """Whether the handsets of `model` find anything in update.ini, as the program's text search
    reads it."""
    return model in release.sections


def _package(root, folder, name):
    path = os.path.join(root, folder, name)
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    package = Package(folder, name, path, len(data), hashlib.sha256(data).hexdigest(), {})
    if name.lower().endswith(".zip"):
        try:
            with zipfile.ZipFile(path) as z:
                package.entries = {i.filename: (i.file_size, i.CRC) for i in z.infolist() if not i.is_dir()}
        except (zipfile.BadZipFile, OSError) as e:
            package.damaged = str(e)
    return package


def load(root, cedev, scratch, models=(), cm_folder=None, al_folder=None):
    """The release at `root`. Its sections are read by the program's own reader (`cedev`, in
    the scratch device `scratch`), for the models update.ini names and `models`."""
    root = os.path.abspath(root)
    if cm_folder is None:
        cm_folder = "cm" if os.path.isfile(os.path.join(root, "cm", "update.ini")) else ""
    if al_folder is None:
        al_folder = "al" if os.path.isdir(os.path.join(root, "al")) else cm_folder
    ini = os.path.join(root, cm_folder, "update.ini")
    if not os.path.isfile(ini):
        raise ReleaseError(f"{root}: no update.ini (looked in {os.path.join(root, cm_folder)})")
    with open(ini, "rb") as f:
        data = f.read()
    try:
        sections, log, signature_fields = hr.sections(cedev, data, named_models(data) | set(models), scratch)
    except (hr.ReaderError, subprocess.CalledProcessError) as e:
        raise ReleaseError(f"can't read {ini} with the program's reader: {e}")
    return Release(root, cm_folder, al_folder, data, sections, log, os.path.isfile(ini + ".sig"), signature_fields)


# An expiry closer than this is told of: the release must be signed again before it.
EXPIRY_WARNING = datetime.timedelta(days=7)


def serial_value(text):
    """A previous release's serial given on the command line, or None when it is no whole number
    below 2**32."""
    return int(text) if re.fullmatch(r"[0-9]{1,10}", text) and int(text) < 2**32 else None


def check_signature_fields(release, previous_serial=None, now=None):
    """What the [SIGNATURE] section tells before any run, as (blocking, line): an expiry past or
    within EXPIRY_WARNING of `now` (UTC; default: this machine's clock), a serial that is not
    above `previous_serial` (the last published release's, when given), values the handsets
    can't read."""
    lines = []
    # Each value as the program reads it (handset_reader.SIGNATURE_KEYS): no second reader here.
    fields = release.signature_fields
    serial_text, serial = fields.get("Serial", ("", "0"))
    expires_text, expires = fields.get("Expires", (None, None))
    if serial is not None:
        serial = int(serial)
    if serial is None:
        lines.append((True, f"[SIGNATURE] Serial={serial_text} is not a whole number below 4294967296: every "
                            "handset under a key refuses update.ini"))
    elif previous_serial is not None and serial < previous_serial:
        lines.append((True, f"[SIGNATURE] Serial={serial} is below {previous_serial}, the previous release's: every "
                            "handset that took it refuses this update.ini as a replay"))
    elif previous_serial is not None and serial == previous_serial:
        lines.append((False, f"[SIGNATURE] Serial={serial} is the previous release's: give a changed release a higher "
                             "serial, or a handset can be served either one"))
    if expires_text is None:
        return lines
    if expires is not None:
        expires = datetime.datetime.strptime(expires, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    now = now or datetime.datetime.now(datetime.timezone.utc)
    if expires is None:
        lines.append((True, f"[SIGNATURE] Expires={expires_text} is not a UTC time such as 2027-02-01T00:00:00Z: every "
                            "handset under a key refuses update.ini"))
    elif expires <= now:
        lines.append((True, f"[SIGNATURE] Expires={expires_text} is past: every handset whose clock is right refuses "
                            "update.ini"))
    elif expires - now < EXPIRY_WARNING:
        left = expires - now
        lines.append((False, f"[SIGNATURE] Expires={expires_text} is {left.days} days and {left.seconds // 3600} hours "
                             "away: sign the release again, with a higher serial, before then"))
    return lines


def check(release, groups, keys=(), previous_serial=None, now=None):
    """The mistakes that can be told before any run, one line each, as (blocking, line):
    blocking ones make the rehearsal fail. `keys`: the update keys the handsets hold;
    `previous_serial`, `now`: as check_signature_fields takes them."""
    lines = []
    if keys or release.signed:
        lines += check_signature_fields(release, previous_serial, now)
    signature = os.path.join(release.cm_folder, "update.ini.sig")
    if release.signed and not keys:
        lines.append((False, f"{signature} is published, but no --update-key was given: the handsets hold no "
                             "key and the signature was not checked"))
    elif keys and not release.signed:
        lines.append((True, f"there is no {signature}, and the handsets hold an update key: every one of them "
                            "refuses update.ini and nothing is upgraded"))
    for model in sorted({g.model for g in groups}):
        if not has_section(release, model):
            lines.append((True, f"model {model} matches no section of update.ini: its handsets are never upgraded"))
    seen = set()
    for group in groups:
        for kind, name, installed, label, key in (
                ("cm", group.cm_package, group.cm, "Connection Manager", "CM_SHA256"),
                ("al", group.launcher_package, group.launcher, "Launcher", "AL_SHA256")):
            if installed is None or (kind, name) in seen:
                continue
            seen.add((kind, name))
            package, where = release.package(kind, name), release.path_of(kind, name)
            if package is None:
                lines.append((False, f"there is no {where}: the handsets whose {label} local.ini says ZipFile={name} "
                                     f"ask for it and the server answers 404"))
                continue
            if package.damaged:
                lines.append((False, f"{where}: not a readable zip package ({package.damaged})"))
            elif package.entries and "local.ini" not in {n.lower() for n in package.entries}:
                lines.append((False, f"{where}: holds no local.ini, so a handset never learns the new {label} version "
                                     "and installs the package again at every run"))
            for model, section in sorted(release.sections.items()):
                digest = section.get(key)
                if digest is not None and digest.lower() != package.sha256:
                    lines.append((False, f"{where}: its SHA-256 is {package.sha256}, but update.ini's {key} for {model} "
                                         f"says {digest or '(empty)'}"))
    return lines



def numeric_order(a, b):
    """How two versions compare as an operator reads them, number by number: -1, 0 or 1, None
    when they don't read as numbers. Not the handset's order (that is byte by byte, and the
    handsets' own runs show it): the operator's intent, to tell an upgrade from a downgrade."""
    def parts(v):
        return [int(p) for p in re.split(r"[.\-_]", v)]
    try:
        x, y = parts(a), parts(b)
    except ValueError:
        return None
    return (x > y) - (x < y)


def _file_sha256(path):
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
    except OSError:
        return None
    return digest.hexdigest()


def context(release, groups, fleet_file, keys, program):
    """What a report covers, for its header: the release and its digests, the fleet, the date,
    the program and the keys the handsets held."""
    packages = {}
    for g in groups:
        for kind, name, installed in (("cm", g.cm_package, g.cm), ("al", g.launcher_package, g.launcher)):
            if installed is not None:
                package = release.package(kind, name)
                packages[release.path_of(kind, name)] = package.sha256 if package else None
    return {
        "release": release.root,
        "update_ini": os.path.join(release.cm_folder, "update.ini"),
        "update_ini_sha256": release.update_ini_sha256(),
        "packages": dict(sorted(packages.items())),
        "signed": release.signed,
        "keys": list(keys),
        "fleet": os.path.abspath(fleet_file) if fleet_file else "the built-in fleet",
        "groups": [f"{g.name}: {g.count} x {g.model}, CM {g.cm or 'none'}, Launcher {g.launcher or 'none'}"
                   for g in groups],
        "date": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
        "program": program,
        "program_sha256": _file_sha256(program),
    }
