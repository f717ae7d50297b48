"""Ctrl-C during a build: the build stops, its temporary files go, and the process
goes on building."""
import signal
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import os, sys
    import numpy as np
    import vorn

    algorithm, tmp_dir = sys.argv[1], sys.argv[2]
    keys = np.arange(4_000_000, dtype=np.uint64)
    options = {"tmp_dir": tmp_dir} if algorithm == "brz" else {}

    def started(read, total, passes):
        print("building", flush=True)

    try:
        vorn.build(keys, algorithm, seed=1, progress=started, **options)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    print("left:", sorted(os.listdir(tmp_dir)))
    print("then:", len(vorn.build(["a", "b", "c"], algorithm)))
""")


@pytest.mark.parametrize("algorithm", ["chd", "brz"])
def test_ctrl_c_stops_a_build(algorithm, tmp_path):
    child = subprocess.Popen([sys.executable, "-c", CHILD, algorithm, str(tmp_path)], stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline() == "building\n"
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate()
    assert child.returncode == 0
    lines = [line for line in out.splitlines() if line != "building"]
    assert lines == ["interrupted", "left: []", "then: 3"]
