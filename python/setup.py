# Installs the package with the setuptools the system ships: `pip install ./python` needs no network,
# because without a pyproject.toml pip builds it with the setuptools already installed instead of
# fetching one into an isolated build environment.
from setuptools import setup

setup(
    name="kt5810",
    version="1.0.0",
    description="The Morvale KT5810 battery test system from Python, over its IVI-C driver",
    long_description=open("README.md", encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    packages=["kt5810"],
    python_requires=">=3.8",
)
