"""Builds small releases laid out as published (cm/update.ini, cm/cm.zip, al/al.zip or al/al.cab),
each optionally with one mistake, for the rehearsal's tests and benchmark."""
import base64
import hashlib
import io
import os
import subprocess
import tempfile
import zipfile

COMPANIONS = ("Vesk.exe", "Tessmark.dll", "Obrin.dll", "Muncel.dll", "Airvex.dll")


def _crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp949")


def _zip(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(name, (2024, 5, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def _cab(files, cabmake, folder):
    """The Launcher's files as a handset CAB made by cabmake (docs/cab.md): every file into
    `folder` (the Launcher's), the service list into \\Windows, a registry value and a shortcut."""
    with tempfile.TemporaryDirectory(prefix="release-cab-") as work:
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        listed = [name for name in files if name != "airvexsvc.lst"]
        inf = ["[CEStrings]", 'AppName = "AIRVEX Launcher"', f"InstallDir = {folder}",
               "[DefaultInstall]", "CopyFiles = Files.Launcher, Files.Windows", "AddReg = Reg.Launcher",
               "CEShortcuts = Links.Launcher", "[DestinationDirs]", "Files.Launcher = 0, %InstallDir%",
               "Files.Windows = 0, %CE2%", "[Files.Launcher]"] + [f'"{name}"' for name in listed] + [
               "[Files.Windows]", '"airvexsvc.lst"', "[Reg.Launcher]",
               'HKLM, SOFTWARE\\Airvex\\Launcher, Version, 0x00000000, "release"',
               "[Links.Launcher]", '"AIRVEX Launcher", 1, %InstallDir%']
        with open(os.path.join(work, "al.inf"), "w", encoding="utf-8") as f:
            f.write("\n".join(inf) + "\n")
        subprocess.run([cabmake, os.path.join(work, "al.inf"), os.path.join(work, "al.cab")], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "al.cab"), "rb") as f:
            return f.read()


def make_key(pem):
    """A new Ed25519 key pair in `pem`, made as docs/operators.md makes one; returns its public
    half as brivaner.ini's UPDATE_KEY= holds it."""
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", pem], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE).stdout
    return base64.b64encode(der[-32:]).decode()


def sign(path, pem):
    """`path`.sig beside `path`: its signature with the key in `pem`, in base64 on one line."""
    signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", path],
                               check=True, stdout=subprocess.PIPE).stdout
    with open(path + ".sig", "wb") as f:
        f.write(base64.b64encode(signature))


def build(root, cm="1.1.0", al="1.1", models=("CP-X501",), require_reboot="0", local_ini=True,
          wrong_digest=False, padding=0, log_server="10.0.12.45", sign_with=None, edit_after_signing=False,
          flat=False, leave_out=(), cm_extra=None, damaged=False, al_cab=None,
          cab_folder="%CE1%\\airvex\\airvex launcher", cm_rollout=None):
    """Writes the release under `root`. `padding` adds a file of that many bytes to the Connection
    Manager's package (a package a nearly full storage can't take). `sign_with`: a private key's
    PEM file that signs update.ini into update.ini.sig, after which `edit_after_signing` adds a
    comment line to update.ini (an edit made after signing). `flat` puts everything in `root`
    itself rather than in cm/ and al/; `leave_out` names packages ("cm.zip", "al.zip") that are
    not written though update.ini names their digests; `cm_extra` adds entries (name -> bytes)
    to the Connection Manager's package. `damaged` cuts the Connection Manager's package after
    its first half (update.ini gives the digest of what is published). `al_cab`: the path of
    cabmake, which makes the Launcher's package a CAB, al.cab, installing into `cab_folder`.
    `cm_rollout`: the CM_Rollout= of each model's section (None: no such line)."""
    al_package = "al.cab" if al_cab else "al.zip"
    cm_files = {name: f"{name} {cm} (release)\n".encode() for name in COMPANIONS}
    cm_files["readme.txt"] = f"Connection Manager {cm}\n".encode()
    if padding:
        cm_files["maps.dat"] = os.urandom(padding)
    cm_files.update(cm_extra or {})
    al_files = {"airvexsvc.lst": f"airvexsvc.lst {al} (release)\n".encode(),
                "skin.dat": f"Launcher {al} skin\n".encode()}
    if local_ini:
        cm_files["local.ini"] = _crlf(["[CM_VERSION]", f"Version={cm}", "ZipFile=cm.zip", "ExeFile=ConnectionManager.exe"])
        al_files["local.ini"] = _crlf(["[AL_VERSION]", f"Version={al}", f"ZipFile={al_package}",
                                       "ExeFile=AIRVEX Launcher.exe"])
    cm_zip, al_zip = _zip(cm_files), (_cab(al_files, al_cab, cab_folder) if al_cab else _zip(al_files))
    if damaged:
        cm_zip = cm_zip[:len(cm_zip) // 2]
    cm_digest = hashlib.sha256(cm_zip).hexdigest()
    if wrong_digest:
        cm_digest = hashlib.sha256(b"another package").hexdigest()
    lines = []
    for model in models:
        lines += [f"[{model}]", f"CM_Version={cm}", f"AL_Version={al}", f"RequireReboot={require_reboot}",
                  f"CM_SHA256={cm_digest}", f"AL_SHA256={hashlib.sha256(al_zip).hexdigest()}"]
        lines += ([f"CM_Rollout={cm_rollout}"] if cm_rollout is not None else []) + [""]
    lines += ["[LOGSERVER]", f"URL={log_server}"]
    cm_dir, al_dir = (root, root) if flat else (os.path.join(root, "cm"), os.path.join(root, "al"))
    os.makedirs(cm_dir, exist_ok=True)
    os.makedirs(al_dir, exist_ok=True)
    ini = os.path.join(cm_dir, "update.ini")
    with open(ini, "wb") as f:
        f.write(_crlf(lines))
    if sign_with:
        sign(ini, sign_with)
        if edit_after_signing:
            with open(ini, "ab") as f:
                f.write(b"; checked\r\n")
    for folder, name, data in ((cm_dir, "cm.zip", cm_zip), (al_dir, al_package, al_zip)):
        if name not in leave_out:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return root


if __name__ == "__main__":
    import sys
    build(sys.argv[1])
