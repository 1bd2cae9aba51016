"""The web view in a real browser: Debian's Chromium, headless, loads the
collector's pages from a seeded store, and the test reads the document as
the browser built it."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as c  # noqa: E402

# Marks that a script of a client's ran inside the page.
INJECTED = (b"<script>document.documentElement.setAttribute('data-injected','1')"
            b"</script>")


def browser():
    path = shutil.which("chromium")
    if path is None:
        raise AssertionError("chromium is not on PATH: install it with "
                             "scripts/install-dependencies.sh (Debian package chromium)")
    return path


def dump_dom(url):
    """The document after the browser has loaded `url`, serialised."""
    with tempfile.TemporaryDirectory(prefix="chromium-") as profile:
        command = [browser(), "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}", "--dump-dom", url]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        result = subprocess.run(command, capture_output=True, timeout=120)
    if result.returncode != 0 or not result.stdout:
        raise AssertionError(f"chromium failed ({result.returncode}): "
                             f"{result.stderr.decode(errors='replace')[-2000:]}")
    return result.stdout.decode("utf-8")


def cell_texts(row_html):
    return [re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td[^>]*>(.*?)</td>", row_html)]


class WebView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        browser()
        cls.workspace = c.Workspace().__enter__()
        cls.collector = c.Collector(cls.workspace.db)
        # Four clean runs, three tracebacks of two kinds over two versions and
        # a killed run, one log sent twice, and one that carries a script.
        logs = [c.run_log("1.2.0.5", body=b"run %d\r\n" % n) for n in range(3)]
        logs += [c.run_log("1.3.0.0", body=b"run %d\r\n" % n,
                           stderr=c.traceback("KeyError: 'k%d'" % n, path=f"/home/u{n}/app.py"))
                 for n in range(2)]
        logs += [c.run_log("1.3.0.0", stderr=c.traceback("ValueError: bad", function="parse"))]
        logs += [c.run_log("1.2.0.5", body=b"killed\r\n", closed=False)]
        logs += [logs[0]]
        for log in logs:
            status, answer = cls.collector.post(c.frame(log))
            assert status == 200, answer
        cls.hostile = c.run_log("1.3.0.0", product="<i>K</i>", body=INJECTED + b"\r\n")
        status, answer = cls.collector.post(c.frame(cls.hostile))
        assert status == 200, answer
        cls.hostile_id = int(answer.split()[-1])
        cls.base = f"http://{cls.collector.host}:{cls.collector.port}"

    @classmethod
    def tearDownClass(cls):
        cls.collector.stop()
        cls.workspace.__exit__(None, None, None)

    def test_the_dashboard_shows_the_counts_of_the_store(self):
        dom = dump_dom(self.base + "/")
        self.assertIn('<b id="runs">8</b>', dom)
        self.assertIn('<b id="crashed" class="crash">4</b>', dom)
        # Coloured as bad: 4 runs in 8 crashed.
        self.assertIn('<b id="crash-free" class="crash">50.0 %</b>', dom)
        self.assertIn('<b id="uploads">9</b>', dom)
        rows = re.findall(r'<tr class="version">(.*?)</tr>', dom)
        versions = {tuple(cells[:2]): cells[2:] for cells in map(cell_texts, rows)}
        # Runs, crashed, crash-free, terminated, non-fatal errors.
        self.assertEqual(versions, {("Kestrune", "1.2.0.5"): ["4", "1", "75.0 %", "0", "0"],
                                    ("Kestrune", "1.3.0.0"): ["3", "3", "0.0 %", "0", "0"],
                                    ("&lt;i&gt;K&lt;/i&gt;", "1.3.0.0"):
                                        ["1", "0", "100.0 %", "0", "0"]})
        # Each version's crash-free share coloured by what it says.
        shades = {cell_texts(row)[4]: re.search(r'<td class="n (\w+)">[^<]*%</td>', row).group(1)
                  for row in rows}
        self.assertEqual(shades, {"75.0 %": "crash", "0.0 %": "crash", "100.0 %": "ok"})
        groups = [cell_texts(row) for row in re.findall(r'<tr class="crash-group">(.*?)</tr>', dom)]
        # The largest group first; the two others were seen in the same second.
        self.assertEqual([(g[0], g[2], g[3]) for g in groups[:1]],
                         [("KeyError | app.py:inner | app.py:main", "2", "1.3.0.0")])
        self.assertEqual(sorted((g[0], g[2], g[3]) for g in groups[1:]),
                         [("ValueError | app.py:parse | app.py:main", "1", "1.3.0.0"),
                          ("ended without closing its log (killed by a signal, or a hard exit)",
                           "1", "1.2.0.5")])
        # Today's bar of the chart holds every run.
        self.assertRegex(dom, r'<g class="day" data-day="[-0-9]+" data-runs="8" data-crashed="4">')

    def test_the_list_of_logs_filters(self):
        dom = dump_dom(self.base + "/logs?version=1.3.0.0&crashed=yes")
        self.assertIn("3 matching logs", dom)
        self.assertEqual(len(re.findall(r'<tr class="log">', dom)), 3)
        # In any case, and by the words of a log.
        dom = dump_dom(self.base + "/logs?product=kestrune&q=KILLED")
        self.assertIn("1 matching logs", dom)
        self.assertIn('name="q" value="KILLED"', dom)

    def test_a_log_holding_a_script_is_shown_as_text(self):
        dom = dump_dom(f"{self.base}/logs/{self.hostile_id}")
        self.assertIn('<html lang="en">', dom)  # the script did not run
        self.assertNotIn('data-injected="1"', dom)
        text = re.search(r'<pre id="text">(.*?)</pre>', dom, re.S).group(1)
        self.assertNotIn("<script", text)  # nor became an element
        self.assertIn("&lt;script&gt;document.documentElement.setAttribute('data-injected','1')"
                      "&lt;/script&gt;", text)
        self.assertIn("&lt;i&gt;K&lt;/i&gt;", dom)


class NativeCrashPage(unittest.TestCase):
    """A run that died of a fatal signal, with a non-fatal error before it, on
    a machine that named itself, and one ended by SIGTERM."""

    @classmethod
    def setUpClass(cls):
        browser()
        cls.workspace = c.Workspace().__enter__()
        cls.collector = c.Collector(cls.workspace.db)
        crashed = c.run_log("2.0", product="Tally", closed=False,
                            context=["distribution = Debian GNU/Linux 12 (bookworm)",
                                     "libc = glibc 2.36", "processors = 15"],
                            body=c.error_report("ValueError: <b>row</b>") + c.fatal_report())
        ended = c.run_log("2.0", product="Tally",
                          body=b"STUB:stub:Terminated by signal SIGTERM (15)\r\n")
        for log in (crashed, ended):
            status, answer = cls.collector.post(c.frame(log))
            assert status == 200, answer
        cls.base = f"http://{cls.collector.host}:{cls.collector.port}"

    @classmethod
    def tearDownClass(cls):
        cls.collector.stop()
        cls.workspace.__exit__(None, None, None)

    def test_the_crash_page_shows_the_signal_every_threads_stack_and_the_native_frames(self):
        dom = dump_dom(self.base + "/logs/1")
        report = re.search(r'<pre class="traceback" id="fatal-signal">(.*?)</pre>', dom, re.S)
        self.assertIsNotNone(report, dom)
        report = report.group(1)
        self.assertTrue(report.startswith("STUB:stub:Fatal signal SIGSEGV (11), code 1 "
                                          "(SEGV_MAPERR), address 0x0000000000000000"), report)
        for line in ("Current thread 0x00007f3a1c2b9740 (most recent call first):",
                     "Thread 0x00007f3a1b2a8640 (most recent call first):",
                     'File "/opt/k/lib.dll/app/poll.py", line 9 in wait',
                     "#0 libc.so.6+0x15d9bd __strlen_avx2+0x1d", "#1 kestrune+0x2041c0"):
            self.assertIn(line, report)
        facts = dict(re.findall(r"<tr><th>([^<]+)</th><td>(.*?)</td></tr>", dom))
        self.assertEqual(facts["Distribution"], "Debian GNU/Linux 12 (bookworm)")
        self.assertEqual(facts["C library"], "glibc 2.36")
        self.assertEqual(facts["Processors"], "15")
        self.assertTrue(facts["Crash"].startswith("native · "), facts["Crash"])
        self.assertIn("SIGSEGV | app/crash.py:crash", facts["Crash"])
        errors = [cell_texts(row) for row in re.findall(r'<tr class="error">(.*?)</tr>', dom)]
        self.assertEqual(errors, [["ValueError | app/work.py:work",
                                   "ValueError: &lt;b&gt;row&lt;/b&gt;", "1"]])

    def test_the_dashboard_counts_the_crash_apart_from_the_termination_and_the_error(self):
        dom = dump_dom(self.base + "/")
        self.assertIn('<b id="crashed" class="crash">1</b>', dom)
        self.assertIn('<b id="terminated">1</b>', dom)
        self.assertIn('<b id="errors" class="warn">1</b>', dom)
        self.assertIn('<b id="crash-free" class="crash">50.0 %</b>', dom)
        groups = [cell_texts(row) for row in re.findall(r'<tr class="crash-group">(.*?)</tr>', dom)]
        self.assertEqual([(g[0], g[2], g[3], g[4]) for g in groups],
                         [("SIGSEGV | app/crash.py:crash", "1", "2.0", "Tally")])
        errors = [cell_texts(row) for row in re.findall(r'<tr class="error-group">(.*?)</tr>', dom)]
        self.assertEqual([(g[0], g[2], g[3], g[5]) for g in errors],
                         [("ValueError | app/work.py:work", "1", "1", "Tally")])


if __name__ == "__main__":
    unittest.main()
