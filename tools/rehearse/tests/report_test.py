#!/usr/bin/python3
"""The verdict and the page, on handsets' outcomes made up here (no handset runs): each rule of
the verdict, the page's groups and charts, its size for a large failing fleet, and, in headless
chromium, that it renders Korean as Hangul and not as boxes.

    report_test.py            (the chromium tests are skipped where there is no chromium)"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rehearsal import html_report  # noqa: E402
from rehearsal import judge  # noqa: E402
from rehearsal import summary  # noqa: E402
from rehearsal import timeline  # noqa: E402

CREATE_FILE = "refused the Connection Manager package: CreateFile Error at res/skin.bmp"
CHROMIUM = shutil.which("chromium")


def outcome(index, outcome="upgraded", causes=(), model="CP-X501", worse=False, duration=20.7, restart=False):
    """A handset's outcome as a rehearsal writes it, with a trace and a timeline of the size a
    failing handset has (about 230 trace lines)."""
    name = f"h-{index:04d}"
    failing = outcome != "upgraded" or worse
    return {
        "handset": name, "index": index, "group": "g", "model": model, "section": True,
        "cm_before": "1.0.0", "launcher_before": "1.0", "cm_offered": "1.1.0", "launcher_offered": "1.1",
        "cm_after": "1.0.0" if failing else "1.1.0", "launcher_after": "1.1", "outcome": outcome,
        "causes": list(causes), "why": list(causes) + ["the Connection Manager ends at 1.0.0, not the offered 1.1.0"],
        "warnings": [], "worse": worse, "worse_why": [], "restart_requested": restart, "refused": [], "verified": [],
        "notices": ["run 1: notice: 업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다."],
        "runs": [], "duration": duration, "requests": 5, "bytes": 4000, "log_entries_sent": 0,
        "request_log": [[1000.0 + index * 0.01 + k, 200, 800, "/cm/cm.zip"] for k in range(5)],
        "folder": f"/tmp/rehearsal/handsets/{name}",
        "timeline": [[k * 0.1, "handset", f"status: 압축푸는 중: file-{k}.dat (process {4000 + index})"]
                     for k in range(60)] if failing else [],
        "trace": [('{"event":"text","t":%d,"pid":%d,"hwnd":"0x3ba000000008","class":"STATIC","id":1001,'
                   '"parent":"0x3ba000000003","text":"압축푸는 중: file-%d.dat"}' % (533555 + k, 4000 + index, k)) * 2
                  for k in range(228)] if failing else [],
    }


def verdict(outcomes, checks=(), allowance="0"):
    return summary.verdict(outcomes, list(checks), summary.parse_allowance(allowance))


class VerdictTest(unittest.TestCase):
    def test_each_rule_of_the_verdict(self):
        good = [outcome(i) for i in range(8)]
        failed = [outcome(8 + i, "failed", [CREATE_FILE]) for i in range(2)]
        other_model = [outcome(20, "failed", ["found no section [CP-X301] in update.ini"], model="CP-X301")]
        worse = [outcome(30, "upgraded", ["end worse than they began: Windows/Vesk.exe is missing after run 1"], worse=True)]
        cases = [
            # (outcomes, checks, --allow-failed, passes, the verdict line or its start)
            (good, [], "0", True,
             "PASSED: 8 handsets; none ends worse than it began, every one took the release or had nothing to take."),
            (good + failed, [], "0", False, f"FAILED: 2 of 10 handsets {CREATE_FILE}."),
            (good + failed, [], "2", True, "PASSED: 10 handsets; none ends worse than it began; 2 did not take the "
                                           f"release, within --allow-failed 2 (2 of 10 handsets {CREATE_FILE})."),
            (good + failed, [], "1", False, f"FAILED: 2 of 10 handsets {CREATE_FILE}."),
            (good + failed, [], "20%", True, "PASSED: 10 handsets"),
            (good + failed, [], "19%", False, "FAILED: 2 of 10"),
            # Every handset of a model: never allowed, and the model is named.
            (good + other_model, [], "5", False, "FAILED: 1 of 9 handsets found no section [CP-X301] in update.ini; "
                                                 "model CP-X301: none of its 1 handsets takes the release."),
            # Ending worse: never allowed.
            (good + worse, [], "100%", False,
             "FAILED: 1 of 9 handsets end worse than they began: Windows/Vesk.exe is missing after run 1."),
            (good, [(True, "there is no cm/update.ini.sig, and the handsets hold an update key")], "0", False,
             "FAILED: there is no cm/update.ini.sig, and the handsets hold an update key."),
            (good, [(False, "cm/cm.zip: holds no local.ini")], "0", True, "PASSED"),
            # Several causes: the largest group first, the others counted.
            (good + failed + [outcome(40, "failed", ["got 404 for the Connection Manager package cm.zip"])], [], "0",
             False, f"FAILED: 2 of 11 handsets {CREATE_FILE}; 1 more in 1 other group of causes."),
            (failed + [outcome(41, "rolled back", ["rolled back the Connection Manager's upgrade: no-window"])], [],
             "0", False, f"FAILED: 2 of 3 handsets {CREATE_FILE}; 1 more in 1 other group of causes; "
                         "model CP-X501: none of its 3 handsets takes the release."),
        ]
        for outcomes, checks, allowance, passes, line in cases:
            with self.subTest(line=line, allowance=allowance):
                got = verdict(outcomes, checks, allowance)
                self.assertEqual(got[0], passes, got[1])
                self.assertTrue(got[1].startswith(line), got[1])

    def test_the_allowance_is_a_count_or_a_percentage(self):
        self.assertEqual(summary.parse_allowance("3"), (3, False))
        self.assertEqual(summary.parse_allowance("5%"), (5, True))
        for bad in ("", "-1", "101%", "2.5", "a%", "5 %"):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    summary.parse_allowance(bad)

    def test_the_terminal_ends_with_the_verdict_and_lists_the_restarts(self):
        outcomes = [outcome(0, restart=True), outcome(1, "failed", [CREATE_FILE])]
        text = summary.text(outcomes, [], keys=["K" * 44])
        self.assertEqual(text.rsplit("\n", 1)[-1], f"FAILED: 1 of 2 handsets {CREATE_FILE}.")
        self.assertIn("Restarts requested: 1: h-0000.", text)
        self.assertIn(f"  1 of 2 handsets {CREATE_FILE}: h-0001", text)
        self.assertIn("Signature: verified by no handset (they held UPDATE_KEY=" + "K" * 44 + ").", text)


def staged(index, share, took, held=None, model="CP-X501"):
    """A handset of a release offering the Connection Manager 1.1.0 to `share` (update.ini's text,
    None: no key) and the Launcher 1.1 to every handset: it took the Connection Manager, or the
    share held it back (`held`: its draw)."""
    o = outcome(index, model=model)
    o.update(cm_share=share, cm_after="1.1.0" if took else "1.0.0", outcome="upgraded",
             held_back={} if held is None else {"cm": {"draw": held, "share": int(share)}})
    return o


class _Release:
    """What judge() asks of a release: no packages, no sections."""
    sections = {}

    @staticmethod
    def path_of(kind, name):
        return f"{kind}/{name}"

    @staticmethod
    def package(kind, name):
        return None


class RolloutTest(unittest.TestCase):
    def test_each_share_is_shown_against_the_handsets_that_took_it(self):
        # 20 handsets at 25 %: 5 took it, 15 were left out by their draws.
        fleet = [staged(i, "25", i < 5, None if i < 5 else 25 + i) for i in range(20)]
        cases = [
            # (outcomes, the Connection Manager's row: offered, took, expected, held back, percent; the terminal's line)
            (fleet, (20, 5, 5, 15, 25),
             "CP-X501 Connection Manager 1.1.0: 5 of 20 handsets took it (25 %); CM_Rollout=25 expects 25 % (5); "
             "15 not in the share yet"),
            (fleet[:4] + fleet[10:], (14, 4, 3.5, 10, 25),
             "CP-X501 Connection Manager 1.1.0: 4 of 14 handsets took it (28 %); CM_Rollout=25 expects 25 % (3.5); "
             "10 not in the share yet"),
            ([staged(i, "25%", False) for i in range(3)], (3, 0, 0, 0, False),
             "CP-X501 Connection Manager 1.1.0: 0 of 3 handsets took it (0 %); CM_Rollout=25% is refused by the "
             "handsets: none is expected"),
            ([staged(i, None, True) for i in range(3)], (3, 3, 3, 0, None), None),
        ]
        for outcomes, (offered, took, expected, held, percent), line in cases:
            with self.subTest(line=line):
                rows = {row["application"]: row for row in summary.figures(outcomes)["rollout"]}
                cm = rows["Connection Manager"]
                self.assertEqual((cm["offered"], cm["took"], cm["expected"], cm["held_back"], cm["percent"]),
                                 (offered, took, expected, held, percent))
                # The Launcher, offered without a share, is expected on every handset it was offered to.
                self.assertEqual((rows["Launcher"]["offered"], rows["Launcher"]["expected"]),
                                 (len(outcomes), len(outcomes)))
                text = summary.text(outcomes, [])
                page = html_report.page(outcomes, [])
                if line is None:
                    self.assertNotIn("Rollout shares", text, "a release without shares reads as before")
                    self.assertNotIn("Rollout shares", page)
                else:
                    self.assertIn(f"  {line}\n", text)
                    key = "CP-X501 Connection Manager 1.1.0"
                    self.assertIn(f"<td data-figure='rollout-took' data-key='{key}'>{took}</td>", page)
                    self.assertIn(f"<td data-figure='rollout-expected' data-key='{key}'>{expected:g}</td>", page)

    def test_a_handset_outside_the_share_did_what_it_should(self):
        cases = [
            # (held back by the share, the share refused, the outcome, the first cause)
            ({"cm": {"draw": 40, "share": 25}}, [], "unchanged", None),
            ({}, [], "failed", "never asked for cm/cm.zip: Connection Manager 1.1.0 was not taken over the installed 1.0.0"),
            ({}, ["update.ini: CM_Rollout=25% is not a whole number from 0 to 100; the Connection Manager is not "
                  "upgraded by this run"], "failed",
             "refused the Connection Manager's share: update.ini: CM_Rollout=25% is not a whole number from 0 to 100; "
             "the Connection Manager is not upgraded by this run"),
        ]
        for held, refused, result, cause in cases:
            with self.subTest(result=result, cause=cause):
                o = outcome(0)
                o.update(cm_after="1.0.0", launcher_offered="1.0", launcher_after="1.0", launcher_before="1.0",
                         cm_package="cm.zip", runs=[{"run": 1}], held_back=held, share_refused=refused, why=[],
                         causes=[])
                judge.judge(o, _Release(), [])
                self.assertEqual(o["outcome"], result)
                self.assertEqual(o["causes"][:1], [cause] if cause else [])
                if not cause:
                    self.assertIn("the Connection Manager 1.1.0 is not for this handset yet: its rollout draw 40 is "
                                  "not below CM_Rollout=25", o["why"])
                    self.assertTrue(verdict([o])[0])


class PageTest(unittest.TestCase):
    def test_identical_failures_share_one_entry_and_the_page_stays_small(self):
        outcomes = [outcome(i, "failed", [CREATE_FILE]) for i in range(990)]
        outcomes += [outcome(990 + i, "failed", [f"got 404 for the Launcher package al.zip ({i})"]) for i in range(10)]
        page = html_report.page(outcomes, [])
        size = len(page.encode())
        print(f"page of 1,000 failing handsets in 11 groups: {size} bytes")
        self.assertLess(size, 3 << 20)
        self.assertEqual(page.count("data-figure='group'"), 11)
        self.assertEqual(page.count("raw trace of"), 11)
        self.assertIn(f"FAILED: 990 of 1000 handsets {CREATE_FILE}; 10 more in 10 other groups of causes", page)
        self.assertIn("h-0000, h-0001", page)
        self.assertIn("h-0989", page)
        # Past the detailed groups, names and causes only: a fleet of all-different failures is
        # still bounded.
        unique = [outcome(i, "failed", [f"cause {i}"]) for i in range(1000)]
        size = len(html_report.page(unique, []).encode())
        print(f"page of 1,000 handsets failing each in its own way: {size} bytes")
        self.assertLess(size, 4 << 20)

    def test_the_bins_show_the_spread(self):
        cases = [
            # (values, counts, labels or the first and last)
            ([20.7] * 10, [10], ["20.70"]),
            ([0.0] * 3, [3], ["0.00"]),
            ([20.7, 20.8, 20.8, 21.9], [3, 0, 1], ["20.7-21.1", "21.5-21.9"]),
            ([0.01, 0.02, 0.03], [1, 1, 1], ["0.010-0.017", "0.023-0.030"]),
        ]
        for values, counts, labels in cases:
            with self.subTest(values=values):
                got_counts, got_labels = html_report.bins(values)
                self.assertEqual(got_counts, counts)
                self.assertEqual([got_labels[0], got_labels[-1]] if len(labels) == 2 else got_labels, labels)

    def test_the_charts_carry_their_values_and_axes(self):
        outcomes = [outcome(i, duration=20.0 + (i % 4) * 0.5) for i in range(12)]
        page = html_report.page(outcomes, [])
        self.assertEqual(page.count('data-figure="bar"'), 4 + len({int(r[0] - 1000) for o in outcomes
                                                                  for r in o["request_log"]}))
        for title in ("seconds of a handset&#x27;s runs", "handsets", "seconds from the first request", "requests"):
            self.assertIn(title, page)


class TimelineTest(unittest.TestCase):
    def test_a_run_reads_in_order_from_the_trace_the_server_and_the_files(self):
        # The trace's clock (milliseconds of the environment) is set by the run's start; the
        # server's by the handset's start (wall clock).
        events = [
            {"event": "window_created", "t": 9900, "pid": 7, "hwnd": "0x1", "class": "CONNECTIONMANAGER", "parent": "0x0"},
            {"event": "text", "t": 10000, "pid": 5, "id": 1001, "text": "다운로드 중: cm.zip"},
            {"event": "text", "t": 10500, "pid": 5, "id": 1007, "text": "원활한 업그레이드를 위해\r\n종료합니다."},
            {"event": "window_destroyed", "t": 11000, "pid": 7, "hwnd": "0x1"},
            {"event": "text", "t": 12000, "pid": 5, "id": 1001, "text": "압축푸는 중: a.dll"},
            {"event": "progress", "t": 12001, "pid": 5, "id": 1004, "percent": 50},
            {"event": "text", "t": 12002, "pid": 5, "id": 1001, "text": "압축푸는 중: res/skin.bmp"},
            {"event": "message_box", "t": 12003, "pid": 5, "text": "CreateFile Error", "caption": "Unexpected Error"},
            {"event": "process", "t": 12500, "pid": 5, "api": "ShellExecuteExW",
             "path": "\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe", "parameters": "", "ok": True},
        ]
        out = {"runs": [{"run": 1, "pid": 5, "start": 1.0, "seconds": 3.0, "exit_code": 0,
                         "files_changed": ["added 프로그램 파일/orvan-airvex cm/a.dll (3 bytes)"]}]}
        rows = timeline.build(out, events, [[1000.6, 200, 1292, "/cm/cm.zip"]], began=1000.0)
        self.assertEqual(rows, [
            [0.6, "server", "GET /cm/cm.zip: 200, 1292 bytes"],
            [0.9, "handset", "Connection Manager window up (process 7)"],
            [1.0, "rehearsal", "run 1: brivaner -hide starts"],
            [1.0, "handset", "status: 다운로드 중: cm.zip"],
            [1.5, "handset", "notice: 원활한 업그레이드를 위해 종료합니다."],
            [2.0, "handset", "Connection Manager window closed (process 7)"],
            [3.0, "handset", "status: 압축푸는 중: a.dll, res/skin.bmp"],
            [3.003, "handset", "message box (Unexpected Error): CreateFile Error"],
            [3.5, "handset", "start ShellExecuteExW ConnectionManager.exe: started"],
            [4.0, "rehearsal", "run 1 ends with exit code 0"],
            [4.0, "files", "added 프로그램 파일/orvan-airvex cm/a.dll (3 bytes)"],
        ])


@unittest.skipUnless(CHROMIUM, "no chromium")
class ChromiumTest(unittest.TestCase):
    """The page in headless chromium, as an operator's browser shows it."""

    def screenshot(self, page, work, name, env=None):
        path = os.path.join(work, name + ".html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page)
        shot = os.path.join(work, name + ".png")
        argv = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                "--user-data-dir=" + tempfile.mkdtemp(dir=work), "--window-size=900,700", "--screenshot=" + shot,
                "file://" + path]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, env=env, check=True)
        with open(shot, "rb") as f:
            return f.read()

    def notice_page(self, text):
        o = outcome(0, "failed", [f"showed {text}"])
        o["timeline"] = [[0.5, "handset", "notice: " + text * 8]]
        return html_report.page([o], [])

    def test_hangul_renders_as_glyphs_not_boxes(self):
        # Two notices of different syllables: with a font that has Hangul the screenshots differ;
        # where every syllable is the same box they are the same picture. Without the fonts
        # (a fontconfig that knows only a Latin font) the test must see the boxes.
        with tempfile.TemporaryDirectory(prefix="rehearse-hangul-") as work:
            first = self.screenshot(self.notice_page("가"), work, "ga")
            second = self.screenshot(self.notice_page("나"), work, "na")
            self.assertNotEqual(first, second, "Hangul shows as boxes: is fonts-nanum installed?")
            latin = [d for d in ("/usr/share/fonts/truetype/dejavu",) if os.path.isdir(d)]
            if latin:
                conf = os.path.join(work, "fonts.conf")
                with open(conf, "w") as f:
                    f.write("<?xml version='1.0'?><!DOCTYPE fontconfig SYSTEM 'fonts.dtd'><fontconfig>"
                            f"<dir>{latin[0]}</dir><cachedir>{work}/fc-cache</cachedir></fontconfig>")
                env = dict(os.environ, FONTCONFIG_FILE=conf)
                self.assertEqual(self.screenshot(self.notice_page("가"), work, "ga-latin", env),
                                 self.screenshot(self.notice_page("나"), work, "na-latin", env),
                                 "without a Korean font the syllables should be the same box")

    def test_the_page_names_a_korean_font_first(self):
        self.assertTrue(html_report.FONTS.startswith('"NanumGothic"'))
        listed = subprocess.run(["fc-list", ":family=NanumGothic"], stdout=subprocess.PIPE, text=True).stdout
        self.assertTrue(listed.strip(), "NanumGothic, the page's first font, is not installed (fonts-nanum)")

    def test_a_large_failing_page_loads_whole(self):
        outcomes = [outcome(i, "failed", [CREATE_FILE]) for i in range(1000)]
        with tempfile.TemporaryDirectory(prefix="rehearse-large-") as work:
            path = os.path.join(work, "report.html")
            html_report.write_html(path, outcomes, [])
            argv = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(work, "c"),
                    "--dump-dom", "file://" + path]
            if os.geteuid() == 0:
                argv.insert(1, "--no-sandbox")
            dom = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120).stdout
            print(f"page of 1,000 failing handsets: {os.path.getsize(path)} bytes")
            self.assertLess(os.path.getsize(path), 3 << 20)
            self.assertIn(f"FAILED: 1000 of 1000 handsets {CREATE_FILE}", dom)
            self.assertIn("h-0999", dom)


if __name__ == "__main__":
    unittest.main()
