#!/usr/bin/python3
"""The field report on log files written here: each kind of line read or skipped for its reason,
the counting of handsets that reported more than once, the gate, the command's exit statuses and,
in headless chromium, the page showing the figures of the JSON lines.

    field_test.py            (the chromium test is skipped where there is no chromium)"""
import contextlib
import datetime
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, here)
from rehearsal import cli  # noqa: E402
from rehearsal import field_log  # noqa: E402
from rehearsal import field_report  # noqa: E402
from rehearse_test import Figures  # noqa: E402

CHROMIUM = shutil.which("chromium")
ID = "0123456789abcdef"


def entry(id=ID, model="CP-X501", upgrade="CM", frm="1.0.0", to="1.1.0", result="ok", reason="", date="20270105",
          extra=""):
    return (f"date={date}&model={model}&id={id}&upgrade={upgrade}&from={frm}&to={to}&result={result}"
            f"&reason={reason}{extra}")


def combined(query, status=200, time="05/Jan/2027:10:00:00 +0900", path="/gather.php", method="GET"):
    return (f'127.0.0.1 - - [{time}] "{method} {path}?{query} HTTP/1.0" {status} 8 "-" "-"').encode("latin-1")


def record(query):
    return f"GET /gather.php?{query} HTTP/1.0".encode("latin-1")


def read_lines(work, lines, kind=None, name="log"):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(b"\n".join(lines) + b"\n")
    return field_log.read(path, kind)


