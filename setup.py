"""Builds the Python package quilmera with the project's own CMake build.

pip install . runs this through setuptools: the extension module is the CMake target
quilmera_python (CMakeLists.txt lists its sources once, for every build), configured in
setuptools' build folder for the interpreter that runs pip; the package's Python files
come from python/quilmera/. The version is the CMake project's.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(quilmera VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the module with CMake and Ninja and puts it where setuptools packs it."""

    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DQUILMERA_TESTS=OFF", "-DQUILMERA_PYTHON=ON",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "quilmera_python",
                        "-j", jobs], check=True)
        built = sorted((build_dir / "python" / "quilmera").glob("_quilmera*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build gave no single module: {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


# setuptools' own folders go beside the CMake build folders (build-*/, which git ignores).
(ROOT / "build-pip").mkdir(exist_ok=True)

setup(
    version=project_version(),
    packages=["quilmera"],
    package_dir={"": "python"},
    package_data={"quilmera": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("quilmera._quilmera", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
