"""The Kubernetes example as the cluster would run it, without a cluster:
the manifest read by a YAML parser, checked for what makes it an Indexed
Job that restarts a failed index and runs its pods side by side, then its
container's command run through `sh -c` for every index, with
JOB_COMPLETION_INDEX set and the volume's mount path mapped to a temporary
folder. Some pods are killed part-way (an eviction) and run again; the
parts, joined in the README's order, must be the report of one plain run.

    python3 tests/k8s_test.py RINGWALK EXAMPLES_DIR
"""
import os
import random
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


def main():
    ringwalk = os.path.realpath(sys.argv[1])
    with open(os.path.join(sys.argv[2], "k8s-indexed-job.yaml")) as f:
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
    pod = job_spec["template"]["spec"]
    # A failed pod is made again for its index, only once it has ended (no
    # two writers), a few times; a refusal (status 1) or a usage error (2)
    # fails the index at once; an eviction does not count.
    if pod.get("restartPolicy") != "Never" or job_spec.get("backoffLimitPerIndex", 0) < 1:
        fail("a failed index is not run again")
    if job_spec.get("podReplacementPolicy") != "Failed":
        fail("a pod may be replaced before it has ended")
    rules = job_spec.get("podFailurePolicy", {}).get("rules", [])
    fails_index = [r for r in rules if r.get("action") == "FailIndex"
                   and r.get("onExitCodes", {}).get("operator") == "In"
                   and {1, 2} <= set(r["onExitCodes"].get("values", []))]
    ignores_disruption = [r for r in rules if r.get("action") == "Ignore"
                          and {"type": "DisruptionTarget", "status": "True"}
                          in r.get("onPodConditions", [])]
    if not fails_index or not ignores_disruption:
        fail("refusals do not fail their index, or evictions count against it: %r" % rules)
    # The claim the pods mount, shared by all.
    claims = {d["metadata"]["name"]: d for d in documents if d.get("kind") == "PersistentVolumeClaim"}
    for volume in pod["volumes"]:
        claim = claims.get(volume.get("persistentVolumeClaim", {}).get("claimName"))
        if claim is None or claim["spec"].get("accessModes") != ["ReadWriteMany"]:
            fail("volume %r is not a ReadWriteMany claim of the manifest" % volume["name"])
    (container,) = pod["containers"]
    command = container.get("command", []) + container.get("args", [])
    if command[:2] != ["sh", "-c"] or len(command) != 3:
        fail("the command is not run by sh -c: %r" % command)
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"] for v in pod["volumes"]}
    if set(mounts) != volumes:
        fail("mounts %r for volumes %r" % (mounts, volumes))
    (mount,) = mounts.values()

    work = tempfile.mkdtemp()
    try:
        bin_dir = os.path.join(work, "bin")
        data = os.path.join(work, "data")
        os.mkdir(bin_dir)
        os.mkdir(data)
        os.symlink(ringwalk, os.path.join(bin_dir, "ringwalk"))
        # Every walk counts on 22 plain cubes: 300 MB, some 4.7 MB a part.
        with open(os.path.join(data, "ring.txt"), "w") as f:
            f.write("22 0\n" + "1 2 3 4 5 6\n" * 22)
        full = os.path.join(work, "full.txt")
        with open(full, "wb") as out:
            subprocess.run([ringwalk, os.path.join(data, "ring.txt")], stdout=out, check=True)

        script = command[2].replace(mount, data)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])

        def pod_for(index, stderr=None):
            return subprocess.Popen(["sh", "-c", script],
                                    env=dict(env, JOB_COMPLETION_INDEX=str(index)),
                                    stderr=stderr, start_new_session=True)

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
        part = os.path.join(data, "part-%d.txt" % (evicted[0] + 1))
        with open(part, "w") as f:
            f.write("A9\n")
        if pod_for(evicted[0], subprocess.DEVNULL).wait() != 1:
            fail("a pod appended to a part that is not its own")
        os.remove(part)

        # Every index, the evicted ones again among them, sixteen at a time.
        running = []
        for index in range(PARTS):
            running.append(pod_for(index))
            if len(running) == 16:
                for run in running:
                    if run.wait() != 0:
                        fail("a pod failed")
                running = []
        for run in running:
            if run.wait() != 0:
                fail("a pod failed")

        joined = os.path.join(work, "joined.txt")
        with open(joined, "wb") as out:
            for k in range(1, PARTS + 1):
                with open(os.path.join(data, "part-%d.txt" % k), "rb") as f:
                    shutil.copyfileobj(f, out)
        if subprocess.run(["cmp", joined, full]).returncode != 0:
            fail("the joined parts are not the report")
        print("%d indexes, %d evicted part-way and run again: the parts make the report"
              % (PARTS, cut_short))
    finally:
        shutil.rmtree(work)


main()