class LineTest(unittest.TestCase):
    def test_each_kind_of_line_is_counted_or_skipped_for_its_reason(self):
        cases = [
            # (format, the line, what it gives: "outcome" or the reason it is skipped)
            ("combined", combined(entry()), "outcome"),
            ("combined", combined(entry(), status=204), "outcome"),
            ("combined", combined(entry(), path="/field/gather.php"), "outcome"),
            ("combined", combined(entry(extra="&battery=80")), "outcome"),
            # Apache's escaped quote in the agent, nginx's \xHH in the request: still one line.
            ("combined", combined(entry())[:-4] + b'"-" "CE \\"5.0\\""', "outcome"),
            ("combined", combined("text=\\x22quoted\\x22\\xEB\\x8F"), "other kind"),
            ("combined", combined("handset=h-0001&entry=3"), "other kind"),
            # The Connection Manager's own entries may name a date, a result and a reason.
            ("combined", combined("date=20240501&ap=demo-ap-1&result=connected"), "other kind"),
            ("record", record("date=20240502&ap=demo-ap-2&result=failed&reason=timeout"), "other kind"),
            # A refused description names date= and reason=, and is a refusal, not a malformed outcome.
            ("combined", combined("date=20270203&description=refused&reason=expired&expires=20270201T000000Z"
                                  "&clock=20270203T081500Z"), "refusal"),
            ("record", record("date=20270203&description=refused&reason=serial&serial=4&kept=5"), "refusal"),
            ("combined", combined(""), "other kind"),
            ("combined", combined(entry(), status=404), "not taken"),
            ("combined", combined(entry(), status=502), "not taken"),
            ("combined", combined(entry(), path="/index.html"), "other request"),
            ("combined", combined(entry(), path="/gather.phpx"), "other request"),
            ("combined", combined(entry(), method="POST"), "other request"),
            ("combined", b'127.0.0.1 - - [05/Jan/2027:10:00:00 +0900] "-" 400 0 "-" "-"', "other request"),
            ("combined", combined(entry())[:90], "unreadable"),
            ("combined", combined(entry(), time="32/Foo/2027:10:00:00 +0900"), "unreadable"),
            ("combined", bytes(b for b in range(256) if b != 10) * 3, "unreadable"),
            ("combined", b"x" * (field_log.LINE_LIMIT + 5000), "too long"),
            ("combined", combined("date=20270105&model=CP-X501&id=0123"), "malformed"),
            ("combined", combined(entry(id="0123456789ABCDEF")), "malformed"),
            ("combined", combined(entry(id="0123456789abcde")), "malformed"),
            ("combined", combined(entry(date="20270230")), "malformed"),
            ("combined", combined(entry(result="done")), "malformed"),
            ("combined", combined(entry(upgrade="NV")), "malformed"),
            ("combined", combined(entry(model="CP%ZZX501")), "malformed"),
            ("combined", combined(entry(to="")), "malformed"),
            ("combined", combined(entry(reason="no window")), "malformed"),
            ("combined", combined(entry(extra="&result=ok")), "malformed"),
            ("combined", combined(entry() + "&flag"), "malformed"),
            ("record", record(entry()), "outcome"),
            ("record", record(entry(frm="")), "outcome"),
            ("record", b"GET /gather.php?\xb0\xa1 \xb3\xaa&x=1 HTTP/1.0", "other kind"),
            ("record", record(entry(result="rolled-back", reason="no-window"))[:-9], "unreadable"),
            ("record", b"\x00\x01garbage", "unreadable"),
        ]
        with tempfile.TemporaryDirectory(prefix="field-lines-") as work:
            for kind, line, expected in cases:
                with self.subTest(line=line[:120], kind=kind):
                    reading = read_lines(work, [line], kind)
                    got = "outcome" if reading.outcomes else list(reading.skipped)
                    self.assertEqual(got, "outcome" if expected == "outcome" else [expected], reading.first)
                    self.assertEqual(len(reading.outcomes) + sum(reading.skipped.values()), 1)

    def test_an_outcome_reads_as_the_handset_sent_it(self):
        with tempfile.TemporaryDirectory(prefix="field-fields-") as work:
            reading = read_lines(work, [combined(entry(model="%EC%98%A4%EB%B0%98-X1", frm="1.0%2Bb", result="rolled-back",
                                                       reason="exited", extra="&battery=80&cell=3"))])
            o = reading.outcomes[0]
            self.assertEqual((o.date, o.model, o.id, o.application, o.from_version, o.to_version, o.result, o.reason),
                             ("20270105", "오반-X1", ID, "CM", "1.0+b", "1.1.0", "rolled-back", "exited"))
            self.assertEqual(o.received, datetime.datetime(2027, 1, 5, 1, 0, tzinfo=datetime.timezone.utc).timestamp())
            self.assertEqual(dict(reading.unknown_fields), {"battery": 1, "cell": 1})
            # A model that is no UTF-8 stays as sent: two such models never read as one.
            reading = read_lines(work, [record(entry(model="CP%B0%A1")), record(entry(model="CP%B0%A2"))])
            self.assertEqual([o.model for o in reading.outcomes], ["CP%B0%A1", "CP%B0%A2"])

    def test_the_kind_of_file_is_told_by_its_first_line_of_either_kind(self):
        cases = [
            ([b"\xff\xfe junk", combined(entry()), combined(entry())], "combined", 2),
            ([record(entry()), record(entry())], "record", 2),
            ([b"", b"   "], None, 0),
            ([b"\x00" * 40, b"not a log"], None, 0),
        ]
        with tempfile.TemporaryDirectory(prefix="field-kind-") as work:
            for lines, kind, outcomes in cases:
                with self.subTest(lines=lines):
                    reading = read_lines(work, lines)
                    self.assertEqual((reading.kind, len(reading.outcomes)), (kind, outcomes))


def outcome(id, result="ok", reason="", to="1.1.0", date="20270105", received=None, order=0, model="CP-X501",
            application="CM"):
    return field_log.Outcome(date, model, id, application, "1.0.0", to, result, reason, received, order, f"log:{order}")


def reading_of(outcomes):
    r = field_log.FileReading("log", "combined")
    r.outcomes = outcomes
    return r


