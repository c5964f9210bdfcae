#!/usr/bin/env python3
"""SPDX 2.3 software bills of materials of apidoc-server's artifacts, and their check.

What a document lists is read from what the build puts in: the program's version (given by the
build), Boost's version from the boost/version.hpp the build compiles with (and the Debian package
that holds it), Swagger UI's version and the npm packages built into its scripts and stylesheet
from third_party/swagger-ui/licenses/INDEX (the release's lock file as the license script
resolved it), the Unicode data's version from the generated table, the Debian packages that hold
the runtime libraries a Windows build links statically, and in the image the Debian packages whose
files it carries. Dates come from SOURCE_DATE_EPOCH when it is set, and the namespace from the
content, so the same inputs give the same bytes.

usage: sbom.py program --out FILE --version V --platform NAME --boost-header FILE
                       [--static-lib FILE]... [--source-url URL]
           the document of the installed program (shipped in the .deb, the zip and the MSI)
       sbom.py image --out FILE --program FILE --arch ARCH --debs DIR
           the image's: the program's document with the Debian packages of DIR's .debs
       sbom.py artifact --out FILE --inner FILE --artifact FILE [--purpose P] [--id SHA256]
           the document beside an artifact: the inner document, the artifact (its file name and
           SHA-256, or an image's ID) containing the program
       sbom.py check FILE [--expect NAME@VERSION]... [--expect-index] [--describes NAME]
           validates FILE against the vendored SPDX 2.3 schema (python3-jsonschema), checks that
           every relationship names elements of the document, that each package has a package URL
           or a CPE, and that it names each expected package (--expect-index: every npm package
           of the index, with Swagger UI); prints the package count
"""
import argparse
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INDEX = os.path.join(ROOT, "third_party", "swagger-ui", "licenses", "INDEX")
UNICODE_TABLE = os.path.join(ROOT, "src", "descriptor", "unicode_printable_table.cpp")
SCHEMA = os.path.join(ROOT, "third_party", "spdx", "spdx-schema-2.3.json")
SUPPLIER = "Organization: The apidoc-server developers (apidoc-server@example.org)"
NOASSERTION = "NOASSERTION"
# The license identifiers the index and the Debian packages use, in SPDX's list; anything else
# is kept as a comment and declared NOASSERTION.
KNOWN_LICENSES = {"0BSD", "Apache-2.0", "BSD-2-Clause", "BSD-3-Clause", "BSL-1.0", "ISC", "MIT",
                  "MPL-2.0", "Unlicense", "Unicode-DFS-2016", "CC0-1.0", "GPL-3.0-or-later",
                  "GCC-exception-3.1"}


# --- Building blocks.

def spdx_id(kind, name, version=""):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", f"{kind}-{name}-{version}".strip("-"))


def license_expression(text):
    """An SPDX expression of known identifiers as it is, else NOASSERTION."""
    words = re.findall(r"[^\s()]+", text or "")
    if words and all(w in KNOWN_LICENSES or w in ("AND", "OR", "WITH") for w in words):
        return text
    return NOASSERTION


def package(kind, name, version, license_, purpose, purl=None, cpe=None, comment=None,
            supplier=NOASSERTION, download=NOASSERTION):
    p = {"SPDXID": spdx_id(kind, name, version), "name": name, "versionInfo": version,
         "supplier": supplier, "downloadLocation": download, "filesAnalyzed": False,
         "licenseConcluded": license_expression(license_), "licenseDeclared": license_expression(license_),
         "copyrightText": NOASSERTION, "primaryPackagePurpose": purpose}
    if p["licenseDeclared"] == NOASSERTION and license_:
        p["licenseComments"] = f"Declared as: {license_}"
    refs = []
    if purl:
        refs.append({"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": purl})
    if cpe:
        refs.append({"referenceCategory": "SECURITY", "referenceType": "cpe23Type", "referenceLocator": cpe})
    if refs:
        p["externalRefs"] = refs
    if comment:
        p["comment"] = comment
    return p


def npm_purl(name, version):
    return "pkg:npm/" + name.replace("@", "%40", 1) + "@" + version


