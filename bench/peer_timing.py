"""Timing shared by the RAR and ACE benchmarks: a tool against its peers, side by side.

Every measurement is a list of commands run one after the other (an archive repeated N times,
so that start-up is paid as a user pays it, once per archive). The tools take turns within
each round, and the round's order rotates, so that drift on a shared machine falls on all of
them alike; the median of the rounds counts. The peak RSS comes from one more run of a
single archive under /usr/bin/time.
"""

import os
import platform
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

MB = 1e6
RUN_TIMEOUT = 600  # seconds: a hung tool must not hang the benchmark


class Result:
    def __init__(self):
        self.times = []
        self.peak_rss_kb = 0
        self.exit_codes = set()

    @property
    def median(self):
        return statistics.median(self.times)

    @property
    def ok(self):
        return self.exit_codes == {0}


def spawn(argv, stdin_files, cwd):
    """Starts argv; returns (process, feeder): files given are fed to its input by `cat`, as a
    volume set reaches a one-file reader as one stream."""
    feeder = None
    if stdin_files:
        feeder = subprocess.Popen(["cat", *stdin_files], stdout=subprocess.PIPE)
    child = subprocess.Popen(argv, cwd=cwd, stdin=feeder.stdout if feeder else subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if feeder:
        feeder.stdout.close()
    return child, feeder


def finish(child, feeder):
    # A blocking wait: Popen.wait(timeout=...) polls with sleeps of up to 50 ms, which would
    # be measured as the tool's time. A timer ends a hung tool instead.
    guard = threading.Timer(RUN_TIMEOUT, child.kill)
    guard.start()
    code = child.wait()
    guard.cancel()
    if feeder:
        feeder.wait()
    return code


def run_commands(commands, result, before=None):
    """Runs the commands in turn; adds their wall time and exit codes to result.

    A command is (argv, files fed to its input or None, working folder or None)."""
    if before:
        before()
    start = time.perf_counter()
    for argv, stdin_files, cwd in commands:
        result.exit_codes.add(finish(*spawn(argv, stdin_files, cwd)))
    result.times.append(time.perf_counter() - start)


def peak_rss_kb(command, before=None):
    """The peak RSS of one command, from /usr/bin/time in a run of its own.

    Not taken from the timed runs: a child's ru_maxrss starts from the RSS of the Python
    process it was forked from, which would hide a small tool's own figure."""
    argv, stdin_files, cwd = command
    if before:
        before()
    with tempfile.NamedTemporaryFile("r") as report:
        finish(*spawn(["/usr/bin/time", "-f", "%M", "-o", report.name, *argv], stdin_files, cwd))
        text = report.read().strip().splitlines()
    return int(text[-1]) if text and text[-1].isdigit() else 0


def interleaved(cases, rounds):
    """cases: {key: (commands, before or None)}, before preparing each run untimed.
    Returns {key: Result}.

    One warm-up run of each first (the archives come into the page cache), then `rounds`
    rounds in which every case runs once, in an order that rotates from round to round."""
    results = {key: Result() for key in cases}
    keys = list(cases)
    for key in keys:
        run_commands(cases[key][0], Result(), cases[key][1])
    for r in range(rounds):
        shift = r % len(keys)
        for key in keys[shift:] + keys[:shift]:
            run_commands(cases[key][0], results[key], cases[key][1])
    return results


def measure_peaks(cases, results):
    """Sets each result's peak RSS (run this after reading what the rounds left behind).
    Every command of a case runs the same archive: the first one gives the peak."""
    for key, (commands, before) in cases.items():
        results[key].peak_rss_kb = peak_rss_kb(commands[0], before)


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def machine_line():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = ", ".join("%.1f" % x for x in os.getloadavg())
    return ("Machine: %d cores (nproc %d), %s, Linux %s; load average %s at the start. The machine "
            "is shared with other engineers' builds and tests while this runs, so expect noise of "
            "10-20 %% between runs; the interleaved rounds spread it over every tool alike."
            % (os.cpu_count(), len(os.sched_getaffinity(0)), model, platform.release(), load))


def version_of(argv, pattern):
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except OSError:
        return None
    found = re.search(pattern, p.stdout + p.stderr)
    return found.group(0).strip() if found else None


def ratio_text(x):
    return "%.2f×" % x