class CountTest(unittest.TestCase):
    def test_a_handset_counts_once_per_version_with_its_latest_result(self):
        a, b = "a" * 16, "b" * 16
        cases = [
            # (deliveries in the order of the log, {(id, to): the result that counts})
            ([outcome(a, order=1), outcome(a, order=2), outcome(a, order=3)], {(a, "1.1.0"): "ok"}),
            ([outcome(a, "failed", "extract", date="20270105", order=1), outcome(a, date="20270106", order=2)],
             {(a, "1.1.0"): "ok"}),
            # Delivered late: the date decides, not the order of arrival.
            ([outcome(a, date="20270106", order=1), outcome(a, "failed", "extract", date="20270105", order=2)],
             {(a, "1.1.0"): "ok"}),
            # The same date: one report sends the queue newest first, so an ok that arrives before
            # the failure queued earlier that day still wins.
            ([outcome(a, received=1000.0, order=1), outcome(a, "failed", "place", received=1001.0, order=2)],
             {(a, "1.1.0"): "ok"}),
            ([outcome(a, "skipped", "rollout", order=1), outcome(a, "failed", "place", order=2),
              outcome(a, "skipped", "rollout", order=3)], {(a, "1.1.0"): "failed"}),
            # Between two failures of one date: the access log's time, then the order of the lines.
            ([outcome(a, "rolled-back", "exited", received=2000.0, order=1),
              outcome(a, "failed", "place", received=1000.0, order=2)], {(a, "1.1.0"): "rolled-back"}),
            ([outcome(a, "rolled-back", "exited", order=1), outcome(a, "failed", "place", order=2)],
             {(a, "1.1.0"): "failed"}),
            # A later date decides, whatever the result.
            ([outcome(a, date="20270105", order=1), outcome(a, "failed", "place", date="20270106", order=2)],
             {(a, "1.1.0"): "failed"}),
            # A skip never hides an attempt's result, whatever its date.
            ([outcome(a, "rolled-back", "exited", date="20270105", order=1),
              outcome(a, "skipped", "attempts", date="20270107", order=2)], {(a, "1.1.0"): "rolled-back"}),
            ([outcome(a, "skipped", "rollout", date="20270105", order=1), outcome(a, date="20270106", order=2)],
             {(a, "1.1.0"): "ok"}),
            # Each version and each handset apart.
            ([outcome(a, "failed", "extract", to="1.1.0", order=1), outcome(a, to="1.2.0", order=2),
              outcome(b, "skipped", "rollout", order=3)],
             {(a, "1.1.0"): "failed", (a, "1.2.0"): "ok", (b, "1.1.0"): "skipped"}),
        ]
        for deliveries, expected in cases:
            with self.subTest(deliveries=[(o.id[0], o.result, o.date, o.received, o.order) for o in deliveries]):
                got = {(o.id, o.to_version): o.result for o in field_report.counted(deliveries)}
                self.assertEqual(got, expected)
                f = field_report.figures([reading_of(deliveries)])
                self.assertEqual(f["repeated"], len(deliveries) - len(expected))

    def test_the_applications_count_apart(self):
        f = field_report.figures([reading_of([outcome("a" * 16, "failed", "exited", order=1),
                                              outcome("a" * 16, application="AL", order=2)])])
        self.assertEqual([(v["application"], v["all"]["results"]["ok"], v["all"]["failures"]) for v in f["versions"]],
                         [("CM", 0, 1), ("AL", 1, 0)])


def handsets(ok=0, failed=0, rolled_back=0, skipped=0, model="CP-X501", start=0):
    results = ["ok"] * ok + ["failed"] * failed + ["rolled-back"] * rolled_back + ["skipped"] * skipped
    return [outcome(f"{start + i:016x}", r, "" if r == "ok" else "exited", model=model, order=start + i)
            for i, r in enumerate(results)]


