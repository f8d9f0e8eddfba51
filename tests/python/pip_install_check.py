"""pip install . in a fresh virtual environment, as the README shows it: offline, with
Debian's setuptools, NumPy and pandas seen through --system-site-packages. The installed
package gives the digits of the built one, declares NumPy (and pandas as an extra), and
says clearly when NumPy is missing. Run by ctest on its own: it builds the library once
more, in the environment's own build folder."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ["QUILMERA_SOURCE_DIR"])

FIT = """
import json, quilmera
r = quilmera.fit([3, 1, 2, 3, 1, 2, 4], [20, 20, 10, 20, 20, 30, 40], [12, 1, 3, 13, 2, 15, 38],
                 0.75, replications=200, afc=2)
print(json.dumps({"file": quilmera.__file__, "row": r.as_dict()}))
"""


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout[-4000:]}"
    return done.stdout


def test_pip_install_in_a_virtual_environment(tmp_path):
    if subprocess.run([sys.executable, "-m", "venv", "--help"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("no venv module (Debian: python3-venv)")
    # A copy of the source tree without build folders: pip builds in the tree it is given.
    tree = tmp_path / "source"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(".git", "build", "build-*"))
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = venv / "bin" / "python"
    environment = {"PATH": f"{venv / 'bin'}:/usr/bin:/bin", "LC_ALL": "C",
                   "PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1",
                   "CMAKE_BUILD_PARALLEL_LEVEL": "4", "HOME": str(tmp_path)}
    run([str(python), "-m", "pip", "install", "--no-build-isolation", "."], cwd=tree,
        env=environment)

    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    installed = json.loads(run([str(python), "-c", FIT], cwd=elsewhere,
                               env=environment).splitlines()[-1])
    assert installed["file"].startswith(str(venv / "lib"))
    built = json.loads(run([sys.executable, "-c", FIT], cwd=elsewhere).splitlines()[-1])
    assert installed["row"] == built["row"]
    assert installed["row"]["levels"] == 4  # the entries pooled

    metadata = run([str(python), "-c", "from importlib.metadata import metadata as m; "
                    "d = m('quilmera'); print(d['Version']); "
                    "print(sorted(x.replace(' ', '') for x in d.get_all('Requires-Dist')))"],
                   cwd=elsewhere, env=environment).splitlines()
    assert metadata[0] == "2.4"
    assert metadata[1] == str(["numpy", "pandas;extra=='pandas'"])
    # Without NumPy the import itself says what is missing.
    missing = subprocess.run(
        [str(python), "-c", "import sys; sys.modules['numpy'] = None; import quilmera"],
        cwd=elsewhere, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        text=True)
    assert missing.returncode != 0 and "quilmera needs NumPy" in missing.stdout
    # The package's files and nothing written into the source tree it was built from
    # beyond setuptools' build-pip folder.
    package = pathlib.Path(installed["file"]).parent
    for name in ("__init__.py", "_frames.py", "__init__.pyi", "py.typed"):
        assert (package / name).is_file()
    assert sorted(p.name for p in tree.iterdir()) == sorted(
        [p.name for p in SOURCE.iterdir() if p.name not in (".git",) and
         not p.name.startswith("build")] + ["build-pip"])
