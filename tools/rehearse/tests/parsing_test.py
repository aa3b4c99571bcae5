#!/usr/bin/python3
"""The fleet description and the release's checks, without running any handset.

    parsing_test.py CEDEV      (the device tool, whose `ini` answers as the handset's reader)"""
import datetime
import os
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rehearsal import device_files as df  # noqa: E402
from rehearsal import fleet as fl  # noqa: E402
from rehearsal import handset as hs  # noqa: E402
from rehearsal import release as rel  # noqa: E402
from rehearsal import runner  # noqa: E402
from rehearsal import servers  # noqa: E402
import release_builder  # noqa: E402

CEDEV = None


def load(root, models=()):
    """The release at `root`, its sections read by the program's reader."""
    with tempfile.TemporaryDirectory() as scratch:
        return rel.load(root, CEDEV, os.path.join(scratch, "device"), models)


class FleetTest(unittest.TestCase):
    def test_a_group_takes_its_keys_and_the_defaults(self):
        groups = fl.parse("# field\n[group a]\ncount = 3\ncm = none\nstorage = free:4096  # little\n"
                          "cm_on_close = after:2\n[group b]\nmodel = CP-X301\n")
        self.assertEqual([(g.name, g.count, g.cm, g.storage_free, g.cm_on_close, g.model) for g in groups],
                         [("a", 3, None, 4096, "after:2", "CP-X501"), ("b", 1, "1.0.0", None, "close", "CP-X301")])

    def test_each_mistake_is_told_with_its_line(self):
        cases = [
            ("count = 2\n", "line 1: a KEY = VALUE line before the first [group NAME]"),
            ("[group a]\ncount = 0\n", "line 2: count must be a number from 1 to 999999"),
            ("[group a]\ncm_on_close = sometimes\n", "line 2: cm_on_close must be close, ignore, after:N"),
            ("[group a]\ncm_on_close = after:100\n", "line 2: cm_on_close must be close, ignore, after:N"),
            ("[group a]\nmodel = CP[X]\n", "line 2: model must be the handset's OEM text"),
            ("[group a]\ncm = 1.0 beta\n", "line 2: cm must be a version"),
            ("[group a]\nstorage = full\n", "line 2: storage must be ample or free:BYTES"),
            ("[group a]\ncolour = red\n", "line 2: unknown key colour"),
            ("[group a]\n[group a]\n", "line 2: group a is named twice"),
            ("[group ../x]\n", "line 1: a group name is"),
            ("[group a]\nlog_entries = 201\n", "line 2: log_entries must be a number from 0 to 200"),
            ("[group a]\ncm_package = cm/cm.zip\n", "line 2: cm_package must be a file name"),
            ("[group a]\nlauncher_package = ../al.zip\n", "line 2: launcher_package must be a file name"),
            ("# nothing\n", "no group"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(fl.FleetError) as caught:
                    fl.parse(text, "fleet.txt")
                self.assertIn(message, str(caught.exception))

    def test_an_older_version_keeps_the_width(self):
        for version, older in [("1.1.0", "1.0.0"), ("2.10", "2.00"), ("1.1", "1.0"), ("10", "00"),
                               ("0.0", None), ("beta", None)]:
            with self.subTest(version=version):
                self.assertEqual(fl.older_version(version), older)
                if older is not None:
                    # Older byte by byte too, the order in which a handset compares them.
                    self.assertLess(older.encode(), version.encode())

    def test_the_printed_fleet_reads_back_the_same(self):
        groups = fl.default_fleet({"CP-X501": {"CM_Version": "1.1.0", "AL_Version": "2.10"}})
        groups.append(fl.Group("odd", count=3, cm=None, launcher_package="al.cab", storage_free=4096, log_entries=0))
        text = fl.text(groups, "a heading\nof two lines")
        self.assertTrue(text.startswith("# a heading\n# of two lines\n"))
        self.assertEqual(fl.parse(text), groups)

    def test_shards_split_the_fleet_into_disjoint_slices(self):
        handsets = fl.handsets([fl.Group("a", count=5), fl.Group("b", count=4)])
        slices = [fl.shard(handsets, k, 3) for k in (1, 2, 3)]
        self.assertEqual(sorted(h.index for part in slices for h in part), list(range(9)))
        self.assertTrue(all({h.group.name for h in part} == {"a", "b"} for part in slices))


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def checks(self, groups, **release):
        root = tempfile.mkdtemp(dir=self.root)
        release_builder.build(root, **release)
        return [line for _, line in rel.check(load(root, {g.model for g in groups}), groups)]

    def test_a_good_release_has_no_line(self):
        self.assertEqual(self.checks([fl.Group("a")]), [])

    def test_each_mistake_of_a_release_has_its_line(self):
        cases = [
            (dict(), [fl.Group("a", model="CP-X301")], "model CP-X301 matches no section of update.ini"),
            (dict(local_ini=False), [fl.Group("a")], "cm/cm.zip: holds no local.ini"),
            (dict(wrong_digest=True), [fl.Group("a")], "but update.ini's CM_SHA256 for CP-X501 says"),
            (dict(flat=True, leave_out=("cm.zip",)), [fl.Group("a")],
             "there is no cm.zip: the handsets whose Connection Manager local.ini says ZipFile=cm.zip ask for it"),
            (dict(damaged=True), [fl.Group("a")], "cm/cm.zip: not a readable zip package"),
            (dict(), [fl.Group("a", launcher_package="al.cab")],
             "there is no al/al.cab: the handsets whose Launcher local.ini says ZipFile=al.cab ask for it"),
        ]
        for release, groups, line in cases:
            with self.subTest(line=line):
                found = self.checks(groups, **release)
                self.assertTrue(any(line in f for f in found), found)

    def test_a_signature_and_the_keys_must_go_together(self):
        pem = os.path.join(self.root, "key.pem")
        key = release_builder.make_key(pem)
        cases = [
            # (signed, keys, the line or None, blocking)
            (True, [], "cm/update.ini.sig is published, but no --update-key was given", False),
            (False, [key], "there is no cm/update.ini.sig, and the handsets hold an update key", True),
            (True, [key], None, None),
            (False, [], None, None),
        ]
        for signed, keys, line, blocking in cases:
            with self.subTest(signed=signed, keys=len(keys)):
                release_builder.build(self.root, sign_with=pem if signed else None)
                if not signed and os.path.exists(os.path.join(self.root, "cm", "update.ini.sig")):
                    os.remove(os.path.join(self.root, "cm", "update.ini.sig"))
                found = rel.check(load(self.root), [fl.Group("a")], keys)
                if line is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual([(b, text[:len(line)]) for b, text in found], [(blocking, line)])

    def test_the_serial_and_the_expiry_are_told_of_before_release(self):
        pem = os.path.join(self.root, "key.pem")
        key = release_builder.make_key(pem)
        now = datetime.datetime(2027, 1, 5, 12, 0, tzinfo=datetime.timezone.utc)
        cases = [
            # (the [SIGNATURE] entries, the previous release's serial, the line or None, blocking)
            ({"Serial": "8", "Expires": "2027-02-05T00:00:00Z"}, 7, None, None),
            ({"Serial": "8"}, None, None, None),
            ({}, None, None, None),
            ({"Serial": "7"}, 7, "[SIGNATURE] Serial=7 is the previous release's", False),
            ({"Serial": "6"}, 7, "[SIGNATURE] Serial=6 is below 7, the previous release's", True),
            ({}, 7, "[SIGNATURE] Serial=0 is below 7, the previous release's", True),
            ({"Serial": "7a"}, None, "[SIGNATURE] Serial=7a is not a whole number", True),
            ({"Serial": "4294967296"}, None, "[SIGNATURE] Serial=4294967296 is not a whole number", True),
            ({"Expires": "2027-01-05T12:00:00Z"}, None, "[SIGNATURE] Expires=2027-01-05T12:00:00Z is past", True),
            ({"Expires": "2026-12-01T00:00:00Z"}, None, "[SIGNATURE] Expires=2026-12-01T00:00:00Z is past", True),
            ({"Expires": "2027-01-08T18:00:00Z"}, None,
             "[SIGNATURE] Expires=2027-01-08T18:00:00Z is 3 days and 6 hours away", False),
            ({"Expires": "2027-01-12T12:00:01Z"}, None, None, None),
            ({"Expires": "2027-02-30T00:00:00Z"}, None, "[SIGNATURE] Expires=2027-02-30T00:00:00Z is not a UTC time",
             True),
            ({"Expires": "2027-02-01 00:00:00"}, None, "[SIGNATURE] Expires=2027-02-01 00:00:00 is not a UTC time", True),
        ]
        for fields, previous, line, blocking in cases:
            with self.subTest(fields=fields, previous=previous):
                release_builder.build(self.root, sign_with=pem, signature_fields=fields)
                found = rel.check(load(self.root), [fl.Group("a")], [key], previous, now)
                if line is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual([(b, text[:len(line)]) for b, text in found], [(blocking, line)])

    def test_an_update_key_is_44_characters_of_base64(self):
        self.assertEqual(rel.update_key("IYwjgALnbyNrr7kn23FZ4vDnwbhhJ1c0miRMP+wvNdo="),
                         "IYwjgALnbyNrr7kn23FZ4vDnwbhhJ1c0miRMP+wvNdo=")
        for bad in ("", "IYwjgALnbyNrr7kn23FZ4vDnwbhhJ1c0miRMP+wvNdo", "IYwjgALnbyNrr7kn23FZ4vDnwbhhJ1c0miRMP+wvNd*=",
                    "IYwjgALnbyNrr7kn23FZ4vDnwbhhJ1c0miRMP+wvNdo=\n", "A" * 88):
            with self.subTest(key=bad):
                with self.assertRaises(rel.ReleaseError):
                    rel.update_key(bad)

    def test_the_sections_are_read_as_the_handset_reads_them(self):
        # The text search of the program: the first KEY= after [SECTION], the rest of its line
        # untrimmed, in the first 4096 bytes; a section of another model is not the handset's.
        os.makedirs(os.path.join(self.root, "cm"))
        with open(os.path.join(self.root, "cm", "update.ini"), "wb") as f:
            f.write(b"[CP-X301]\r\nCM_Version=3.0\r\n[CP-X501]\r\n; AL_Version=9 in a comment\r\n"
                    b"CM_Version=1.1.0 \r\n[LOGSERVER]\r\nURL=10.0.12.45\r\n")
        release = load(self.root, {"CYBERBANK"})
        self.assertEqual(release.sections, {"CP-X301": {"CM_Version": "3.0"},
                                            "CP-X501": {"AL_Version": "9 in a comment", "CM_Version": "1.1.0 "}})
        self.assertEqual(release.log_server, "10.0.12.45")
        self.assertFalse(rel.has_section(release, "CYBERBANK"))

    def test_a_section_beyond_the_first_4096_bytes_is_not_found(self):
        release_builder.build(self.root)
        ini = os.path.join(self.root, "cm", "update.ini")
        data = open(ini, "rb").read()
        with open(ini, "wb") as f:
            f.write(b"; " + b"x" * 4200 + b"\r\n" + data)
        release = load(self.root)
        self.assertFalse(rel.has_section(release, "CP-X501"))
        self.assertEqual(release.sections, {})


class PackageTest(unittest.TestCase):
    def test_a_package_is_the_file_local_ini_names_in_the_folder_its_url_points_at(self):
        # Never another package of the folder in its place: a flat folder with al.zip alone has
        # no Connection Manager package.
        with tempfile.TemporaryDirectory() as root:
            release_builder.build(root, flat=True, leave_out=("cm.zip",))
            release = load(root)
            self.assertIsNone(release.package("cm", "cm.zip"))
            self.assertEqual(release.package("al", "al.zip").name, "al.zip")
            self.assertEqual((release.path_of("cm", "cm.zip"), release.path_of("al", "al.zip")), ("cm.zip", "al.zip"))
        with tempfile.TemporaryDirectory() as root:
            release_builder.build(root, cm_extra={"res/skin.bmp": b"BM"})
            release = load(root)
            self.assertIn("res/skin.bmp", release.package("cm", "cm.zip").entries)
            self.assertIsNone(release.package("cm", "al.zip"))
            self.assertEqual(release.path_of("al", "al.zip"), "al/al.zip")


class WorseTest(unittest.TestCase):
    """What makes a handset end worse, on a storage changed here as a run could leave it."""

    def test_a_file_lost_or_cut_and_a_version_claimed_without_its_files(self):
        with tempfile.TemporaryDirectory() as root:
            release_builder.build(os.path.join(root, "release"))
            release = load(os.path.join(root, "release"))
            with zipfile.ZipFile(release.package("cm", "cm.zip").path) as z:
                delivered = {name: z.read(name) for name in z.namelist()}
            fs = os.path.join(root, "fs")
            for folder in (df.WINDOWS, df.CM_FOLDER):
                os.makedirs(os.path.join(fs, folder))

            def write(path, data):
                with open(os.path.join(fs, path), "wb") as f:
                    f.write(data)
            for name in ("Vesk.exe", "Obrin.dll", "Tessmark.dll", "Muncel.dll", "Airvex.dll"):
                write(f"Windows/{name}", f"{name} as the field has it, a little longer\n".encode())
            write(f"{df.CM_FOLDER}/readme.txt", b"the old readme, longer than the new one\n")
            before = df.application_files(fs)
            # The run: the package's files in place (each shorter than the field's, which is
            # right), but Obrin.dll cut and readme.txt gone.
            for name in ("Vesk.exe", "Tessmark.dll", "Muncel.dll", "Airvex.dll"):
                write(f"Windows/{name}", delivered[name])
            write("Windows/Obrin.dll", b"x")
            os.remove(os.path.join(fs, df.CM_FOLDER, "readme.txt"))
            handset = object.__new__(hs.Handset)
            handset.fs, handset.release, handset.events = fs, release, []
            handset.h = fl.Handset(0, "h-001", fl.Group("g"))
            cut = [f"Windows/Obrin.dll is truncated after run 1 ({before['Windows/Obrin.dll']} bytes before, 1 after)",
                   f"{df.CM_FOLDER}/readme.txt is missing after run 1"]
            for versions, expected in (
                    (("1.1.0", "1.0"), cut + [
                        "the Connection Manager claims 1.1.0, but no file on the handset holds the package's Obrin.dll",
                        "the Connection Manager claims 1.1.0, but no file on the handset holds the package's readme.txt"]),
                    # No version claimed: what is missing is told, no claim is.
                    (("1.0.0", "1.0"), cut)):
                with self.subTest(versions=versions):
                    out = {"worse_why": [], "cm_before": "1.0.0", "cm_offered": "1.1.0",
                           "launcher_before": "1.0", "launcher_offered": "1.1"}
                    handset._check_worse(out, before, False, False, False, 0, versions)
                    self.assertEqual(out["worse_why"], expected)
                    self.assertTrue(out["worse"])


class JobsTest(unittest.TestCase):
    @unittest.skipUnless(hasattr(os, "sched_setaffinity"), "no affinity mask here")
    def test_the_default_follows_the_cores_the_process_may_use(self):
        # Pinned to fewer cores than the machine has (taskset, a cpuset), the handsets at a time
        # follow the cores allowed, not the machine's count.
        allowed = sorted(os.sched_getaffinity(0))
        try:
            for cores in sorted({1, min(2, len(allowed))}):
                with self.subTest(cores=cores):
                    os.sched_setaffinity(0, allowed[:cores])
                    self.assertEqual(runner.usable_cores(), cores)
                    self.assertLessEqual(runner.default_jobs(10 ** 6), cores * runner.HANDSETS_PER_CORE)
                    self.assertEqual(runner.default_jobs(3), 3)
        finally:
            os.sched_setaffinity(0, allowed)

    def test_the_handsets_at_a_time_leave_room_for_the_tasks_they_start(self):
        # (pid_max, threads-max, threads now, the cgroup's pids.max and pids.current or None):
        # the room is the smallest of the limits less what is used.
        cases = [((32768, 192666, 768, None), 32000),
                 ((4194304, 30000, 1000, None), 29000),
                 ((4194304, 192666, 1000, ("2000", "500")), 1500),
                 ((4194304, 192666, 1000, ("max", "500")), 191666),
                 ((32768, 192666, 40000, None), 0)]
        for (pid_max, threads_max, tasks, pids), room in cases:
            with self.subTest(pid_max=pid_max, threads_max=threads_max, tasks=tasks, pids=pids), \
                    tempfile.TemporaryDirectory() as root:
                proc, cgroups = os.path.join(root, "proc"), os.path.join(root, "cgroup")
                os.makedirs(os.path.join(proc, "sys", "kernel"))
                os.makedirs(os.path.join(proc, "self"))
                os.makedirs(os.path.join(cgroups, "rehearsals", "this"))
                for name, text in (("loadavg", f"0.50 0.40 0.30 3/{tasks} 4242\n"),
                                   ("sys/kernel/pid_max", f"{pid_max}\n"),
                                   ("sys/kernel/threads-max", f"{threads_max}\n"),
                                   ("self/cgroup", "0::/rehearsals/this\n")):
                    with open(os.path.join(proc, name), "w") as f:
                        f.write(text)
                if pids:
                    for name, text in zip(("pids.max", "pids.current"), pids):
                        with open(os.path.join(cgroups, "rehearsals", "this", name), "w") as f:
                            f.write(text + "\n")
                self.assertEqual(runner.task_room(proc, cgroups), room)


class AccessLogTest(unittest.TestCase):
    def test_each_request_is_read_once_and_a_line_being_written_once_it_is_whole(self):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "access.log")
            log = servers.AccessLog(path)
            self.assertEqual(log.requests(3), {})  # no log yet
            with open(path, "w") as f:
                f.write("1.5 200 120 /h/3/cm/update.ini\n1.6 200 80 /h/12/cm/update.ini\n1.7 404 10 /h/3/al/al")
            self.assertEqual(log.requests(3), {3: [[1.5, 200, 120, "/cm/update.ini"]]})
            with open(path, "a") as f:
                f.write(".zip\n2.0 200 999 /elsewhere\n2.1 200 5 /h/3/cm/cm.zip\n")
            expected = [[1.5, 200, 120, "/cm/update.ini"], [1.7, 404, 10, "/al/al.zip"], [2.1, 200, 5, "/cm/cm.zip"]]
            self.assertEqual(log.requests(3), {3: expected})
            self.assertEqual(log.requests(), {3: expected, 12: [[1.6, 200, 80, "/cm/update.ini"]]})
            self.assertEqual(servers.requests_of(path, 12), {12: [[1.6, 200, 80, "/cm/update.ini"]]})


if __name__ == "__main__":
    CEDEV = sys.argv.pop(1)
    unittest.main()