class GateTest(unittest.TestCase):
    def test_a_version_passes_while_its_failed_share_of_the_attempts_is_at_or_below_the_threshold(self):
        cases = [
            # (outcomes, --max-failed, passes)
            (handsets(ok=98, failed=2), "2", True),
            (handsets(ok=97, failed=2, rolled_back=1), "2", False),
            (handsets(ok=97, rolled_back=3), "3%", True),
            # Skipped handsets did not attempt: 2 of 50 attempts is 4 %, not 2 % of 100.
            (handsets(ok=48, failed=2, skipped=50), "2", False),
            (handsets(ok=49, failed=1, skipped=50), "2", True),
            (handsets(ok=78, failed=2), "2.5", True),
            (handsets(ok=77, failed=3), "2.5", False),
            (handsets(ok=10), "0", True),
            (handsets(ok=10, failed=1), "0", False),
            (handsets(skipped=10), "0", True),
            (handsets(failed=10), "100", True),
            # Per model: one model failing whole fails the gate although the fleet's share is low.
            (handsets(ok=90) + handsets(failed=5, model="CP-X301", start=90), "10", False),
        ]
        for outcomes, threshold, passes in cases:
            with self.subTest(threshold=threshold, results=[o.result for o in outcomes][-3:], n=len(outcomes)):
                f = field_report.figures([reading_of(outcomes)], threshold=field_report.parse_threshold(threshold))
                passed, line = field_report.verdict(f)
                self.assertEqual(passed, passes, line)
                self.assertTrue(line.startswith("PASSED: " if passes else "FAILED: "), line)

    def test_the_threshold_is_a_percentage(self):
        for good, value in (("2", 2), ("2.5", 2.5), ("2%", 2), ("100", 100), ("0", 0)):
            self.assertEqual(field_report.parse_threshold(good), value)
        for bad in ("", "-1", "101", "2,5", "abc", "1e2", "2 %"):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    field_report.parse_threshold(bad)

    def test_the_share_that_took_the_version_is_of_the_fleet_when_it_is_given(self):
        outcomes = handsets(ok=10, skipped=10)
        for fleet, shown in ((None, "50.0%"), (40, "25.0%")):
            f = field_report.figures([reading_of(outcomes)], fleet)
            total = f["versions"][0]["all"]
            self.assertEqual(field_report.percent(total["took"], total["took_of"]), shown)


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main(["field"] + argv)
        except SystemExit as e:  # argparse
            code = e.code
    return code, out.getvalue(), err.getvalue()


class CommandTest(unittest.TestCase):
    def test_the_exit_status_gates_and_tells_unusable_input(self):
        with tempfile.TemporaryDirectory(prefix="field-command-") as work:
            def log(name, lines):
                path = os.path.join(work, name)
                with open(path, "wb") as f:
                    f.write(b"".join(line + b"\n" for line in lines))
                return path
            good = log("good.log", [combined(entry(id=f"{i:016x}")) for i in range(50)]
                       + [combined(entry(id=f"{50 + i:016x}", result="failed", reason="extract")) for i in range(1)])
            bad = log("bad.log", [combined(entry(id=f"{i:016x}", result="rolled-back", reason="exited"))
                                  for i in range(3)] + [combined(entry(id="f" * 16))])
            empty = log("empty.log", [])
            garbage = log("garbage.log", [bytes(range(1, 256))] * 20)
            others = log("others.log", [combined("handset=h&entry=1"), combined(entry(), path="/index.html")])
            cases = [
                # (arguments, exit status, the last line of the terminal's or its start)
                ([good, "--max-failed", "2"], 0, "PASSED: every version's failed and rolled-back share is at or "
                                                 "below --max-failed 2% (highest: Connection Manager 1.1.0 on CP-X501, "
                                                 "1 of 51 attempts, 2.0%)."),
                ([good], 1, "FAILED: Connection Manager 1.1.0 on CP-X501: 1 of 51 attempting handsets failed or "
                            "rolled back (2.0%), above --max-failed 0%."),
                ([bad, "--max-failed", "50"], 1, "FAILED: Connection Manager 1.1.0 on CP-X501: 3 of 4"),
                ([good, garbage, "--max-failed", "2"], 0, "PASSED"),
                ([empty], 2, "NO VERDICT: the files hold no upgrade outcome"),
                ([garbage], 2, "NO VERDICT"),
                ([others], 2, "NO VERDICT"),
                ([os.path.join(work, "missing.log")], 2, None),
                ([good, "--max-failed", "x"], 2, None),
                ([good, "--fleet", "10"], 2, None),
                ([good, "--format", "json"], 2, None),
                ([good, "--html", os.path.join(work, "no-such-folder", "field.html")], 2, None),
            ]
            for argv, status, last in cases:
                with self.subTest(argv=[os.path.basename(a) for a in argv]):
                    code, out, err = run(argv)
                    self.assertEqual(code, status, out + err)
                    if last is None:
                        self.assertTrue(err.strip(), "no line says what is wrong")
                    else:
                        self.assertTrue(out.rstrip().rsplit("\n", 1)[-1].startswith(last), out)

    def test_an_entry_in_both_kinds_of_file_counts_once_and_the_json_says_what_the_terminal_says(self):
        with tempfile.TemporaryDirectory(prefix="field-both-") as work:
            access = os.path.join(work, "access.log")
            with open(access, "wb") as f:
                f.write(combined(entry(id="a" * 16, result="failed", reason="extract")) + b"\n"
                        + combined(entry(id="b" * 16)) + b"\n" + combined("handset=h&entry=1") + b"\n")
            records = os.path.join(work, "log-entries.txt")
            with open(records, "wb") as f:
                f.write(record(entry(id="a" * 16, result="failed", reason="extract")) + b"\n"
                        + record(entry(id="a" * 16, date="20270106")) + b"\n")
            out_json = os.path.join(work, "field.jsonl")
            code, out, _ = run([access, records, "--max-failed", "50", "--json", out_json])
            with open(out_json, encoding="utf-8") as f:
                rows = [json.loads(line) for line in f]
            self.assertEqual(code, 0, out)
            verdict = [r for r in rows if r["kind"] == "verdict"][0]
            self.assertEqual(verdict["line"], out.rstrip().rsplit("\n", 1)[-1])
            self.assertEqual((verdict["outcome_entries"], verdict["counted"], verdict["skipped"]),
                             (4, 2, {"other kind": 1}))
            self.assertEqual({(r["id"][0], r["result"]) for r in rows if r["kind"] == "handset"},
                             {("a", "ok"), ("b", "ok")})
            self.assertEqual([r["format"] for r in rows if r["kind"] == "file"], ["combined", "record"])
            self.assertIn("  20270105: ok 1, failed 1", out)
            self.assertIn("  20270106: ok 1", out)