def deb_purl(name, version, arch):
    return f"pkg:deb/debian/{name}@{version.replace('+', '%2B').replace(':', '%3A')}?arch={arch}"


def relationship(a, kind, b):
    return {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}


def created():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch) if epoch else time.time()))


def document(name, packages, relationships, described, when=None):
    """A document; `when` is its creation time (a document made from another takes that one's)."""
    doc = {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
           "name": name, "documentNamespace": "",
           "creationInfo": {"created": when or created(), "creators": [SUPPLIER, "Tool: apidoc-server-sbom.py"]},
           "documentDescribes": [described], "packages": packages,
           "relationships": [relationship("SPDXRef-DOCUMENT", "DESCRIBES", described)] + relationships}
    # The namespace is unique to the content: the same content, the same document.
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()[:32]
    doc["documentNamespace"] = f"https://example.org/apidoc-server/spdx/{re.sub(r'[^A-Za-z0-9.-]+', '-', name)}-{digest}"
    return doc


def write(doc, path):
    ids = [p["SPDXID"] for p in doc["packages"]]
    duplicates = sorted({i for i in ids if ids.count(i) > 1})
    if duplicates:
        sys.exit(f"sbom: two packages share the ids {', '.join(duplicates)}")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(path + ".tmp", path)


def dpkg_owner(path):
    """The Debian package (name, version, architecture) that holds the file, or None."""
    try:
        out = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    name = out.split(":", 1)[0].split(",")[0].strip()
    fields = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Version}\t${Architecture}", name],
                            check=True, capture_output=True, text=True).stdout
    return tuple(fields.split("\t"))


# --- What the program has in it.

