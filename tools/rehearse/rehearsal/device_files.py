"""What a rehearsal reads from and writes to an emulated handset's device directory
(docs/device.md): settings files in the handset's code page, the installed versions, the
application files, the restart requests."""
import os
import zlib

CM_FOLDER = "프로그램 파일/orvan-airvex cm"
AL_FOLDER = "프로그램 파일/airvex/airvex launcher"
WINDOWS = "Windows"
CM_PROGRAM = CM_FOLDER + "/ConnectionManager.exe"
AL_PROGRAM = AL_FOLDER + "/AIRVEX Launcher.exe"
# Files of the Connection Manager's package that go to \Windows; of the Launcher's, the service
# list goes to \Windows and a brivaner.ini to the Connection Manager's folder (docs/operators.md).
CM_TO_WINDOWS = {"vesk.exe", "tessmark.dll", "obrin.dll", "muncel.dll", "airvex.dll"}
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


def installed_version(fs, folder, section):
    """local.ini's Version in `folder`, or None when there is no local.ini or no such line."""
    path = find(os.path.join(fs, folder), "local.ini")
    if path is None:
        return None
    try:
        text = open(path, "rb").read().decode("cp949", "replace")
    except OSError:
        return None
    inside = False
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            inside = line == f"[{section}]"
        elif inside and line.startswith("Version="):
            return line[len("Version="):]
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


def package_destination(kind, entry):
    """The folder where an entry of the application's zip package ends."""
    lower = entry.lower()
    if kind == "cm":
        return WINDOWS if lower in CM_TO_WINDOWS else CM_FOLDER
    if lower == "airvexsvc.lst":
        return WINDOWS
    if lower == "brivaner.ini":
        return CM_FOLDER
    return AL_FOLDER


def restart_requests(device):
    try:
        with open(os.path.join(device, "reboot-requested")) as f:
            return sum(1 for line in f if line.strip())
    except OSError:
        return 0
