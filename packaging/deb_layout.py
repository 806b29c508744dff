"""Where the Debian package puts each of its parts. The package is made from the Linux install
tree (what `cmake --install` of the native build writes, as the release bundle holds it), the
package's own files in packaging/deb/ and the guides. scripts/release builds the package from
this table, and the release tests check the package against the install tree through it, so a
new file of the relay is packaged, or named here as left out, and never forgotten."""
import fnmatch

PACKAGE = "quillon-relay"
SECTION = "net"
MAINTAINER = "The Corvanth and Quillon developers <maintainers@corvanth-quillon.example>"
SUMMARY = "calendar relay for the Quillon news filter, and quillon-probe"
DESCRIPTION = """\
calendar-relay fetches the week's economic calendar from the feed you give
(HTTPS, its certificate verified) on its own schedule, checks every answer
with the Quillon library's own reading before it serves it, keeps every week
for backtests, can move the times to the terminal's clock, and has nginx
serve the result on loopback port 80, where the Quillon DLL asks for it.
.
quillon-probe shows what the filter reads from a calendar, why a query
answers 1 or 0, and the week's blocked windows in the terminal's clock."""
# What the relay and the probe need besides the libraries they link (found by dpkg-shlibdeps):
# nginx to serve, the zone database, the trust store for HTTPS feeds, and adduser for the system
# user.
DEPENDS = ["nginx", "tzdata", "ca-certificates", "adduser"]

RELAY_HOME = "usr/lib/calendar-relay"
DOC = f"usr/share/doc/{PACKAGE}"
SYSTEM_USER = "calendar-relay"
STATE_DIRECTORY = "/var/lib/calendar-relay"

# (pattern in the install tree, folder in the package, mode, how the file is changed on the way)
FROM_INSTALL_TREE = [
    ("linux/quillon-probe", "usr/bin", 0o755, "strip"),
    ("relay/calendar-relay", RELAY_HOME, 0o755, "strip"),
]
# The programs whose linked libraries the package depends on.
PROGRAMS = ["usr/bin/quillon-probe", f"{RELAY_HOME}/calendar-relay"]
# The rest of the install tree, and why the package has none of it.
LEFT_OUT = [
    ("relay/calendar-relay.service", "the package has a unit of its own, for its system user"),
    ("relay/VERSION", "the relay knows its version: calendar-relay --version"),
    ("linux/lib*", "the libraries are for hosts of their own, not for the relay"),
    ("x86/*", "Windows hosts get the zip"),
    ("x64/*", "Windows hosts get the zip"),
    ("include/*", "C and C++ hosts get the headers with the libraries"),
    ("host-guide.md", "the package has the guides compressed, as Debian keeps them (DOCS)"),
    ("relay.md", "the package has the guides compressed, as Debian keeps them (DOCS)"),
    ("week-example.png", "the host guide's picture of a week, for the bundles' guides read in a "
     "browser; the package's guides are read as text"),
    ("LICENSE", "the package's copyright file holds the licence"),
    ("SHA256SUMS", "dpkg keeps the package's own checksums"),
]
# (file in the sources, path in the package, mode)
FROM_SOURCES = [
    ("packaging/deb/calendar-relay.service", "lib/systemd/system/calendar-relay.service", 0o644),
    # The feed's URL may carry a key.
    ("packaging/deb/calendar-relay.default", "etc/default/calendar-relay", 0o600),
    ("packaging/deb/lintian-overrides", f"usr/share/lintian/overrides/{PACKAGE}", 0o644),
]
# (file in the sources, path in the package): the guides, compressed as Debian keeps them.
DOCS = [
    ("docs/relay.md", f"{DOC}/relay.md.gz"),
    ("docs/host-guide.md", f"{DOC}/host-guide.md.gz"),
]
# Written by the builder: the licence as Debian's copyright file, and the changelog.
GENERATED_DOCS = [f"{DOC}/copyright", f"{DOC}/changelog.gz"]
# (tool, its manual page, what it is): pages the builder makes from each tool's own help text.
MAN_PAGES = [
    ("calendar-relay", "usr/share/man/man1/calendar-relay.1.gz",
     "the week's calendar on loopback port 80, where Quillon asks for it"),
    ("quillon-probe", "usr/share/man/man1/quillon-probe.1.gz",
     "what the Quillon news filter reads from a calendar, and why it answers as it does"),
]
# (link in the package, where it points)
LINKS = [("usr/bin/calendar-relay", "../lib/calendar-relay/calendar-relay")]
CONFFILES = ["/etc/default/calendar-relay"]
MAINTAINER_SCRIPTS = ["postinst", "prerm", "postrm"]


def placed(tree_files):
    """{package path: (install-tree path, mode, change)} of the install tree's files, and the
    install-tree files that no row places and no row leaves out."""
    placed_files = {}
    unplaced = []
    for name in sorted(tree_files):
        row = next((r for r in FROM_INSTALL_TREE if fnmatch.fnmatchcase(name, r[0])), None)
        if row is not None:
            placed_files[f"{row[1]}/{name.rsplit('/', 1)[-1]}"] = (name, row[2], row[3])
        elif not any(fnmatch.fnmatchcase(name, pattern) for pattern, _ in LEFT_OUT):
            unplaced.append(name)
    return placed_files, unplaced


def package_files(tree_files):
    """{package path: mode} of every regular file the package holds, for these install-tree
    files; the links are in LINKS."""
    files = {path: mode for path, (_, mode, _) in placed(tree_files)[0].items()}
    files.update({path: mode for _, path, mode in FROM_SOURCES})
    files.update({path: 0o644 for _, path in DOCS})
    files.update({path: 0o644 for path in GENERATED_DOCS})
    files.update({path: 0o644 for _, path, _ in MAN_PAGES})
    return files
