"""The rehearsal's report as one self-contained HTML page: no script, no fetch (its content
security policy forbids any), figures drawn as inline SVG. Each figure carries a data-figure
attribute so that a test can read what the page shows.

Its size stays bounded whatever the fleet: handsets that failed the same way share one entry
(their causes, their names, one timeline and one trace), and past MAX_DETAILED groups an entry
holds the causes and the names alone."""
import html
import math
import os

from . import summary
from . import trace as tr

MAX_DETAILED = 20       # groups of causes shown with a timeline and a trace
MAX_TRACE_LINES = 200   # lines of the raw trace shown under a timeline
MAX_TIMELINE_ROWS = 300
SHOWN_NAMES = 20        # handsets of a group named before the rest are folded
# The notices are Korean: a font that has Hangul comes first (fonts-nanum, or fonts-noto-cjk).
FONTS = '"NanumGothic", "Nanum Gothic", "Noto Sans CJK KR", "Noto Sans KR", sans-serif'

STYLE = """
body { font: 14px/1.4 %s; margin: 1.5em; color: #222; max-width: 80em; }
table { border-collapse: collapse; margin: .5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: .2em .6em; text-align: right; vertical-align: top; }
th:first-child, td:first-child { text-align: left; }
table.about td, table.about th, table.timeline td, table.timeline th { text-align: left; }
table.timeline td:first-child { text-align: right; white-space: nowrap; }
.figures span { display: inline-block; margin: 0 1.2em .8em 0; }
.figures b { font-size: 1.4em; }
.failed { color: #a00; } .upgraded { color: #070; } .unchanged { color: #555; }
.verdict { font-size: 1.3em; font-weight: bold; padding: .4em .6em; border: 2px solid; }
.cause { margin: 1em 0; padding: .5em .8em; border-left: 4px solid #a00; background: #fbf5f5; }
.names { font-size: 12px; color: #444; }
.notice { font-weight: bold; }
pre { background: #f6f6f6; padding: .5em; overflow-x: auto; font-size: 12px; max-height: 30em; }
code { font-size: 12px; }
svg text { font: 11px %s; }
""" % (FONTS, FONTS)


def _e(text):
    return html.escape(str(text), quote=True)


def _bars(values, labels, x_title, y_title, width=640, height=180, colour="#4a7"):
    """A bar chart as SVG: labelled axes, each bar with its value above it and its range below."""
    if not values:
        return "<p>none</p>"
    top = max(values) or 1
    left, bottom = 40, 70
    step = width / len(values)
    # Room on the right for the last bar's label, which slants down to the right.
    parts = [f'<svg width="{width + left + 90}" height="{height + bottom + 20}" role="img">',
             f'<text x="0" y="12">{_e(y_title)}</text>',
             f'<line x1="{left}" y1="20" x2="{left}" y2="{height + 20}" stroke="#888"/>',
             f'<line x1="{left}" y1="{height + 20}" x2="{width + left}" y2="{height + 20}" stroke="#888"/>',
             f'<text x="{left - 4}" y="{height + 24}" text-anchor="end">0</text>',
             f'<text x="{left - 4}" y="28" text-anchor="end">{top}</text>',
             f'<text x="{left + width / 2:.0f}" y="{height + bottom + 14}" text-anchor="middle">{_e(x_title)}</text>']
    for i, (value, label) in enumerate(zip(values, labels)):
        h = (height - 14) * value / top
        x = left + i * step
        middle = x + step / 2
        parts.append(f'<rect x="{x + 1:.1f}" y="{height + 20 - h:.1f}" width="{max(step - 2, 1):.1f}" '
                     f'height="{h:.1f}" fill="{colour}"><title>{_e(label)}: {value}</title></rect>')
        if value:
            parts.append(f'<text x="{middle:.1f}" y="{height + 16 - h:.1f}" text-anchor="middle" '
                         f'data-figure="bar" data-key="{_e(label)}">{value}</text>')
        parts.append(f'<text transform="translate({middle:.1f},{height + 32}) rotate(40)">{_e(label)}</text>')
    parts.append("</svg>")
    return "".join(parts)


def bins(values, most=20):
    """Counts of `values` in up to `most` bins spanning their spread, with a label for each:
    one bin per value when they are few, else equal bins from the smallest to the largest."""
    if not values:
        return [], []
    low, high = min(values), max(values)
    if high - low < 1e-9:
        return [len(values)], [f"{low:.2f}"]
    count = min(most, len(set(values)))
    width = (high - low) / count
    digits = max(1, -math.floor(math.log10(width)))
    counts = [0] * count
    for v in values:
        counts[min(int((v - low) / width), count - 1)] += 1
    labels = [f"{low + i * width:.{digits}f}-{low + (i + 1) * width:.{digits}f}" for i in range(count)]
    return counts, labels


