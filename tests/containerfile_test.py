"""examples/Containerfile's steps, without a container runtime: the final
stage must install only Debian packages that hold the libraries the binary
loads (readelf's NEEDED entries, found with dpkg -S), and every one of
those that a Debian image lacks (those outside what apt and the essential
packages pull in, read from this machine's dpkg, a Debian of the same
kind); and the
binary it copies must run. For that, the `install` command of the build
stage that writes the file which the final stage copies is run for real,
its container paths mapped into a scratch root, on the binary the build
made; the COPY is done as podman and docker do it (the file's mode kept,
or set by --chmod); then the copied file must be an executable that
prints ringwalk's version, and the ENTRYPOINT must name it.

    python3 tests/containerfile_test.py RINGWALK CONTAINERFILE
"""
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile


def fail(why):
    sys.exit("containerfile_test: " + why)


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def instructions(path):
    """The Containerfile's stages: (name, [(instruction, text)]), with line
    continuations joined and comments left out."""
    stages = []
    text = ""
    with open(path) as f:
        lines = f.read().split("\n")
    joined = []
    for line in lines:
        if line.lstrip().startswith("#"):
            continue
        text += line
        if text.endswith("\\"):
            text = text[:-1] + " "
            continue
        if text.strip():
            joined.append(text.strip())
        text = ""
    for line in joined:
        word, _, rest = line.partition(" ")
        word = word.upper()
        if word == "FROM":
            parts = rest.split()
            name = parts[2] if len(parts) == 3 and parts[1].upper() == "AS" else str(len(stages))
            stages.append((name, []))
        else:
            stages[-1][1].append((word, rest))
    return stages


def base_packages():
    """The packages every Debian image holds: the essential ones, apt and
    what they depend on, from this machine's dpkg."""
    out = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\t${Essential}\t${Pre-Depends}, ${Depends}\n"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    depends, todo = {}, []
    for line in out.splitlines():
        name, essential, needs = line.split("\t")
        # Alternatives (a | b) and versions: the first name of each.
        depends[name] = [re.split(r"[ :(|]", n.strip())[0] for n in needs.split(",") if n.strip()]
        if essential == "yes" or name == "apt":
            todo.append(name)
    held = set()
    while todo:
        name = todo.pop()
        if name in held or name not in depends:
            continue
        held.add(name)
        todo += depends[name]
    return held


def main():
    ringwalk, containerfile = os.path.realpath(sys.argv[1]), sys.argv[2]
    for tool in ("readelf", "ldd", "dpkg-query", "dpkg", "install"):
        if shutil.which(tool) is None:
            skip("no %s (a Debian machine has it)" % tool)
    stages = instructions(containerfile)
    if len(stages) < 2:
        fail("not a build stage and a final stage: %r" % [s[0] for s in stages])
    final_name, final = stages[-1]
    steps = dict(stages)

    # What the final stage installs, and what the binary loads.
    installed = set()
    for word, text in final:
        if word == "RUN":
            for command in text.split("&&"):
                args = shlex.split(command)
                if args[:2] == ["apt-get", "install"]:
                    installed |= {a for a in args[2:] if not a.startswith("-")}
    dynamic = subprocess.run(["readelf", "-d", ringwalk], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic)
    if not needed:
        fail("readelf finds no library the binary loads")
    # The image's binary is built by g++, which Debian has link only the
    # libraries a binary uses (--as-needed); clang keeps every one named at
    # the link, libgmpxx too, so a clang build's list is not the image's.
    comment = subprocess.run(["readelf", "-p", ".comment", ringwalk], stdout=subprocess.PIPE,
                             text=True, check=True).stdout
    if "clang version" in comment:
        needed = None
    base = base_packages() if needed else set()
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", subprocess.run(
        ["ldd", ringwalk], stdout=subprocess.PIPE, text=True, check=True).stdout, re.M))
    wanted, loaded = set(), set()
    for soname in needed or []:
        owners = subprocess.run(["dpkg", "-S", "*/" + soname], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True).stdout
        # The library of the binary's own architecture, in the folder the
        # loader finds it in (not a lib32 or i386 one of the same name).
        folder = os.path.basename(os.path.dirname(resolved.get(soname, "")))
        packages = {line.split(":")[0] for line in owners.splitlines()
                    if os.path.basename(os.path.dirname(line.split(": ", 1)[1])) == folder}
        if not packages:
            skip("no Debian package here holds %s" % soname)
        loaded |= packages
        if not packages & base:
            wanted |= packages
    if needed and (not installed <= loaded or not wanted <= installed):
        fail("the final stage installs %s; the binary loads %s, from %s, of which a Debian image"
             " lacks %s" % (sorted(installed), ", ".join(needed), sorted(loaded), sorted(wanted)))

    # The binary as the build stage installs it and the final stage copies it.
    copies = [shlex.split(text) for word, text in final if word == "COPY" and "--from=" in text]
    if len(copies) != 1:
        fail("the final stage copies %d files from another stage, not the binary alone" % len(copies))
    (copy,) = copies
    options = {a.split("=", 1)[0]: a.split("=", 1)[1] for a in copy if a.startswith("--")}
    unknown = set(options) - {"--from", "--chmod"}
    if unknown:
        fail("COPY options this test does not play: %s" % sorted(unknown))
    source, target = [a for a in copy if not a.startswith("--")]
    build = steps.get(options["--from"])
    if build is None:
        fail("no stage %r to copy from" % options["--from"])
    root = tempfile.mkdtemp()
    try:
        build_root, final_root = os.path.join(root, "build"), os.path.join(root, "final")

        def mapped(path, under):
            return under + path if path.startswith("/") else path

        places = []
        for word, text in build:
            if word != "RUN":
                continue
            for command in text.split("&&"):
                args = shlex.split(command)
                if args and args[0] == "install" and args[-1] == source:
                    places.append(args)
        if len(places) != 1:
            fail("%d install commands in stage %r write %s" % (len(places), options["--from"], source))
        (place,) = places
        # The build's output where the build stage leaves it: a copy of this
        # build's binary, mode and all.
        built = mapped(place[-2], build_root)
        os.makedirs(os.path.dirname(built))
        shutil.copy2(ringwalk, built)
        os.makedirs(os.path.dirname(mapped(source, build_root)), exist_ok=True)
        subprocess.run([a if i == 0 else mapped(a, build_root) for i, a in enumerate(place)],
                       check=True)
        copied = mapped(target, final_root)
        os.makedirs(os.path.dirname(copied))
        shutil.copy2(mapped(source, build_root), copied)
        if "--chmod" in options:
            os.chmod(copied, int(options["--chmod"], 8))
        mode = os.stat(copied).st_mode
        if not stat.S_ISREG(mode) or mode & 0o111 != 0o111:
            fail("%s in the image has mode %o: not executable by all" % (target, mode & 0o7777))
        version = subprocess.run([copied, "--version"], stdout=subprocess.PIPE, text=True)
        if version.returncode != 0 or not version.stdout.startswith("ringwalk "):
            fail("%s in the image does not run ringwalk" % target)
        entry = [shlex.split(text) if not text.startswith("[") else json.loads(text)
                 for word, text in final if word == "ENTRYPOINT"]
        if not entry or entry[-1][0] not in (target, os.path.basename(target)):
            fail("the ENTRYPOINT %r does not run %s" % (entry, target))
    finally:
        shutil.rmtree(root)
    print("the image installs %s for %s, and its %s runs"
          % (sorted(installed), ", ".join(needed) if needed else "(a clang build: not its libraries)",
             target))


main()
