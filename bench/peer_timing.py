"""Timing shared by the RAR and ACE benchmarks: a tool against its peers, side by side.

Every measurement is a list of commands run one after the other (an archive repeated N times,
so that start-up is paid as a user pays it, once per archive). The tools take turns within
each round, and the round's order rotates, so that drift on a shared machine falls on all of
them alike; the median of the rounds counts. The peak RSS is the largest ru_maxrss of the
measured processes themselves (os.wait4), so no second run is needed for it.
"""

import os
import platform
import re
import shutil
import statistics
import subprocess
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


def run_commands(commands, result, cwd=None, before=None):
    """Runs the commands in turn; adds their wall time, peak RSS and exit codes to result."""
    if before:
        before()
    start = time.perf_counter()
    for argv, stdin_files in commands:
        feeder = None
        if stdin_files:
            # A volume set reaches a one-file reader as one stream, as `cat` would give it.
            feeder = subprocess.Popen(["cat", *stdin_files], stdout=subprocess.PIPE)
        child = subprocess.Popen(argv, cwd=cwd, stdin=feeder.stdout if feeder else subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if feeder:
            feeder.stdout.close()
        deadline = time.monotonic() + RUN_TIMEOUT
        while True:
            pid, status, usage = os.wait4(child.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                child.kill()
                pid, status, usage = os.wait4(child.pid, 0)
                break
            time.sleep(0.0005)
        child.returncode = os.waitstatus_to_exitcode(status)
        if feeder:
            feeder.wait()
        result.peak_rss_kb = max(result.peak_rss_kb, usage.ru_maxrss)
        result.exit_codes.add(child.returncode)
    result.times.append(time.perf_counter() - start)


def interleaved(cases, rounds):
    """cases: {key: (commands, cwd or None, before or None)}. Returns {key: Result}.

    One warm-up run of each first (the archives come into the page cache), then `rounds`
    rounds in which every case runs once, in an order that rotates from round to round."""
    results = {key: Result() for key in cases}
    keys = list(cases)
    for key in keys:
        commands, cwd, before = cases[key]
        run_commands(commands, Result(), cwd, before)
    for r in range(rounds):
        shift = r % len(keys)
        for key in keys[shift:] + keys[:shift]:
            commands, cwd, before = cases[key]
            run_commands(commands, results[key], cwd, before)
    return results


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
