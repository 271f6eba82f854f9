"""Builds the compiled part of the Python module, ringwalk._ringwalk, with
CMake: the target ringwalk_python, over the same sources as the command.
The rest of the package's description is in pyproject.toml."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    """The project's version, as CMakeLists.txt gives it."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(ringwalk VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DRINGWALK_PYTHON_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                        "-DRINGWALK_TESTS=OFF", "-DRINGWALK_BENCH=OFF", "-DRINGWALK_LIBRARY=OFF"],
                       check=True)
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "--build", str(build), "--target", "ringwalk_python", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "ringwalk").glob("_ringwalk*.so"))
        if not built:
            raise RuntimeError(f"CMake built no _ringwalk module in {build}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=version(),
    ext_modules=[Extension("ringwalk._ringwalk", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Away from CMake's build/ folder, which a developer's build may be.
    options={"build": {"build_base": "build-python"}},
)
