#!/usr/bin/env python3
"""table.py --from-json over whole, cut and empty JSON files, as a run
killed mid-way leaves them: the rows that parsed make the table, each cut
file is named, and only a folder with nothing usable fails."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "table.py")


def row(name, ms):
    return {"name": name, "run_name": name, "run_type": "iteration", "family_index": 0,
            "per_family_instance_index": 0, "real_time": ms, "cpu_time": ms, "time_unit": "ms", "iterations": 10}


# Google Benchmark's layout: the context, then each row as it finishes.
WHOLE = json.dumps({"context": {"date": "2027-01-03", "num_cpus": 15},
                    "benchmarks": [row("BM_Decode1920x1080", 2.0), row("BM_FfmpegDecode1920x1080", 5.0)]}, indent=2)
OURS_ROW = '"name": "BM_Decode1920x1080"'
THEIRS_ROW = '"name": "BM_FfmpegDecode1920x1080"'


def cut_after(text, marker):
    """The text up to the end of the row that holds marker."""
    at = text.index(marker)
    return text[:text.index("}", at) + 1]


class FromJson(unittest.TestCase):
    def run_table(self, files):
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as d:
            for name, text in files.items():
                with open(os.path.join(d, name + ".json"), "w") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, TABLE, "--from-json", d], capture_output=True, text=True)
        return p.returncode, p.stdout, p.stderr.replace(d + os.sep, "")

    def test_cut_files(self):
        both_ratio = "| 2 ms | 5 ms: `ffmpeg -threads 1 -c:v mjpeg (decode)` | 2.50x |"
        cases = [
            # name, the file's text, exit code, in the table, in the log
            ("whole", WHOLE, 0, [both_ratio], []),
            ("cut inside the second row", WHOLE[:WHOLE.index(THEIRS_ROW) + 10], 0,
             ["`BM_Decode1920x1080`  | 2 ms | -: ", "BM_Decode1920x1080 "], ["cut after 1 whole row, its rows kept"]),
            ("cut after the last row", cut_after(WHOLE, THEIRS_ROW), 0, [both_ratio],
             ["cut after 2 whole rows, its rows kept"]),
            ("cut inside the first row", WHOLE[:WHOLE.index(OURS_ROW) + 5], 1, [],
             ["bench_kvjpeg.json: cut after 0 whole rows, left out"]),
            ("cut in the context", WHOLE[:20], 1, [], ["bench_kvjpeg.json: cut before its first row, left out"]),
            ("empty", "", 1, [], ["bench_kvjpeg.json: cut before its first row, left out"]),
        ]
        for what, text, code, table, log in cases:
            with self.subTest(what):
                rc, out, err = self.run_table({"bench_kvjpeg": text})
                self.assertEqual(rc, code, err)
                self.assertNotIn("Traceback", err)
                for t in table:
                    self.assertIn(t, out)
                for t in log:
                    self.assertIn(t, err)
                if not log:
                    self.assertEqual(err, "")

    def test_a_cut_file_leaves_the_others_whole(self):
        rc, out, err = self.run_table({"bench_kvjpeg": WHOLE, "bench_loudness": '{"context": {}, "benchmarks": [{"na'})
        self.assertEqual(rc, 0, err)
        self.assertIn("2.50x", out)
        self.assertIn("bench_kvjpeg (", out)
        self.assertNotIn("bench_loudness (", out)
        self.assertEqual(err.strip(), "bench_loudness.json: cut after 0 whole rows, left out")


if __name__ == "__main__":
    unittest.main()
