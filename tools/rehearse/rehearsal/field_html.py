"""The field report as one self-contained HTML page, built as the rehearsal's page is: no script,
no fetch, figures as inline SVG, each figure with a data-figure attribute that a test reads."""
from . import field_report as fr
from .field_log import RESULTS, SKIPS
from .html_report import STYLE, _bars, _e


def _version_table(f, v):
    number = f"{v['application']} {v['to']}"
    out = [f"<h2>{_e(fr.NAMES[v['application']])} {_e(v['to'])}</h2>",
           "<table><tr><th>model</th><th>handsets</th>" + "".join(f"<th>{r}</th>" for r in RESULTS)
           + "<th>took the version</th><th>failed or rolled back of the attempts</th><th>reasons</th></tr>"]
    fleet = f" (fleet {f['fleet']})" if f["fleet"] else ""
    for row in v["models"] + [v["all"]]:
        model = row["model"] if row["model"] is not None else "all models"
        key = _e(f"{number} {model}")
        cells = [("handsets", row["handsets"])] + [(r, row["results"][r]) for r in RESULTS] + [
            ("took", fr.percent(row["took"], row["took_of"])), ("failed-share", fr.percent(row["failures"], row["attempts"]))]
        label = _e(model) + (_e(fleet) if row["model"] is None else "")
        style = "" if row["passes"] else " class='failed'"
        out.append(f"<tr{style}><td>{label}</td>" + "".join(
            f"<td data-figure='{name}' data-key='{key}'>{_e(value)}</td>" for name, value in cells)
            + f"<td>{_e(fr.reasons_text(row))}</td></tr>")
    out.append("</table>")
    days = v["all"]["days"]
    out.append("<table><tr><th>day (the handset's date)</th>" + "".join(f"<th>{r}</th>" for r in RESULTS) + "</tr>")
    for day, counts in days.items():
        out.append(f"<tr><td>{_e(day)}</td>" + "".join(
            f"<td data-figure='day' data-key='{_e(number)} {_e(day)}' data-outcome='{r}'>{counts[r]}</td>"
            for r in RESULTS) + "</tr>")
    out.append("</table>")
    if "received" in v["all"]:
        out.append(f"<p>Received from {_e(v['all']['received'][0])} to {_e(v['all']['received'][1])}.</p>")
    out.append(_bars([c["ok"] for c in days.values()], list(days), "the handset's date", "handsets that took it"))
    out.append(_bars([c["failed"] + c["rolled-back"] for c in days.values()], list(days), "the handset's date",
                     "handsets that failed or rolled back", colour="#a44"))
    return "".join(out)


def page(f):
    passed, line = fr.verdict(f)
    out = ["<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>",
           "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; style-src 'unsafe-inline'\">",
           "<title>Field report: " + _e(line.split(":", 1)[0]) + "</title><style>", STYLE, "</style></head>",
           "<body><h1>Field report</h1>",
           f"<p class='verdict {'upgraded' if passed else 'failed'}' data-figure='verdict'>{_e(line)}</p>",
           "<div class='figures'>"]
    for key, label in (("outcome_entries", "outcome entries"), ("handsets", "handsets"),
                       ("counted", "counted (per application and version)"), ("repeated", "repeated or replaced")):
        out.append(f"<span><b data-figure='{key}'>{f[key]}</b> {label}</span>")
    out.append("</div>")
    for v in f["versions"]:
        out.append(_version_table(f, v))
    out.append("<h2>What was read</h2><table class='about'><tr><th>file</th><th>kind</th><th>lines</th>"
               "<th>outcome entries</th><th>not counted</th></tr>")
    for entry in f["files"]:
        skipped = "; ".join(f"{n} {SKIPS[k]} (first: {entry['first_skipped'][k]})" for k, n in entry["skipped"].items())
        out.append(f"<tr><td><code>{_e(entry['file'])}</code></td><td>{_e(entry['format'] or '-')}</td>"
                   f"<td>{entry['lines']}</td><td>{entry['outcomes']}</td><td>{_e(skipped) or 'none'}</td></tr>")
    out.append("</table><p>Lines not counted: " + (", ".join(
        f"<b data-figure='skipped' data-key='{_e(k)}'>{n}</b> {_e(SKIPS[k])}" for k, n in f["skipped"].items())
        or "none") + ".</p>")
    if f["unknown_fields"]:
        out.append("<p>Fields ignored in outcome entries: "
                   + _e(", ".join(f"{n} ({c})" for n, c in f["unknown_fields"].items())) + ".</p>")
    out.append("</body></html>")
    return "\n".join(out)


def write_html(path, f):
    with open(path, "w", encoding="utf-8") as out:
        out.write(page(f))
