"""What a handset reads from its settings files, asked of the program's own INI reader through
`cedev ini` (docs/cedev.md): the handset's section of update.ini as its text search finds it,
and the installed versions as the line lookup reads local.ini. The rehearsal keeps no reader of
its own that could come to differ from the handset's."""
import os
import re
import subprocess
import urllib.parse

from . import device_files as df

# The entries of the handset's section of update.ini the rehearsal reports.
SECTION_KEYS = ("CM_Version", "AL_Version", "RequireReboot", "CM_SHA256", "AL_SHA256", "CM_Rollout", "AL_Rollout")
# The entries of update.ini's [SIGNATURE] section that limit how long and to whom it is current.
# Each is asked as it stands and as the program reads it (docs/cedev.md).
SIGNATURE_KEYS = {"Serial": "serial", "Expires": "utc-time"}
CM_LOCAL_INI = "\\" + df.CM_FOLDER.replace("/", "\\") + "\\local.ini"
AL_LOCAL_INI = "\\" + df.AL_FOLDER.replace("/", "\\") + "\\local.ini"


class ReaderError(Exception):
    pass


def ask(cedev, device, path, queries, env=None):
    """The answers of `cedev ini` for `queries` on the device's file `path`: a value each, None
    for a lookup that finds nothing, "" for a value a query's reading refuses."""
    run = subprocess.run([cedev, "--device", device, "ini", path, *queries], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = run.stdout.decode("utf-8", "replace").split("\n")
    if run.returncode != 0 or len(lines) < len(queries):
        raise ReaderError(f"cedev ini {path}: {run.stderr.decode(errors='replace').strip() or run.returncode}")
    return [line[len("found "):] if line.startswith("found ") else "" if line == "unreadable" else None
            for line in lines[:len(queries)]]


def sections(cedev, update_ini, models, scratch, env=None):
    """({model: {key: value}} for each model whose handsets find an entry in update.ini (the bytes
    `update_ini`), the log server's URL or None, {key: (text, value as the program takes it or
    None when it refuses it)} of the [SIGNATURE] entries found),
    read in the scratch device `scratch` (made here when missing)."""
    if not os.path.isdir(os.path.join(scratch, "fs")):
        subprocess.run([cedev, "init", scratch], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    with open(os.path.join(scratch, "fs", "Temp", "update.ini"), "wb") as f:
        f.write(update_ini)
    models = sorted(set(models))
    queries = ([f"{m}/{k}=" for m in models for k in SECTION_KEYS] + [q for k, r in SIGNATURE_KEYS.items() for q in (f"SIGNATURE/{k}=", f"SIGNATURE/{k}=@{r}")] +
               ["LOGSERVER/URL"])
    answers = ask(cedev, scratch, "\\Temp\\update.ini", queries, env)
    found = {}
    for i, model in enumerate(models):
        entries = dict(zip(SECTION_KEYS, answers[i * len(SECTION_KEYS):(i + 1) * len(SECTION_KEYS)]))
        entries = {k: v for k, v in entries.items() if v is not None}
        if entries:
            found[model] = entries
    given = answers[-1 - 2 * len(SIGNATURE_KEYS):-1]
    signature = {k: (given[2 * i].strip(), given[2 * i + 1] or None)
                 for i, k in enumerate(SIGNATURE_KEYS) if given[2 * i] is not None}
    return found, answers[-1], signature


def installed_versions(cedev, device, env=None):
    """(Connection Manager, Launcher): local.ini's Version as the handset reads it, None for a
    local.ini or a line that isn't there."""
    cm = ask(cedev, device, CM_LOCAL_INI, ["CM_VERSION/Version"], env)[0]
    al = ask(cedev, device, AL_LOCAL_INI, ["AL_VERSION/Version"], env)[0]
    return cm, al


def queued_outcomes(cedev, device, env=None):
    """The entries of the handset's log queue that tell of an upgrade that failed or was rolled
    back, as the program queued them (docs/operators.md): [{"upgrade": "CM", "from": ..., "to":
    ..., "result": ..., "reason": ...}], oldest first."""
    run = subprocess.run([cedev, "--device", device, "export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\LOG", "-"],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        return []
    entries = []
    for line in run.stdout.decode("utf-8", "replace").splitlines():
        m = re.fullmatch(r'"([0-9]+)"="(.*)"', line.strip())
        if not m or "&upgrade=" not in m.group(2):
            continue
        fields = dict(part.split("=", 1) for part in m.group(2).split("&") if "=" in part)
        entries.append((int(m.group(1)), {k: urllib.parse.unquote(fields.get(k, ""))
                                          for k in ("upgrade", "from", "to", "result", "reason")}))
    return [entry for _, entry in sorted(entries, key=lambda e: e[0])]
