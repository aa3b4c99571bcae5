"""What a rehearsal reads from and writes to an emulated handset's device directory
(docs/device.md): settings files in the handset's code page, the files of its storage, the
restart requests. What the handset reads from its settings files is asked of the program's own
reader (handset_reader.py)."""
import os
import zlib

CM_FOLDER = "프로그램 파일/orvan-airvex cm"
AL_FOLDER = "프로그램 파일/airvex/airvex launcher"
WINDOWS = "Windows"
CM_PROGRAM = CM_FOLDER + "/ConnectionManager.exe"
AL_PROGRAM = AL_FOLDER + "/AIRVEX Launcher.exe"
FIELD_WINDOWS_FILES = ("Vesk.exe", "Tessmark.dll", "Obrin.dll", "Muncel.dll", "Airvex.dll", "airvexsvc.lst")


def settings_text(lines):
    """A settings file as the handset keeps it: CP949 text, CR LF lines."""
    return "".join(line + "\r\n" for line in lines).encode("cp949")


def local_ini(section, version, package, program):
    return settings_text([f"[{section}]", f"Version={version}", f"ZipFile={package}", f"ExeFile={program}"])


def find(folder, name):
    """The host file of `name` in `folder`, matched without regard to case as the handset does;
    None when there is none."""
    try:
        for entry in os.listdir(folder):
            if entry.lower() == name.lower():
                return os.path.join(folder, entry)
    except OSError:
        pass
    return None


def application_files(fs):
    """Every file of the applications' folders and of \\Windows, as {device-relative path: size}."""
    files = {}
    for folder in (CM_FOLDER, AL_FOLDER, WINDOWS):
        base = os.path.join(fs, folder)
        try:
            names = os.listdir(base)
        except OSError:
            continue
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path):
                files[f"{folder}/{name}"] = os.path.getsize(path)
    return files


def crc32(path):
    value = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            value = zlib.crc32(chunk, value)
    return value


def snapshot(fs):
    """Every file of the handset's storage: {device-relative path: (size, modification ns)}."""
    files = {}
    for base, _, names in os.walk(fs):
        for name in names:
            path = os.path.join(base, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            files[os.path.relpath(path, fs)] = (st.st_size, st.st_mtime_ns)
    return files


def changes(before, after):
    """The files a run added, removed and changed, as lines for a person."""
    lines = [f"added {p} ({after[p][0]} bytes)" for p in sorted(after.keys() - before.keys())]
    lines += [f"removed {p}" for p in sorted(before.keys() - after.keys())]
    lines += [f"changed {p} ({before[p][0]} -> {after[p][0]} bytes)" for p in sorted(before.keys() & after.keys())
              if before[p] != after[p]]
    return lines


class Contents:
    """Finds, on the handset's storage as it is now, a file holding exactly a package entry's
    bytes under the entry's name. Where the program puts each file is the program's own
    business: the rehearsal only asks whether it is somewhere on the handset."""

    def __init__(self, fs):
        self.fs = fs
        self.by_name = {}
        for path in snapshot(fs):
            self.by_name.setdefault(os.path.basename(path).lower(), []).append(path)
        self.crcs = {}

    def holds(self, entry, size, crc):
        for path in self.by_name.get(entry.rsplit("/", 1)[-1].lower(), []):
            host = os.path.join(self.fs, path)
            try:
                if os.path.getsize(host) != size:
                    continue
                if path not in self.crcs:
                    self.crcs[path] = crc32(host)
            except OSError:
                continue
            if self.crcs[path] == crc:
                return True
        return False


def restart_requests(device):
    try:
        with open(os.path.join(device, "reboot-requested")) as f:
            return sum(1 for line in f if line.strip())
    except OSError:
        return 0
