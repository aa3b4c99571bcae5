"""Builds small releases laid out as published (cm/update.ini, cm/cm.zip, al/al.zip), each
optionally with one mistake, for the rehearsal's tests and benchmark."""
import hashlib
import io
import os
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


def build(root, cm="1.1.0", al="1.1", models=("CP-X501",), require_reboot="0", local_ini=True,
          wrong_digest=False, padding=0, log_server="10.0.12.45"):
    """Writes the release under `root`. `padding` adds a file of that many bytes to the Connection
    Manager's package (a package a nearly full storage can't take)."""
    cm_files = {name: f"{name} {cm} (release)\n".encode() for name in COMPANIONS}
    cm_files["readme.txt"] = f"Connection Manager {cm}\n".encode()
    if padding:
        cm_files["maps.dat"] = os.urandom(padding)
    al_files = {"airvexsvc.lst": f"airvexsvc.lst {al} (release)\n".encode(),
                "skin.dat": f"Launcher {al} skin\n".encode()}
    if local_ini:
        cm_files["local.ini"] = _crlf(["[CM_VERSION]", f"Version={cm}", "ZipFile=cm.zip", "ExeFile=ConnectionManager.exe"])
        al_files["local.ini"] = _crlf(["[AL_VERSION]", f"Version={al}", "ZipFile=al.zip", "ExeFile=AIRVEX Launcher.exe"])
    cm_zip, al_zip = _zip(cm_files), _zip(al_files)
    cm_digest = hashlib.sha256(cm_zip).hexdigest()
    if wrong_digest:
        cm_digest = hashlib.sha256(b"another package").hexdigest()
    lines = []
    for model in models:
        lines += [f"[{model}]", f"CM_Version={cm}", f"AL_Version={al}", f"RequireReboot={require_reboot}",
                  f"CM_SHA256={cm_digest}", f"AL_SHA256={hashlib.sha256(al_zip).hexdigest()}", ""]
    lines += ["[LOGSERVER]", f"URL={log_server}"]
    os.makedirs(os.path.join(root, "cm"), exist_ok=True)
    os.makedirs(os.path.join(root, "al"), exist_ok=True)
    with open(os.path.join(root, "cm", "update.ini"), "wb") as f:
        f.write(_crlf(lines))
    with open(os.path.join(root, "cm", "cm.zip"), "wb") as f:
        f.write(cm_zip)
    with open(os.path.join(root, "al", "al.zip"), "wb") as f:
        f.write(al_zip)
    return root


if __name__ == "__main__":
    import sys
    build(sys.argv[1])
