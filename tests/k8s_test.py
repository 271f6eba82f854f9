"""The Kubernetes example as the cluster would run it, without a cluster:
the manifest read by a YAML parser, checked for what makes it an Indexed
Job that restarts a failed index and runs its pods side by side, its pod
failure policy applied to each exit status as the Job controller applies
it, the start patch applied as `kubectl patch --type=merge` applies it (a
JSON merge patch, RFC 7386; and by kubectl itself where one is installed),
then its container's command run through `sh -c` for every index, with
JOB_COMPLETION_INDEX and the container's env set and the volume's mount
path mapped to a temporary folder. Some pods are killed part-way (an
eviction) and run again; the parts, joined in the README's order, must be
the report of one plain run.

Then the header's commands, as written there, are run by bash against a
stand-in for kubectl (this file, run with --kubectl) that keeps the objects
in a folder and runs `exec` in the mapped volume, while this test plays the
Job controller: a Job that ends Failed must end the wait as one that ends
Complete does, and the rerun must run exactly the parts that were not
whole.

    python3 tests/k8s_test.py RINGWALK EXAMPLES_DIR
"""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import yaml
except ImportError:
    # The distribution's python has its YAML parser where another may not.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("k8s_test: no YAML parser (PyYAML): scripts/install-deps test installs it")

PARTS = 64


def fail(why):
    sys.exit("k8s_test: " + why)


def merge_patch(target, patch):
    """A JSON merge patch (RFC 7386): objects merge key by key, a null
    removes its key, anything else (lists too) replaces what was there."""
    if not isinstance(patch, dict):
        return patch
    result = dict(target) if isinstance(target, dict) else {}
    for key, value in patch.items():
        if value is None:
            result.pop(key, None)
        else:
            result[key] = merge_patch(result.get(key), value)
    return result


def policy_action(job_spec, container, exit_code=None, conditions=()):
    """What the Job controller does with a failed pod under the Job's
    podFailurePolicy: the first rule that matches decides; none matching
    counts the failure against the index's backoffLimitPerIndex."""
    for rule in job_spec.get("podFailurePolicy", {}).get("rules", []):
        codes = rule.get("onExitCodes")
        if codes is not None:
            if exit_code is None or codes.get("containerName", container) != container:
                continue
            listed = exit_code in codes["values"]
            if listed == (codes["operator"] == "In"):
                return rule["action"]
        for wanted in rule.get("onPodConditions", []):
            if (wanted["type"], wanted.get("status", "True")) in conditions:
                return rule["action"]
    return "Count"


def header_blocks(path):
    """The command blocks of a manifest's header comment: runs of lines
    indented two spaces past '# ' after an empty comment line, without the
    comment marks."""
    blocks, block, previous = [], None, None
    with open(path) as f:
        for line in f:
            if not line.startswith("#"):
                break
            text = line[1:].rstrip("\n")
            if text.startswith("   ") and (block is not None or previous == ""):
                block = (block or []) + [text[3:]]
            elif block:
                blocks.append("\n".join(block) + "\n")
                block = None
            previous = text
    return blocks


# The stand-in for kubectl: objects are JSON files in $FAKE_KUBE, a Job's
# conditions a file beside its own (written by the test, which plays the
# controller); `exec` runs its command with the volume's mount path mapped
# to $FAKE_DATA. Anything else it is asked is a fault of the recipe.
def alive(pid):
    try:
        os.kill(int(pid), 0)
        return True
    except ProcessLookupError:
        return False