@unittest.skipUnless(CHROMIUM, "no chromium")
class ChromiumTest(unittest.TestCase):
    def test_the_page_shows_the_figures_of_the_json_lines_and_fetches_nothing(self):
        outcomes = (handsets(ok=30, rolled_back=2, skipped=8) + handsets(failed=4, model="오반-X1", start=40)
                    + [outcome(f"{100 + i:016x}", application="AL", to="1.1") for i in range(5)])
        with tempfile.TemporaryDirectory(prefix="field-page-") as work:
            log = os.path.join(work, "log")
            with open(log, "wb") as f:
                for o in outcomes:
                    model = "".join(c if c.isascii() else "".join(f"%{b:02X}" for b in c.encode()) for c in o.model)
                    f.write(record(entry(id=o.id, model=model, upgrade=o.application, to=o.to_version,
                                         result=o.result, reason=o.reason)) + b"\n")
            page, out_json = os.path.join(work, "field.html"), os.path.join(work, "field.jsonl")
            code, out, _ = run([log, "--fleet", "60", "--max-failed", "10", "--json", out_json, "--html", page])
            self.assertEqual(code, 1, out)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for needle in ("src=", "href=", "url(", "@import"):
                self.assertNotIn(needle, text)
            argv = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--user-data-dir=" + os.path.join(work, "c"), "--dump-dom", "file://" + page]
            if os.geteuid() == 0:
                argv.insert(1, "--no-sandbox")
            dom = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120).stdout
            parser = Figures()
            parser.feed(dom)
            shown = {(k, key, result): value for k, key, result, value in parser.figures}
            with open(out_json, encoding="utf-8") as f:
                rows = [json.loads(line) for line in f]
            verdict = [r for r in rows if r["kind"] == "verdict"][0]
            expected = {("verdict", None, None): verdict["line"], ("handsets", None, None): str(verdict["handsets"])}
            for r in rows:
                if r["kind"] != "version":
                    continue
                key = f"{r['application']} {r['to']} {r['model'] or 'all models'}"
                expected[("handsets", key, None)] = str(r["handsets"])
                expected[("took", key, None)] = field_report.percent(r["took"], r["took_of"])
                for result, count in r["results"].items():
                    expected[(result, key, None)] = str(count)
            for key, value in expected.items():
                self.assertEqual(shown.get(key), value, key)
            self.assertEqual(shown[("took", "CM 1.1.0 all models", None)], "50.0%")
            self.assertIn("FAILED: Connection Manager 1.1.0 on 오반-X1: 4 of 4", verdict["line"])


if __name__ == "__main__":
    unittest.main()