def read_index():
    release, entries = None, []
    with open(INDEX, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^# swagger-ui (\S+), ", line)
            if m:
                release = m.group(1)
            if line.startswith("#") or not line.strip():
                continue
            name, version, license_, _, chains = line.rstrip("\n").split("\t")
            entries.append((name, version, license_, chains.split(" ")))
    if release is None:
        sys.exit(f"sbom: {INDEX} names no Swagger UI release")
    return release, entries


def boost_version(header):
    with open(header, encoding="utf-8") as f:
        m = re.search(r"^#define BOOST_VERSION (\d+)$", f.read(), re.MULTILINE)
    if not m:
        sys.exit(f"sbom: {header} defines no BOOST_VERSION")
    n = int(m.group(1))
    return f"{n // 100000}.{n // 100 % 1000}.{n % 100}"


def unicode_version():
    with open(UNICODE_TABLE, encoding="utf-8") as f:
        m = re.search(r"\(Unicode (\d+\.\d+\.\d+)\)", f.read())
    if not m:
        sys.exit(f"sbom: {UNICODE_TABLE} names no Unicode version")
    return m.group(1)


def program_document(args):
    program = package("Application", "apidoc-server", args.version, "Apache-2.0", "APPLICATION",
                      purl=f"pkg:generic/apidoc-server@{args.version}", supplier=SUPPLIER,
                      download=args.source_url or NOASSERTION,
                      comment=f"The program built for {args.platform}, with what is compiled into it.")
    packages, relationships = [program], []

    def contains(p, by=program, kind="CONTAINS"):
        packages.append(p)
        relationships.append(relationship(by["SPDXID"], kind, p["SPDXID"]))

    owner = dpkg_owner(args.boost_header)
    boost = boost_version(args.boost_header)
    contains(package("Library", "boost", boost, "BSL-1.0", "LIBRARY",
                     purl=deb_purl(*owner) if owner else f"pkg:generic/boost@{boost}",
                     cpe=f"cpe:2.3:a:boost:boost:{boost}:*:*:*:*:*:*:*",
                     supplier="Organization: Debian" if owner else NOASSERTION,
                     comment="Asio and Beast, compiled in from their headers"
                             + (f" (Debian's {owner[0]} {owner[1]})." if owner else ".")))
    release, entries = read_index()
    ui = package("Framework", "swagger-ui-dist", release, "Apache-2.0", "FRAMEWORK",
                 purl=npm_purl("swagger-ui-dist", release),
                 cpe=f"cpe:2.3:a:smartbear:swagger-ui:{release}:*:*:*:*:node.js:*:*",
                 comment="The front end served under /dist/, compiled into the program.")
    contains(ui)
    for name, version, license_, chains in entries:
        how = "; ".join(("copied into " + c.replace(":", " ", 1)) if ":" in c else
                        ("nested in " + c.rsplit(">", 1)[0]) if ">" in c else "built in"
                        for c in chains)
        contains(package("npm", name, version, license_, "LIBRARY", purl=npm_purl(name, version),
                         comment=f"Built into Swagger UI's scripts or stylesheet ({how})."), by=ui)
    ucd = unicode_version()
    contains(package("Data", "unicode-character-database", ucd, "Unicode-DFS-2016", "OTHER",
                     cpe=f"cpe:2.3:a:unicode:unicode_character_database:{ucd}:*:*:*:*:*:*:*",
                     comment="Tables derived from UnicodeData.txt."))
    linked = {}
    for lib in args.static_lib:
        owner = dpkg_owner(lib)
        if owner is None:
            sys.exit(f"sbom: no Debian package holds {lib}")
        linked.setdefault(owner, []).append(os.path.basename(lib))
    for owner, libs in linked.items():
        gcc = owner[0].startswith(("g++-", "gcc-"))
        contains(package("Debian", owner[0], owner[1],
                         "GPL-3.0-or-later WITH GCC-exception-3.1" if gcc else None, "LIBRARY",
                         purl=deb_purl(*owner), supplier="Organization: Debian",
                         comment=f"Linked statically: {', '.join(libs)}."),
                 kind="STATIC_LINK")
    return document(f"apidoc-server-{args.version}-{args.platform}", packages, relationships,
                    program["SPDXID"])


# --- The image and the documents beside the artifacts.

def deb_fields(path):
    out = subprocess.run(["dpkg-deb", "-f", path, "Package", "Version", "Architecture", "Source"],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def image_document(args):
    with open(args.program, encoding="utf-8") as f:
        inner = json.load(f)
    program_id = inner["documentDescribes"][0]
    version = next(p["versionInfo"] for p in inner["packages"] if p["SPDXID"] == program_id)
    image = package("Container", "apidoc-server-image", version, "NOASSERTION", "CONTAINER",
                    purl=f"pkg:generic/apidoc-server-image@{version}?arch={args.arch}", supplier=SUPPLIER,
                    comment=f"The {args.arch} container image: the program, the Debian packages below"
                            " (their copyright files in IMAGE-NOTICES.txt) and Debian's os-release.")
    packages = [image] + inner["packages"]
    relationships = [r for r in inner["relationships"] if r["relationshipType"] != "DESCRIBES"]
    relationships.append(relationship(image["SPDXID"], "CONTAINS", program_id))
    for deb in sorted(glob.glob(os.path.join(args.debs, "*.deb"))):
        f = deb_fields(deb)
        source = f.get("Source", f["Package"]).split(" ")[0]
        p = package("Debian", f["Package"], f["Version"], None, "LIBRARY" if f["Package"].startswith("lib")
                    else "OPERATING_SYSTEM" if f["Package"] == "base-files" else "APPLICATION",
                    purl=deb_purl(f["Package"], f["Version"], f["Architecture"]) + f"&distro=debian-{args.distro}",
                    supplier="Organization: Debian", comment=f"Debian's {f['Package']} (source package {source}).")
        packages.append(p)
        relationships.append(relationship(image["SPDXID"], "CONTAINS", p["SPDXID"]))
        if f["Package"] in ("libc6", "libgcc-s1", "libstdc++6"):
            relationships.append(relationship(program_id, "DYNAMIC_LINK", p["SPDXID"]))
    return document(f"apidoc-server-{version}-{args.arch}-image", packages, relationships, image["SPDXID"],
                    inner["creationInfo"]["created"])


def artifact_document(args):
    with open(args.inner, encoding="utf-8") as f:
        inner = json.load(f)
    described = inner["documentDescribes"][0]
    version = next(p["versionInfo"] for p in inner["packages"] if p["SPDXID"] == described)
    name = os.path.basename(args.artifact)
    if args.id:
        digest = args.id
    else:
        with open(args.artifact, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    artifact = package("Artifact", name, version, NOASSERTION, args.purpose, supplier=SUPPLIER,
                       purl=f"pkg:generic/apidoc-server@{version}?checksum=sha256:{digest}",
                       comment="The artifact beside which this document lies.")
    artifact["packageFileName"] = name
    artifact["checksums"] = [{"algorithm": "SHA256", "checksumValue": digest}]
    relationships = [r for r in inner["relationships"] if r["relationshipType"] != "DESCRIBES"]
    relationships.append(relationship(artifact["SPDXID"], "CONTAINS", described))
    return document(name, [artifact] + inner["packages"], relationships, artifact["SPDXID"],
                    inner["creationInfo"]["created"])


# --- check

def check(args):
    import jsonschema  # Debian's python3-jsonschema

    with open(args.file, encoding="utf-8") as f:
        doc = json.load(f)
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    problems = [f"{'/'.join(map(str, e.absolute_path)) or 'document'}: {e.message}"
                for e in jsonschema.Draft7Validator(schema).iter_errors(doc)]
    packages = doc.get("packages", [])
    ids = {p.get("SPDXID") for p in packages} | {"SPDXRef-DOCUMENT"}
    if doc.get("spdxVersion") != "SPDX-2.3":
        problems.append(f"spdxVersion is {doc.get('spdxVersion')!r}")
    for i in ids:
        if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", i or ""):
            problems.append(f"{i!r} is no SPDX identifier")
    if len(ids) != len(packages) + 1:
        problems.append("two packages share an identifier")
    for r in doc.get("relationships", []):
        for end in (r["spdxElementId"], r["relatedSpdxElement"]):
            if end not in ids:
                problems.append(f"a {r['relationshipType']} relationship names {end}, which is not in the document")
    described = [r["relatedSpdxElement"] for r in doc.get("relationships", [])
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"]
    if not described:
        problems.append("the document describes nothing")
    contained = {r["relatedSpdxElement"] for r in doc.get("relationships", [])}
    for p in packages:
        if p["SPDXID"] not in contained:
            problems.append(f"{p['name']} is related to nothing")
        if not any(ref["referenceType"] in ("purl", "cpe23Type") for ref in p.get("externalRefs", [])):
            problems.append(f"{p['name']} has neither a package URL nor a CPE")
    names = {f"{p['name']}@{p.get('versionInfo', '')}" for p in packages}
    expected = list(args.expect)
    if args.expect_index:
        release, entries = read_index()
        expected += [f"swagger-ui-dist@{release}"] + [f"{n}@{v}" for n, v, _, _ in entries]
    problems += [f"names no {e}" for e in expected if e not in names]
    if args.describes:
        top = [p["name"] for p in packages if p["SPDXID"] in described]
        if top != [args.describes]:
            problems.append(f"describes {top}, not {args.describes}")
    for p in problems:
        print(f"sbom: {os.path.basename(args.file)}: {p}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"sbom: {os.path.basename(args.file)}: valid SPDX 2.3, {len(packages)} packages")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("program")
    p.add_argument("--out", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--platform", required=True)
    p.add_argument("--boost-header", required=True)
    p.add_argument("--static-lib", action="append", default=[])
    p.add_argument("--source-url", default="")
    p = sub.add_parser("image")
    p.add_argument("--out", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--arch", required=True)
    p.add_argument("--debs", required=True)
    p.add_argument("--distro", default="12")
    p = sub.add_parser("artifact")
    p.add_argument("--out", required=True)
    p.add_argument("--inner", required=True)
    p.add_argument("--artifact", required=True)
    p.add_argument("--purpose", default="INSTALL")
    p.add_argument("--id")
    p = sub.add_parser("check")
    p.add_argument("file")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--expect-index", action="store_true")
    p.add_argument("--describes")
    args = parser.parse_args()
    if args.command == "check":
        check(args)
    else:
        make = {"program": program_document, "image": image_document, "artifact": artifact_document}
        write(make[args.command](args), args.out)


if __name__ == "__main__":
    main()
