#!/usr/bin/env python3
"""The licenses of the npm packages compiled into the Swagger UI scripts and stylesheet.

The source maps of the scripts and of the stylesheet name every file built into them; those of npm
packages lie under node_modules/<package>/ (or node_modules/<a>/node_modules/<b>/ for a copy
nested in another), and webpack's own run-time code under (webpack)/ and webpack/. The versions
are those of the release's npm dependency tree, as a package-lock.json resolved as at the release
date gives them. A package whose text another package copied into one of its files (as
tachyons-sass carries normalize.css) is found by the banner that the copy keeps,
"/*! NAME vVERSION | LICENSE License", in the source map's copy of that file; its version is the
banner's.

usage: swagger_ui_licenses.py collect PACKAGE_LOCK VERSION DATE
                                                     copies each named package's license files
                                                     (fetched with `npm pack`) into
                                                     third_party/swagger-ui/licenses/ and writes
                                                     its INDEX (the lock file is swagger-ui
                                                     VERSION's tree as at DATE); then does what
                                                     render does
       swagger_ui_licenses.py render                 writes the notices' section of the packages
                                                     and the Debian package's copyright file
       swagger_ui_licenses.py check                  fails when a source map names a package with
                                                     no entry, an entry's file is missing, or the
                                                     notices or the copyright file are not what
                                                     render writes (no network)
Run from anywhere; paths are the repository's.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAPS = os.path.join(ROOT, "static", "dist", "*.map")
LICENSES = os.path.join(ROOT, "third_party", "swagger-ui", "licenses")
INDEX = os.path.join(LICENSES, "INDEX")
NOTICES = os.path.join(ROOT, "THIRD-PARTY-NOTICES.txt")
COPYRIGHT = os.path.join(ROOT, "dist", "debian", "copyright")

# The notices from this line to their end are written by render.
SECTION_TITLE = "5. npm packages compiled into the Swagger UI scripts and stylesheet"
RULE = "=" * 78
LICENSE_FILE = re.compile(r"^(licen[cs]e|copying|notice)([.\-_].*)?$", re.IGNORECASE)
NESTED = re.compile(r"node_modules/((?:@[^/]+/)?[^/]+)")
# The banner a copied package keeps: name, version, license.
BANNER = re.compile(r"/\*!\s*((?:@[\w.-]+/)?[\w.-]+)\s+v(\d[\w.+-]*)\s*\|\s*([\w.+-]+) License")


# --- What the source maps name.

def named_packages():
    """The packages the maps name, each as its chain of node_modules names ("a>b" for b nested
    in a; "a:FILE" for a package copied into a's FILE, by its banner), mapped to the maps that
    name it."""
    chains = {}
    for path in sorted(glob.glob(MAPS)):
        with open(path, encoding="utf-8") as f:
            source_map = json.load(f)
        contents = source_map.get("sourcesContent") or []
        for i, source in enumerate(source_map["sources"]):
            names = NESTED.findall(source)
            if not names and re.search(r"/\(webpack\)/|/webpack/", source):
                names = ["webpack"]
            if names:
                chains.setdefault(">".join(names), set()).add(os.path.basename(path))
            if names and i < len(contents) and contents[i]:
                inside = source.rsplit("node_modules/" + names[-1] + "/", 1)[-1]
                for _ in BANNER.finditer(contents[i]):
                    chains.setdefault(">".join(names) + ":" + inside, set()).add(os.path.basename(path))
    return chains


def copied_packages():
    """The packages copied into others' files: chain "a:FILE" -> (name, version, license), as
    their banners say."""
    copies = {}
    for path in sorted(glob.glob(MAPS)):
        with open(path, encoding="utf-8") as f:
            source_map = json.load(f)
        for source, content in zip(source_map["sources"], source_map.get("sourcesContent") or []):
            names = NESTED.findall(source)
            if not names or not content:
                continue
            inside = source.rsplit("node_modules/" + names[-1] + "/", 1)[-1]
            for m in BANNER.finditer(content):
                copies[">".join(names) + ":" + inside] = m.groups()
    return copies


# --- The index: one line per package version, tab-separated:
# name, version, license (as package.json declares it), its license files ("-" for none), and the
# chains the maps name it by.

RELEASE = re.compile(r"^# swagger-ui (\S+), its npm dependency tree as at (\S+)$")


def read_index():
    """The release (version, date) and the entries."""
    entries, release = [], None
    with open(INDEX, encoding="utf-8") as f:
        for line in f:
            if RELEASE.match(line.rstrip("\n")):
                release = RELEASE.match(line.rstrip("\n")).groups()
            if line.startswith("#") or not line.strip():
                continue
            name, version, license_, files, chains = line.rstrip("\n").split("\t")
            entries.append({"name": name, "version": version, "license": license_,
                            "files": [] if files == "-" else files.split(","),
                            "chains": chains.split(" ")})
    if release is None:
        sys.exit(f"licenses: {INDEX} does not name the release")
    return release, entries


def entry_dir(entry):
    return os.path.join(LICENSES, f"{entry['name']}@{entry['version']}")


def write_index(release, entries):
    with open(INDEX, "w", encoding="utf-8") as f:
        f.write("# swagger-ui %s, its npm dependency tree as at %s\n" % release)
        f.write("# name\tversion\tlicense\tlicense files\tas the source maps name it "
                "(a>b: b nested in a; a:FILE: copied into a's FILE)\n")
        for e in entries:
            f.write("\t".join([e["name"], e["version"], e["license"], ",".join(e["files"]) or "-",
                               " ".join(e["chains"])]) + "\n")


# --- collect

def resolve(lock_packages, chain):
    """The lock file's key of the package a chain names, found as Node finds it: from the
    requiring package's folder outwards."""
    where = ""
    for name in chain.split(">"):
        base, found = where, None
        while True:
            key = f"{base}/node_modules/{name}" if base else f"node_modules/{name}"
            if key in lock_packages:
                found = key
                break
            if not base:
                break
            cut = base.rfind("/node_modules/")
            base = base[:cut] if cut >= 0 else ""
        if found is None:
            sys.exit(f"licenses: the lock file has no {name} for {chain}")
        where = found
    return where


def declared_license(package_json):
    value = package_json.get("license")
    if isinstance(value, dict):
        value = value.get("type")
    if not value and isinstance(package_json.get("licenses"), list):
        value = " OR ".join(l.get("type", "") if isinstance(l, dict) else str(l)
                            for l in package_json["licenses"])
    return value or "UNKNOWN"


def collect(lock_path, release_version, release_date):
    with open(lock_path, encoding="utf-8") as f:
        lock_packages = json.load(f)["packages"]
    by_version = {}
    copies = copied_packages()
    for chain in sorted(named_packages()):
        if chain in copies:
            name, version, _ = copies[chain]
        else:
            key = resolve(lock_packages, chain)
            name = key.rsplit("node_modules/", 1)[1]
            version = lock_packages[key]["version"]
        by_version.setdefault((name, version), []).append(chain)

    shutil.rmtree(LICENSES, ignore_errors=True)
    os.makedirs(LICENSES)
    entries = []
    with tempfile.TemporaryDirectory() as work:
        specs = [f"{name}@{version}" for name, version in sorted(by_version)]
        subprocess.run(["npm", "pack", "--silent", *specs], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        for (name, version), chains in sorted(by_version.items()):
            tarball = os.path.join(work, f"{name.lstrip('@').replace('/', '-')}-{version}.tgz")
            unpacked = os.path.join(work, "x", name)
            with tarfile.open(tarball) as t:
                t.extractall(unpacked, filter="data")
            # The tarball's single top folder is usually package/, not always.
            (top,) = os.listdir(unpacked)
            folder = os.path.join(unpacked, top)
            with open(os.path.join(folder, "package.json"), encoding="utf-8") as f:
                package_json = json.load(f)
            entry = {"name": name, "version": version, "license": declared_license(package_json),
                     "files": sorted(n for n in os.listdir(folder)
                                     if LICENSE_FILE.match(n) and os.path.isfile(os.path.join(folder, n))),
                     "chains": chains}
            os.makedirs(entry_dir(entry))
            for n in entry["files"]:
                shutil.copyfile(os.path.join(folder, n), os.path.join(entry_dir(entry), n))
            entries.append(entry)
    write_index((release_version, release_date), entries)
    render()
    print(f"licenses: {len(entries)} packages, "
          f"{sum(1 for e in entries if not e['files'])} without a license file, in {LICENSES}")


# --- render

def read_text(entry, name):
    with open(os.path.join(entry_dir(entry), name), encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n").replace("\t", "    ").rstrip() + "\n"


def notices_section(release, entries):
    out = [SECTION_TITLE, "",
           "The Swagger UI scripts (static/dist/*.js) and stylesheet (static/dist/swagger-ui.css)",
           "are built with webpack from Swagger UI's own sources and the npm packages below, whose",
           "files their source maps name. The versions are those of the npm dependency tree of",
           "swagger-ui %s as it stood at its release (%s);" % release,
           "\"nested in\" names a copy of a package kept inside another, \"copied into\" a package",
           "whose text another package carries in one of its files (its version is the one that",
           "copy names). The texts are the license files of each package's npm tarball, also kept",
           "in third_party/swagger-ui/licenses/. A package whose tarball has no license file is said",
           "so; its license is the one its package.json declares.", ""]
    for e in entries:
        out.append(f"  {e['name']} {e['version']}: {e['license']}")
    for e in entries:
        out += ["", "-" * 78, "", f"{e['name']} {e['version']}", f"License: {e['license']}"]
        nested = [c.rsplit(">", 1)[0] for c in e["chains"] if ">" in c and ":" not in c]
        if nested:
            out.append("Nested in: " + ", ".join(n.replace(">", " > ") for n in nested))
        copied = [c.replace(">", " > ").replace(":", " (", 1) + ")" for c in e["chains"] if ":" in c]
        if copied:
            out.append("Copied into: " + ", ".join(copied))
        if not e["files"]:
            out += ["", f"Its npm tarball carries no license file; its package.json declares "
                        f"the license {e['license']}."]
        for n in e["files"]:
            out += ["", f"--- {n}", "", read_text(e, n).rstrip("\n")]
    return "\n".join(out) + "\n"


def render_notices(release, entries):
    with open(NOTICES, encoding="utf-8") as f:
        text = f.read()
    start = text.find(RULE + "\n\n" + SECTION_TITLE)
    if start < 0:
        sys.exit(f"licenses: {NOTICES} has no section \"{SECTION_TITLE}\"")
    return text[:start] + RULE + "\n\n" + notices_section(release, entries)


def notices_between(text, first, end=RULE):
    """The lines of the hand-written notices from the one starting with `first` to `end`."""
    start = text.index(first)
    return text[start:text.index(end, start)].rstrip() + "\n"


def dep5_text(text):
    """A license text as a DEP-5 field's continuation lines."""
    return "\n".join(" " + line if line.strip() else " ." for line in text.rstrip("\n").split("\n"))


def dep5_license_name(spdx):
    return re.sub(r"\s+(OR|AND)\s+", lambda m: f" {m.group(1).lower()} ", spdx.strip("()"))


APACHE_2_TEXT = re.compile(r"^\s*Apache License\s+Version 2\.0, January 2004\s+.*"
                           r"TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION", re.DOTALL)


def dep5_license_texts(entry):
    """The entry's texts for the copyright file, where Debian's common copy of the Apache License
    2.0 stands for a full one (as Debian's policy asks)."""
    texts = []
    for n in entry["files"]:
        text = read_text(entry, n)
        if APACHE_2_TEXT.match(text):
            text = (f"{n}: the Apache License, Version 2.0. On Debian systems its complete text is in\n"
                    "/usr/share/common-licenses/Apache-2.0.\n")
        texts.append(text)
    return "\n".join(texts)


COPYRIGHT_LINE = re.compile(r"^[\s#]*(Copyright|COPYRIGHT|\(c\)|\(C\)|©)((?:\s*(?:\(c\)|\(C\)|©))*)\s*(.+?)\s*$")


# Words that follow "Copyright" in the conditions of a license, not in a copyright line.
LICENSE_WORDS = {"notice", "notices", "law", "holder", "holders", "owner", "owners", "and", "and/or",
                 "statement", "license", "protection", "claims"}


def copyright_holders(entry):
    """The copyright lines of the entry's texts: "Copyright" or a sign with a year, "Copyright"
    with a sign, or "Copyright" and a name (not the words of a license's own conditions)."""
    holders = []
    for n in entry["files"]:
        for line in read_text(entry, n).split("\n"):
            m = COPYRIGHT_LINE.match(line)
            if not m or "[yyyy]" in line:
                continue
            word, signs, holder = m.groups()
            first = holder.split()[0]
            if (holder[0].isdigit() or (signs and word in ("Copyright", "COPYRIGHT"))
                    or (word == "Copyright" and first.lower() not in LICENSE_WORDS)):
                if holder not in holders:
                    holders.append(holder)
    return holders or [f"the {entry['name']} authors"]


def chain_files(chain):
    """The copyright file's Files pattern of a chain: a package's folder, or the one file a
    copied package is in."""
    chain, _, inside = chain.partition(":")
    return "node_modules/" + "/node_modules/".join(chain.split(">")) + "/" + (inside or "*")


def render_copyright(entries, notices):
    paragraphs = ["""Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: apidoc-server
Upstream-Contact: The apidoc-server developers <apidoc-server@example.org>
Comment: /usr/bin/apidoc-server has the Swagger UI files (static/dist/), the npm packages
 built into its scripts and Boost's headers compiled in. The paths node_modules/* name those npm
 packages as the scripts' source maps name them (not files of the source tree); boost/* names
 the headers of Debian's libboost1.81-dev. THIRD-PARTY-NOTICES.txt in this folder has the same
 texts.""",
                  """Files: *
Copyright: The apidoc-server developers
License: Apache-2.0""",
                  """Files: static/dist/*
Copyright: 2020 SmartBear Software Inc.
License: Apache-2.0
Comment: Swagger UI 3.51.1, from the npm package swagger-ui-dist; index.html points at
 /swagger.json.""",
                  """Files: boost/*
Copyright: Boost.Asio and Boost.Beast: 2003-2023 Christopher M. Kohlhoff, 2016-2019 Vinnie Falco,
 and the authors of the Boost libraries they use
License: BSL-1.0
Comment: Boost 1.81, header-only.""",
                  """Files: src/apidoc/unicode_lower_table.inc src/descriptor/unicode_printable_table.cpp
Copyright: 1991-2022 Unicode, Inc.
License: Apache-2.0 and Unicode-DFS-2016
Comment: Tables generated from UnicodeData.txt of the Unicode Character Database 15.0.0."""]
    # A copied package's file lies inside another package's folder: its paragraph comes after
    # that folder's, since the last paragraph that matches a file is the one that holds.
    for e in sorted(entries, key=lambda e: any(":" in c for c in e["chains"])):
        files = " ".join(chain_files(c) for c in e["chains"])
        holders = copyright_holders(e)
        name = dep5_license_name(e["license"])
        paragraph = [f"Files: {files}", "Copyright: " + "\n ".join(holders), f"License: {name}"]
        if not e["files"]:
            paragraph.append(f" {e['name']} {e['version']}: its npm tarball carries no license file;"
                             f" its package.json\n declares the license {e['license']}.")
        elif e["license"] == "Apache-2.0":
            pass  # the common license below
        else:
            paragraph.append(dep5_text(dep5_license_texts(e)))
        paragraph.append(f"Comment: {e['name']} {e['version']}")
        paragraphs.append("\n".join(paragraph))
    paragraphs.append("""License: Apache-2.0
 On Debian systems, the complete text of the Apache License, Version 2.0 can be found in
 /usr/share/common-licenses/Apache-2.0.""")
    paragraphs.append("License: BSL-1.0\n" + dep5_text(
        notices_between(notices, "Boost Software License - Version 1.0")))
    paragraphs.append("License: Unicode-DFS-2016\n" + dep5_text(
        notices_between(notices, "See Terms of Use")))
    return "\n\n".join(paragraphs) + "\n"


def rendered():
    release, entries = read_index()
    notices = render_notices(release, entries)
    return notices, render_copyright(entries, notices)


def render():
    notices, copyright_ = rendered()
    with open(NOTICES, "w", encoding="utf-8") as f:
        f.write(notices)
    with open(COPYRIGHT, "w", encoding="utf-8") as f:
        f.write(copyright_)


# --- check

def check():
    problems = []
    _, entries = read_index()
    known = {c for e in entries for c in e["chains"]}
    for chain, maps in sorted(named_packages().items()):
        if chain not in known:
            problems.append(f"{', '.join(sorted(maps))} name(s) {chain}, which has no "
                            f"license entry in {os.path.relpath(INDEX, ROOT)}")
    for chain, (name, version, _) in sorted(copied_packages().items()):
        entry = next((e for e in entries if chain in e["chains"]), None)
        if entry and (entry["name"], entry["version"]) != (name, version):
            problems.append(f"{chain} carries {name} {version}, the index {entry['name']} {entry['version']}")
    for e in entries:
        for n in e["files"]:
            if not os.path.isfile(os.path.join(entry_dir(e), n)):
                problems.append(f"{e['name']}@{e['version']}: no {n}")
    if not problems:
        notices, copyright_ = rendered()
        for path, text in ((NOTICES, notices), (COPYRIGHT, copyright_)):
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    problems.append(f"{os.path.relpath(path, ROOT)} is not what the index gives: "
                                    "run scripts/swagger_ui_licenses.py render")
    for p in problems:
        print("licenses: " + p, file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"licenses: {len(known)} packages named by the source maps, each with its license")


def main(argv):
    if len(argv) == 5 and argv[1] == "collect":
        collect(argv[2], argv[3], argv[4])
    elif len(argv) == 2 and argv[1] == "render":
        render()
    elif len(argv) == 2 and argv[1] == "check":
        check()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
