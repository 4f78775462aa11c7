"""Peak memory, measured in a child process (ru_maxrss) against the bytes of
the arrays: a masked read keeps the values and masks it made and copies
neither, and a write of column views copies none of them."""

import os
import subprocess
import sys

import pytest

from conftest import mac_bytes

COLUMNS = 32
ROWS = (96 << 20) // (8 * COLUMNS)  # 96 MiB of doubles
SLACK_MIB = 24  # the reader's buffers, NumPy's and pandas' own


def peak_in_child(code):
    """Runs `code` after the imports; it leaves its array bytes in `arrays`.
    Returns (MiB the peak rose by, MiB of the arrays)."""
    program = f"""
import resource, numpy as np, pandas as pd, vortab
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
{code}
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((peak - base) / 1024, arrays / 2**20)
"""
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, env=os.environ)
    assert run.returncode == 0, run.stderr
    rise, arrays = map(float, run.stdout.split())
    return rise, arrays


@pytest.fixture
def large(tmp_path):
    path = tmp_path / "large.vtb"
    with open(path, "wb") as f:
        f.write(mac_bytes([f"N{i}" for i in range(COLUMNS)], []))
    os.truncate(path, os.path.getsize(path) + ROWS * COLUMNS * 8)
    return str(path)


@pytest.mark.parametrize("call", ["read", "read_pandas"])
def test_masked_read_holds_the_arrays_only(large, call):
    rise, arrays = peak_in_child(f"""
result = vortab.{call}({large!r}, missing="mask")[0]
columns = result.values() if isinstance(result, dict) else (result[c].array for c in result.columns)
arrays = sum(c._data.nbytes + c._mask.nbytes if hasattr(c, "_mask") else c.data.nbytes + c.mask.nbytes
             for c in columns)
""")
    assert arrays == pytest.approx(96 * 9 / 8, rel=0.01)
    assert rise <= arrays + SLACK_MIB


def test_write_of_views_copies_nothing(large, tmp_path):
    out = str(tmp_path / "out.vtb")
    rise, arrays = peak_in_child(f"""
block = np.ones(({ROWS}, {COLUMNS}))  # columns are strided views of it
arrays = 0
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
vortab.write({out!r}, {{f"N{{i}}": block[:, i] for i in range({COLUMNS})}}, form="pc")
frame = pd.DataFrame(block, copy=False)
frame.columns = [f"F{{i}}" for i in range({COLUMNS})]
vortab.write({out!r}, frame, form="mac", overwrite=True)
""")
    assert rise <= SLACK_MIB