def _requests(outcomes):
    times = [r[0] for o in outcomes for r in o.get("request_log", [])]
    if not times:
        return [], []
    first = min(times)
    seconds = int(max(times) - first) + 1
    step = max(1, -(-seconds // 60))  # at most 60 bars
    counts = [0] * (-(-seconds // step))
    for t in times:
        counts[int((t - first) // step)] += 1
    return counts, [f"{i * step}-{(i + 1) * step}" for i in range(len(counts))]


def _about(context, f, keys):
    rows = [("release folder", context.get("release", "")),
            (f"SHA-256 of {context.get('update_ini', 'update.ini')}", context.get("update_ini_sha256", ""))]
    for path, digest in context.get("packages", {}).items():
        rows.append((f"SHA-256 of {path}", digest or "missing: the handsets that ask for it get 404"))
    rows += [("fleet", context.get("fleet", "")), ("groups", "; ".join(context.get("groups", []))),
             ("date", context.get("date", "")),
             ("program", f"{context.get('program', '')} (SHA-256 {context.get('program_sha256', '')})"),
             ("signature", summary.signature_line(f, keys))]
    if context.get("merged"):
        rows.append(("merged from", f"{context['merged']} slices"))
    return ("<table class='about' data-figure='about'>"
            + "".join(f"<tr><th>{_e(k)}</th><td><code>{_e(v)}</code></td></tr>" for k, v in rows) + "</table>")


def _timeline(o):
    rows = o.get("timeline", [])
    out = ["<table class='timeline'><tr><th>s</th><th>from</th><th>what</th></tr>"]
    for at, source, text in rows[:MAX_TIMELINE_ROWS]:
        style = " class='notice'" if text.startswith(("notice:", "message box")) else ""
        out.append(f"<tr><td>{at:.3f}</td><td>{_e(source)}</td><td{style}>{_e(text)}</td></tr>")
    if len(rows) > MAX_TIMELINE_ROWS:
        out.append(f"<tr><td></td><td></td><td>... {len(rows) - MAX_TIMELINE_ROWS} more rows in report.jsonl</td></tr>")
    out.append("</table>")
    return "".join(out)


def _trace(o):
    """The raw trace of handset `o` as lines, read from its folder (the whole trace stays there;
    the report holds none, so that it stays small whatever the fleet)."""
    if "trace" in o:
        return o["trace"]
    events, _ = tr.read(os.path.join(o.get("folder", ""), "trace.jsonl"))
    return tr.condensed(events, MAX_TRACE_LINES + 1)


def _group(number, causes, members, total, detailed):
    first = members[0]
    out = [f"<div class='cause' data-figure='group' data-key='{number}'>",
           f"<p><b data-figure='group-count' data-key='{number}'>{len(members)}</b> of {total} handsets "
           f"<b class='failed'>{_e(causes[0])}</b></p>"]
    if causes[1:]:
        out.append("<ul>" + "".join(f"<li>and {_e(c)}</li>" for c in causes[1:]) + "</ul>")
    names = _e(", ".join(o["handset"] for o in members))
    if len(members) <= SHOWN_NAMES:
        out.append(f"<p class='names' data-figure='group-handsets' data-key='{number}'>{names}</p>")
    else:
        # A long list folded, so that the timeline stays in sight.
        out.append(f"<details><summary class='names'>{_e(', '.join(o['handset'] for o in members[:SHOWN_NAMES]))} "
                   f"and {len(members) - SHOWN_NAMES} more</summary>"
                   f"<p class='names' data-figure='group-handsets' data-key='{number}'>{names}</p></details>")
    if detailed:
        details = [w for w in first["why"] if w not in causes] + first.get("warnings", [])
        if details:
            out.append("<ul>" + "".join(f"<li>{_e(d)}</li>" for d in details) + "</ul>")
        out.append(f"<p>Timeline of {_e(first['handset'])} (seconds from its start):</p>" + _timeline(first))
        trace = _trace(first)
        out.append(f"<details><summary>raw trace of {_e(first['handset'])}</summary><pre>"
                   + _e("\n".join(trace[:MAX_TRACE_LINES]))
                   + (f"\n... the whole trace is in {_e(first.get('folder', ''))}/trace.jsonl" if len(trace) > MAX_TRACE_LINES else "")
                   + "</pre></details>")
    else:
        out.append(f"<p>Timeline and trace: in report.jsonl and {_e(first.get('folder', ''))}.</p>")
    out.append("</div>")
    return "".join(out)


def page(outcomes, checks, context=None, allowance=(0, False), interrupted=False, total=None):
    context = context or {}
    keys = context.get("keys", [])
    f = summary.figures(outcomes)
    if interrupted:
        passed, line = False, f"INTERRUPTED: no verdict; {len(outcomes)} of {total} handsets were rehearsed."
    else:
        passed, line = summary.verdict(outcomes, checks, allowance)
    out = ["<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>",
           "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; style-src 'unsafe-inline'\">",
           "<title>Rollout rehearsal: " + _e(line.split(":", 1)[0]) + "</title><style>", STYLE, "</style></head>",
           "<body><h1>Rollout rehearsal</h1>",
           f"<p class='verdict {'upgraded' if passed else 'failed'}' data-figure='verdict'>{_e(line)}</p>",
           _about(context, f, keys), "<div class='figures'>"]
    for key, label in (("handsets", "handsets"), ("upgraded", "upgraded"), ("unchanged", "unchanged"),
                       ("rolled back", "rolled back"), ("failed", "failed"), ("worse", "end worse than they began"),
                       ("warned", "with warnings"), ("restarts", "restarts requested"),
                       ("requests", "requests to the update server"), ("bytes", "bytes served"),
                       ("log_entries_sent", "log entries sent")):
        value = f["per_outcome"][key] if key in summary.OUTCOMES else f[key]
        out.append(f"<span><b data-figure='{key.replace(' ', '-')}'>{value}</b> {label}</span>")
    out.append("</div>")
    if checks:
        out.append("<h2>The release</h2><ul>")
        out += [f"<li class='{'failed' if b else ''}'>{'MISTAKE' if b else 'warning'}: {_e(text)}</li>" for b, text in checks]
        out.append("</ul>")
    if any(row["share"] is not None for row in f["rollout"]):
        out.append("<h2>Rollout shares</h2><table><tr><th>model</th><th>application</th><th>version</th>"
                   "<th>share</th><th>offered to</th><th>took it</th><th>expected</th><th>not in the share yet</th></tr>")
        for row in f["rollout"]:
            key = f"{row['model']} {row['application']} {row['version']}"
            share = ("none (every handset)" if row["percent"] is None else
                     f"{row['key']}={row['share']} (refused)" if row["percent"] is False else
                     f"{row['key']}={row['share']}")
            out.append(f"<tr><td>{_e(row['model'])}</td><td>{_e(row['application'])}</td><td>{_e(row['version'])}</td>"
                       f"<td>{_e(share)}</td>"
                       + "".join(f"<td data-figure='rollout-{name}' data-key='{_e(key)}'>{row[field]:g}</td>"
                                 for name, field in (("offered", "offered"), ("took", "took"),
                                                     ("expected", "expected"), ("held-back", "held_back")))
                       + "</tr>")
        out.append("</table>")
    groups = summary.cause_groups(outcomes)
    out.append(f"<h2>Handsets that did not take the release or end worse, by cause "
               f"(<span data-figure='groups'>{len(groups)}</span> groups)</h2>")
    if not groups:
        out.append("<p>none</p>")
    for number, (causes, members) in enumerate(groups, 1):
        out.append(_group(number, causes, members, f["handsets"], number <= MAX_DETAILED))
    warned = [o for o in outcomes if o.get("warnings") and not (summary.did_not_take(o) or o["worse"])]
    if warned:
        out.append(f"<h2>Handsets that took the release with warnings ({len(warned)})</h2><ul>")
        by_warning = {}
        for o in warned:
            by_warning.setdefault(tuple(o["warnings"]), []).append(o["handset"])
        for warnings, names in by_warning.items():
            out.append(f"<li>{len(names)}: {_e('; '.join(warnings))}<br><span class='names'>{_e(', '.join(names))}</span></li>")
        out.append("</ul>")
    listed = sum(1 for o in outcomes if summary.needs_a_look(o))
    out.append(f"<p>Handsets to look at (failed, end worse or warn): <b data-figure='listed'>{listed}</b></p>")
    out.append(f"<h2>Handsets that restart (<span data-figure='restarts-listed'>{len(f['restarted'])}</span>)</h2>"
               f"<p class='names' data-figure='restarted'>{_e(', '.join(f['restarted'])) or 'none'}</p>")
    for title, table, kind in (("Outcomes per model", f["per_model"], "model"),
                               ("Outcomes per model and installed versions", f["per_version"], "version")):
        out.append(f"<h2>{title}</h2><table><tr><th>{kind}</th>"
                   + "".join(f"<th class='{k}'>{k}</th>" for k in summary.OUTCOMES) + "</tr>")
        for key, counts in table.items():
            out.append(f"<tr><td>{_e(key)}</td>" + "".join(
                f"<td data-figure='{kind}' data-key='{_e(key)}' data-outcome='{k}'>{counts[k]}</td>"
                for k in summary.OUTCOMES) + "</tr>")
        out.append("</table>")
    counts, labels = bins([o["duration"] for o in outcomes])
    out.append("<h2>Durations of the handsets' runs</h2>"
               + _bars(counts, labels, "seconds of a handset's runs", "handsets"))
    counts, labels = _requests(outcomes)
    out.append("<h2>Requests to the update server over time</h2>"
               + _bars(counts, labels, "seconds from the first request", "requests", colour="#47a"))
    if f["slowest"]:
        out.append("<h2>Slowest handsets</h2><ol>")
        by_name = {o["handset"]: o for o in outcomes}
        out += [f"<li>{_e(n)}: {by_name[n]['duration']:.1f} s</li>" for n in f["slowest"]]
        out.append("</ol>")
    out.append("</body></html>")
    return "\n".join(out)


def write_html(path, outcomes, checks, context=None, allowance=(0, False), interrupted=False, total=None):
    with open(path, "w", encoding="utf-8") as f:
        f.write(page(outcomes, checks, context, allowance, interrupted, total))
