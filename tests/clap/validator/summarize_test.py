#!/usr/bin/env python3
"""summarize.py decides whether clap-validator's run passes the test command:
a failed or crashed test, or a run that reported no test at all, must fail it;
skipped tests and timing warnings must not, and the tally must count each."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "summarize.py")


def result(name, code, details=None, kind="plugin-instance"):
    return {"test": {kind: {"test": name, "path": "x.clap", "plugin_id": "com.example"}},
            "status": {"code": code, "details": details}, "duration": {"secs": 0, "nanos": 1}}


class Summarize(unittest.TestCase):
    def run_on(self, results):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"results": results}, f)
        try:
            return subprocess.run([sys.executable, SCRIPT, "--arch", "armhf", f.name],
                                  capture_output=True, text=True)
        finally:
            os.unlink(f.name)

    def test_verdict_and_tally(self):
        ok = result("scan-time", "success", kind="plugin-library")
        cases = [
            # (what, results, exit status, tally)
            ("passed and skipped", [ok, result("process-note-wildcard", "skipped", "no note ports")],
             0, "1 passed, 0 failed, 1 skipped"),
            ("a timing warning", [ok, result("process-audio-denormals", "warning", "11x slower")],
             0, "1 passed, 0 failed, 0 skipped (1 warnings)"),
            ("a failure", [ok, result("param-conversions", "failed", "30 read back as 30.0000019")],
             1, "1 passed, 1 failed, 0 skipped"),
            ("a crash", [ok, result("state-invalid-random", "crashed", "SIGSEGV")],
             1, "1 passed, 1 failed, 0 skipped"),
            ("no test at all", [], 1, "0 passed, 0 failed, 0 skipped"),
        ]
        for what, results, status, tally in cases:
            with self.subTest(what):
                run = self.run_on(results)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(run.stdout.splitlines()[-1], f"clap-validator on armhf: {tally}")

    def test_details_of_what_did_not_pass(self):
        run = self.run_on([result("param-conversions", "failed", "30 read back\nas 30.0000019"),
                           result("process-note-wildcard", "skipped", "no note ports")])
        self.assertIn("* param-conversions (failed): 30 read back", run.stdout)
        self.assertIn("as 30.0000019", run.stdout)
        self.assertIn("* process-note-wildcard (skipped): no note ports", run.stdout)


if __name__ == "__main__":
    unittest.main()
