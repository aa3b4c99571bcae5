"""The release folder as it will be published, and what can be told of it before any handset
runs: which folder holds update.ini and each package, each model's section as a handset reads it,
and the mistakes a handset would meet (a model without a section, versions of another width, a
package without its local.ini, a digest that doesn't match, a signature no handset checks)."""
import base64
import binascii
import dataclasses
import hashlib
import os
import re
import zipfile

# A handset reads its section's entries from the first 4096 bytes of update.ini.
HANDSET_READS = 4096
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
    cm: Package | None
    al: Package | None
    signed: bool = False  # update.ini.sig is published beside update.ini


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


def strcmp_newer(server, installed):
    """Whether the handset counts `server` as an upgrade of `installed` (byte by byte)."""
    return bool(server) and server.encode("latin-1", "replace") > installed.encode("latin-1", "replace")


def _entry(head, section, key):
    """The value of `key=` after `[section]`, as the handset's text search finds it: the first
    occurrence of the key after the section's name, the rest of its line."""
    start = head.find(("[" + section + "]").encode())
    if start < 0:
        return None
    at = head.find((key + "=").encode(), start)
    if at < 0:
        return None
    value = head[at + len(key) + 1:]
    end = min([i for i in (value.find(b"\r"), value.find(b"\n")) if i >= 0] or [len(value)])
    return value[:end].decode("latin-1")


def read_sections(data):
    head = data[:HANDSET_READS]
    names = re.findall(rb"^\[([^\]\r\n]+)\]", head, re.M)
    sections = {}
    for raw in names:
        name = raw.decode("latin-1")
        if name == "LOGSERVER":
            continue
        sections[name] = {k: v for k in ("CM_Version", "AL_Version", "RequireReboot", "CM_SHA256", "AL_SHA256")
                          if (v := _entry(head, name, k)) is not None}
    return sections


def has_section(release, model):
    return ("[" + model + "]").encode() in release.update_ini[:HANDSET_READS]


def _package(root, folder, preferred):
    where = os.path.join(root, folder)
    names = sorted(n for n in os.listdir(where)
                   if n.lower().endswith(PACKAGE_SUFFIXES) and os.path.isfile(os.path.join(where, n)))
    if preferred in names:
        name = preferred
    elif len(names) == 1:
        name = names[0]
    else:
        return None
    path = os.path.join(where, name)
    with open(path, "rb") as f:
        data = f.read()
    package = Package(folder, name, path, len(data), hashlib.sha256(data).hexdigest(), {})
    if name.lower().endswith(".zip"):
        try:
            with zipfile.ZipFile(path) as z:
                package.entries = {os.path.basename(i.filename): (i.file_size, i.CRC)
                                   for i in z.infolist() if not i.is_dir()}
        except (zipfile.BadZipFile, OSError) as e:
            package.damaged = str(e)
    return package


def load(root, cm_folder=None, al_folder=None, cm_package="cm.zip", al_package="al.zip"):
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
    log = _entry(data[:HANDSET_READS], "LOGSERVER", "URL")
    return Release(root, cm_folder, al_folder, data, read_sections(data), log,
                   _package(root, cm_folder, cm_package), _package(root, al_folder, al_package),
                   os.path.isfile(ini + ".sig"))


def check(release, groups, keys=()):
    """The mistakes that can be told before any run, one line each, as (blocking, line):
    blocking ones make the rehearsal fail. `keys`: the update keys the handsets hold."""
    lines = []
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
    for group in groups:
        section = release.sections.get(group.model)
        if section is None:
            continue
        for key, installed, label in (("CM_Version", group.cm, "Connection Manager"),
                                      ("AL_Version", group.launcher, "Launcher")):
            server = section.get(key, "")
            if installed is None or not server or server == installed:
                continue
            if _numeric_newer(server, installed) and not strcmp_newer(server, installed):
                lines.append((False, f"group {group.name}: update.ini's {key}={server} is not newer than the installed "
                                     f"{installed} byte by byte (another width): these handsets never upgrade the {label}"))
            elif strcmp_newer(server, installed) and _numeric_newer(installed, server):
                lines.append((False, f"group {group.name}: update.ini's {key}={server} counts as newer than the installed "
                                     f"{installed} byte by byte (another width), though it is older"))
    for package, label, key, local_section in ((release.cm, "Connection Manager", "CM_SHA256", "CM_VERSION"),
                                               (release.al, "Launcher", "AL_SHA256", "AL_VERSION")):
        if package is None:
            continue
        where = os.path.join(package.folder, package.name)
        if package.damaged:
            lines.append((False, f"{where}: not a readable zip package ({package.damaged})"))
        elif package.entries and "local.ini" not in {n.lower() for n in package.entries}:
            lines.append((False, f"{where}: holds no local.ini, so a handset never learns the new {label} version "
                                 "and installs the package again at every run"))
        for model, section in sorted(release.sections.items()):
            digest = section.get(key)
            if digest is not None and digest.lower() != package.sha256:
                lines.append((False, f"{where}: its SHA-256 is {package.sha256}, but update.ini's {key} for {model} "
                                     f"says {digest or '(empty)'}: handsets refuse the package"))
    return lines


def _numeric_newer(a, b):
    def parts(v):
        return [int(p) if p.isdigit() else p for p in re.split(r"[.\-_]", v)]
    try:
        return parts(a) > parts(b)
    except TypeError:
        return False
