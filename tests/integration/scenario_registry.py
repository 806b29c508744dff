"""What CTest needs to know of each scenario of a test driver, kept beside the scenario itself.

When CMake configures, it runs each driver as `DRIVER --list --platform PLATFORM` (PLATFORM is
linux, win32 or win64) and registers one CTest test per line of the answer (add_driver_cases in
tests/CMakeLists.txt), so a scenario cannot exist without running. A line is the scenario's
name and its settings:

    NAME timeout=SECONDS [own_network] [lock=RESOURCE] [skip=STATUS]

own_network: it serves on loopback port 80, or needs the port free, so it runs in a network of
its own; lock: the scenarios that share RESOURCE run one at a time; skip: the exit status that
means it could not apply here. A scenario made for some platforms only is not listed elsewhere.
"""
import argparse

PLATFORMS = ("linux", "win32", "win64")


class Scenario:
    """A scenario (called with the driver's options) and the settings it is registered with."""

    def __init__(self, run, timeout, own_network=False, lock=None, platforms=PLATFORMS,
                 skip=None):
        self.run = run
        self.settings = [f"timeout={timeout}"]
        if own_network:
            self.settings.append("own_network")
        if lock:
            self.settings.append(f"lock={lock}")
        if skip is not None:
            self.settings.append(f"skip={skip}")
        self.platforms = platforms

    def __call__(self, options):
        return self.run(options)


def scenarios(*runs, **settings):
    """{name: Scenario} of the functions, each under its own name, all with the same settings."""
    return {run.__name__: Scenario(run, **settings) for run in runs}


def answer_list(registered):
    """When the command line holds --list: prints the lines for its --platform and is true."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--platform", choices=PLATFORMS)
    options, _ = parser.parse_known_args()
    if not options.list:
        return False
    if options.platform is None:
        parser.error("--list needs --platform")
    for name, scenario in registered.items():
        if options.platform in scenario.platforms:
            print(" ".join([name, *scenario.settings]))
    return True