def kubectl(argv):
    state = os.environ["FAKE_KUBE"]

    def objects_of(text):
        return [d for d in yaml.safe_load_all(text) if d]

    def store(doc, create):
        if doc.get("kind") == "List":
            for item in doc["items"]:
                store(item, create)
            return
        name = os.path.join(state, "%s-%s.json" % (doc["kind"].lower(), doc["metadata"]["name"]))
        if create and os.path.exists(name):
            sys.exit("Error from server (AlreadyExists): %s" % doc["metadata"]["name"])
        with open(name + ".new", "w") as f:
            json.dump(doc, f)
        os.replace(name + ".new", name)

    def option(name):
        for i, arg in enumerate(argv):
            if arg.startswith(name + "="):
                return arg.split("=", 1)[1]
            if arg == name:
                return argv[i + 1]
        return None

    verb = argv[0]
    if verb in ("apply", "create") and option("-f"):
        source = option("-f")
        text = sys.stdin.read() if source == "-" else open(source).read()
        for doc in objects_of(text):
            store(doc, verb == "create")
    elif verb == "delete" and argv[1] == "job":
        os.remove(os.path.join(state, "job-%s.json" % argv[2]))
        conditions = os.path.join(state, "job-%s.conditions" % argv[2])
        if os.path.exists(conditions):
            os.remove(conditions)
    elif verb == "patch" and argv[1] == "job":
        if option("--type") != "merge":
            sys.exit("fake kubectl: only merge patches are played: %r" % argv)
        name = os.path.join(state, "job-%s.json" % argv[2])
        with open(name) as f:
            job = json.load(f)
        with open(option("--patch-file")) as f:
            store(merge_patch(job, yaml.safe_load(f)), False)
    elif verb == "wait" and any(a.startswith("pod/") for a in argv):
        pass  # the files pod is ready at once
    elif verb == "wait" and (option("--for") or "").startswith("condition="):
        if option("--timeout") is None or not option("--timeout").startswith("-"):
            sys.exit("fake kubectl: a wait that may give up: %r" % argv)
        wanted = option("--for").split("=", 1)[1]
        (name,) = [a for a in argv[1:] if a.startswith("job/")]
        with open(os.path.join(state, "wait-%d.pid" % os.getpid()), "w") as f:
            f.write(str(os.getpid()))
        conditions = os.path.join(state, "%s.conditions" % name.replace("/", "-"))
        while True:
            if os.path.exists(conditions):
                with open(conditions) as f:
                    if wanted in f.read().split():
                        break
            # A test killed (by ctest's timeout, say) leaves no wait behind.
            if not alive(os.environ["FAKE_TEST"]):
                sys.exit("fake kubectl: the test that played the cluster has ended")
            time.sleep(0.05)
        print("%s condition met" % name.replace("job/", "job.batch/"))
        os.remove(os.path.join(state, "wait-%d.pid" % os.getpid()))
    elif verb == "cp":
        shutil.copyfile(argv[1], os.path.join(os.environ["FAKE_DATA"], argv[2].split("/")[-1]))
    elif verb == "exec" and argv[2] == "--":
        command = [a.replace(os.environ["FAKE_MOUNT"], os.environ["FAKE_DATA"]) for a in argv[3:]]
        sys.exit(subprocess.run(command).returncode)
    else:
        sys.exit("fake kubectl: not played: %r" % argv)


def waits_running(state):
    """The process ids of the stand-in's waits still running."""
    alive = []
    for name in os.listdir(state) if os.path.isdir(state) else []:
        if name.startswith("wait-"):
            pid = int(name[5:-4])
            try:
                os.kill(pid, 0)
                alive.append(pid)
            except ProcessLookupError:
                pass
    return alive


def check_policy(job_spec, container):
    # Each way a pod can end, and what must become of its index.
    cases = [
        ("a refusal", dict(exit_code=1), "FailIndex"),
        ("a usage error", dict(exit_code=2), "FailIndex"),
        ("an I/O failure", dict(exit_code=3), "Count"),
        ("a kill", dict(exit_code=137), "Count"),
        ("an eviction", dict(exit_code=143, conditions={("DisruptionTarget", "True")}), "Ignore"),
    ]
    for what, pod, wanted in cases:
        action = policy_action(job_spec, container, **pod)
        if action != wanted:
            fail("%s (%r) is taken as %s, not %s" % (what, pod, action, wanted))


