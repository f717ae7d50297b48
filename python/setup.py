"""Builds vorn._vorn with CMake: the library's sources sit one directory up."""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent


def library_version():
    """The library's release, kept in one place: VORN_VERSION_STRING in vorn.h."""
    header = (SOURCE / "include" / "vorn.h").read_text()
    return re.search(r'#define VORN_VERSION_STRING "([^"]+)"', header).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        out_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(HERE), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DVORN_SOURCE_DIR={SOURCE}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out_dir}",
        ]
        configure += os.environ.get("VORN_CMAKE_ARGS", "").split()
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 2)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_vorn", "-j", jobs], check=True)


setup(
    version=library_version(),
    ext_modules=[Extension("vorn._vorn", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