def check_start_patch(job, examples):
    """The start patch, applied to the Job as `kubectl patch --type=merge`
    applies it, must set the Job's suspend to false and change nothing else."""
    start = os.path.join(examples, "k8s-start.yaml")
    with open(start) as f:
        patch = yaml.safe_load(f)
    # Each patcher's result, beside its result for an empty patch: kubectl
    # writes out the empty fields of its own types.
    results = [(merge_patch(job, patch), job)]
    # Where kubectl is installed, it applies the patch too, without a
    # cluster (--local); its answer must be the same.
    real = shutil.which("kubectl")
    if real:
        work = tempfile.mkdtemp()
        try:
            alone = os.path.join(work, "job.yaml")
            empty = os.path.join(work, "empty.yaml")
            with open(alone, "w") as f:
                yaml.safe_dump(job, f)
            with open(empty, "w") as f:
                f.write("{}\n")
            outs = [subprocess.run([real, "patch", "--local", "-f", alone, "--type=merge",
                                    "--patch-file=" + p, "-o", "json"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    for p in (start, empty)]
            if all(out.returncode == 0 for out in outs):
                results.append(tuple(json.loads(out.stdout) for out in outs))
        finally:
            shutil.rmtree(work)
    for patched, unpatched in results:
        patched_job = patched["spec"] if "spec" in patched else {}
        if patched_job.get("suspend") is not False:
            fail("the start patch leaves suspend %r" % patched_job.get("suspend"))
        put_back = merge_patch(patched, {"spec": {"suspend": unpatched["spec"].get("suspend")}})
        if put_back != unpatched:
            changed = [k for k in set(put_back) | set(unpatched) if put_back.get(k) != unpatched.get(k)]
            fail("the start patch changes more than the Job's suspend: %s" % changed)
    return len(results)


def main():
    if sys.argv[1] == "--kubectl":
        kubectl(sys.argv[2:])
        return
    ringwalk = os.path.realpath(sys.argv[1])
    examples = sys.argv[2]
    manifest = os.path.join(examples, "k8s-indexed-job.yaml")
    with open(manifest) as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    jobs = [d for d in documents if d.get("kind") == "Job"]
    if len(jobs) != 1:
        fail("%d Jobs in the manifest" % len(jobs))
    job = jobs[0]

    if job.get("apiVersion") != "batch/v1" or job.get("kind") != "Job":
        fail("not a batch/v1 Job")
    job_spec = job["spec"]
    if job_spec.get("completionMode") != "Indexed":
        fail("completionMode is not Indexed")
    if job_spec.get("completions") != PARTS:
        fail("completions is %r, not %d" % (job_spec.get("completions"), PARTS))
    if not job_spec.get("parallelism", 1) > 1:
        fail("parallelism leaves the pods to run one after another")
    if job_spec.get("suspend") is not True:
        fail("the Job is not applied suspended")
    pod = job_spec["template"]["spec"]
    # A failed pod is made again for its index, only once it has ended (no
    # two writers), a few times.
    if pod.get("restartPolicy") != "Never" or job_spec.get("backoffLimitPerIndex", 0) < 1:
        fail("a failed index is not run again")
    if job_spec.get("podReplacementPolicy") != "Failed":
        fail("a pod may be replaced before it has ended")
    # The claim the pods mount, shared by all.
    claims = {d["metadata"]["name"]: d for d in documents if d.get("kind") == "PersistentVolumeClaim"}
    for volume in pod["volumes"]:
        claim = claims.get(volume.get("persistentVolumeClaim", {}).get("claimName"))
        if claim is None or claim["spec"].get("accessModes") != ["ReadWriteMany"]:
            fail("volume %r is not a ReadWriteMany claim of the manifest" % volume["name"])
    (container,) = pod["containers"]
    check_policy(job_spec, container["name"])
    patchers = check_start_patch(job, examples)
    command = container.get("command", []) + container.get("args", [])
    if command[:2] != ["sh", "-c"] or len(command) != 3:
        fail("the command is not run by sh -c: %r" % command)
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"] for v in pod["volumes"]}
    if set(mounts) != volumes:
        fail("mounts %r for volumes %r" % (mounts, volumes))
    (mount,) = mounts.values()

    work = tempfile.mkdtemp()
    state = os.path.join(work, "cluster")
    try:
        bin_dir = os.path.join(work, "bin")
        data = os.path.join(work, "data")
        os.mkdir(bin_dir)
        os.mkdir(data)
        os.mkdir(state)
        # ringwalk as the image has it, noting each part it is asked for.
        started = os.path.join(work, "started.txt")
        with open(os.path.join(bin_dir, "ringwalk"), "w") as f:
            f.write('#!/bin/sh\nfor a; do case $a in --continue) echo "$*" >> %s;; esac; done\n'
                    'exec %s "$@"\n' % (started, ringwalk))
        os.chmod(os.path.join(bin_dir, "ringwalk"), 0o755)
        with open(os.path.join(bin_dir, "kubectl"), "w") as f:
            f.write('#!/bin/sh\nexec %s %s --kubectl "$@"\n'
                    % (sys.executable, os.path.abspath(__file__)))
        os.chmod(os.path.join(bin_dir, "kubectl"), 0o755)
        # Every walk counts on 22 plain cubes: 300 MB, some 4.7 MB a part.
        ring = os.path.join(work, "ring.txt")
        with open(ring, "w") as f:
            f.write("22 0\n" + "1 2 3 4 5 6\n" * 22)
        # On the claim as the header's `kubectl cp` puts it (which the
        # recipe does again, below).
        shutil.copyfile(ring, os.path.join(data, "ring.txt"))
        full = os.path.join(work, "full.txt")
        with open(full, "wb") as out:
            subprocess.run([ringwalk, ring], stdout=out, check=True)

        script = command[2].replace(mount, data)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], FAKE_KUBE=state,
                   FAKE_DATA=data, FAKE_MOUNT=mount, FAKE_TEST=str(os.getpid()))
        env.pop("PARTS", None)

        def pod_for(index, run_spec=job_spec, stderr=None):
            (c,) = run_spec["template"]["spec"]["containers"]
            values = {e["name"]: e.get("value", "") for e in c.get("env", [])}
            return subprocess.Popen(["sh", "-c", script],
                                    env=dict(env, JOB_COMPLETION_INDEX=str(index), **values),
                                    stderr=stderr, start_new_session=True)

        def run_job(run_spec):
            """Every index, sixteen at a time; True where every pod ended 0
            (the Job Complete), False where one failed its index."""
            statuses = []
            for low in range(0, PARTS, 16):
                running = [pod_for(i, run_spec, subprocess.DEVNULL) for i in range(low, min(low + 16, PARTS))]
                statuses += [run.wait() for run in running]
            for status in statuses:
                if status != 0 and policy_action(run_spec, container["name"], status) != "FailIndex":
                    fail("a pod failed with status %d" % status)
            return all(status == 0 for status in statuses)

        def stored_job():
            name = os.path.join(state, "job-ringwalk.json")
            if not os.path.exists(name):
                return None
            with open(name) as f:
                return json.load(f)

        def job_started(before):
            """The Job as the stand-in holds it, once it is not suspended and
            is not the one `before`."""
            stored = stored_job()
            if stored is None or stored == before or stored["spec"].get("suspend", False):
                return None
            return stored["spec"]

        def end_job(condition):
            with open(os.path.join(state, "job-ringwalk.conditions"), "w") as f:
                f.write(condition + "\n")

        def play(block, until_started=True):
            """Runs a header block in bash; while it runs, runs the Job it
            starts and ends it Complete or Failed. Returns its status."""
            before = stored_job()
            recipe = subprocess.Popen(["bash", "-c", block], cwd=examples + "/..", env=env,
                                      stdout=subprocess.DEVNULL)
            until = time.monotonic() + 600
            if until_started:
                while (run_spec := job_started(before)) is None:
                    if recipe.poll() is not None or time.monotonic() > until:
                        recipe.kill()
                        fail("the recipe did not start the Job:\n" + block)
                    time.sleep(0.05)
                end_job("Complete" if run_job(run_spec) else "Failed")
            # Not a measure of speed: a wait that never ends is caught here,
            # minutes after its Job has ended, as is one left behind.
            try:
                status = recipe.wait(timeout=600)
            except subprocess.TimeoutExpired:
                recipe.kill()
                fail("the recipe still waits, minutes after its Job ended:\n" + block)
            until = time.monotonic() + 600
            while waits_running(state):
                if time.monotonic() > until:
                    fail("the recipe left a kubectl wait running:\n" + block)
                time.sleep(0.05)
            return status

        rng = random.Random(19)
        evicted = rng.sample(range(PARTS), 8)
        cut_short = 0
        for index in evicted:
            part = os.path.join(data, "part-%d.txt" % (index + 1))
            run = pod_for(index)
            until = time.monotonic() + 5
            while not (os.path.exists(part) and os.path.getsize(part) > 0):
                if time.monotonic() > until or run.poll() is not None:
                    break
            try:
                os.killpg(run.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # done before it could be killed
            run.wait()
            cut_short += run.returncode == -signal.SIGKILL
        if cut_short == 0:
            fail("no pod was killed part-way")
        # A pod made again checks what its part holds before it appends: one
        # that holds lines not its own is refused and left as it is.
        foreign = evicted[0] + 1
        part = os.path.join(data, "part-%d.txt" % foreign)
        with open(part, "w") as f:
            f.write("A9\n")
        if pod_for(evicted[0], stderr=subprocess.DEVNULL).wait() != 1:
            fail("a pod appended to a part that is not its own")

        # The header's commands, as written: apply, copy the ring, start,
        # wait, check and join. With one part refused, the Job ends Failed:
        # the wait must end, and the check must fail with no report.
        start_block, rerun_block = header_blocks(manifest)
        report = os.path.join(work, "report.txt")
        start_block = start_block.replace("ring.txt ringwalk-files:", ring + " ringwalk-files:")
        start_block = start_block.replace("> report.txt", "> " + report)
        if play(start_block) == 0:
            fail("the recipe ended 0 with a part refused")
        if os.path.getsize(report) != 0:
            fail("the recipe wrote a report with a part refused")
        # Mended (the foreign part removed), only the parts not whole (that
        # one, and one cut short since) run again: the header's rerun, then
        # its check and join.
        os.remove(part)
        cut = os.path.join(data, "part-%d.txt" % (evicted[1] + 1))
        os.truncate(cut, os.path.getsize(cut) // 2)
        open(started, "w").close()
        whole = [k for k in range(1, PARTS + 1)
                 if subprocess.run([ringwalk, "--part=%d/%d" % (k, PARTS), "-o",
                                    os.path.join(data, "part-%d.txt" % k), "--check",
                                    os.path.join(data, "ring.txt")],
                                   stderr=subprocess.DEVNULL).returncode == 0]
        if play(rerun_block) != 0:
            fail("the rerun recipe failed")
        with open(started) as f:
            rerun = sorted(int(re.search(r"--part=(\d+)/", line).group(1)) for line in f)
        if rerun != sorted(set(range(1, PARTS + 1)) - set(whole)) or len(rerun) != 2:
            fail("the rerun ran parts %r, with %d of %d whole before it" % (rerun, len(whole), PARTS))
        join = start_block[start_block.index("kubectl exec"):]
        if play(join, until_started=False) != 0:
            fail("the check and join failed after the rerun")
        if subprocess.run(["cmp", report, full]).returncode != 0:
            fail("the joined parts are not the report")
        print("%d indexes, %d evicted part-way; the failed Job's wait ended, %d parts run again:"
              " the parts make the report; the start patch unsuspends (%d patchers)"
              % (PARTS, cut_short, len(rerun), patchers))
    finally:
        for pid in waits_running(state):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(work)


main()
