#!/usr/bin/env bash
# Builds the image the Kubernetes example names from examples/Containerfile,
# with podman or buildah, and runs it. Its base image comes from a registry;
# where neither tool is here, the base image is neither here nor to be had,
# or the runtime cannot run a container on this machine (the base image
# itself, running `true`, fails: no right to set limits, a cgroup layout it
# does not support) or reach Debian's packages from inside the build, the
# test says so, with the runtime's reason, and exits 77 (skipped). Past
# those, a failure is the image's.
#   tests/container_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
skip() {
  echo "skipped: $*"
  exit 77
}
tool=$(command -v podman || command -v buildah || true)
[ -n "$tool" ] || skip "neither podman nor buildah is installed"
base=$(sed -n 's/^FROM \([^ ]*\).*/\1/p' "$source/examples/Containerfile" | head -n 1)
if ! "$tool" image exists "$base" 2>/dev/null && ! timeout 60 "$tool" pull -q "$base" >/dev/null 2>&1; then
  skip "the base image $base is not here and cannot be pulled"
fi
# The build's RUN steps run containers too: the runtime must run one.
probe=$(mktemp)
if command -v podman >/dev/null; then
  ran() { podman run --rm "$base" true; }
else
  ran() { container=$(buildah from -q "$base") && buildah run "$container" true; status=$?;
          buildah rm "$container" >/dev/null 2>&1; return $status; }
fi
if ! timeout 120 bash -c "$(declare -f ran); base=$base; ran" >"$probe" 2>&1; then
  reason=$(grep -v '^$' "$probe" | tail -n 1)
  rm -f "$probe"
  skip "the container runtime cannot run a container here: ${reason:-no reason given}"
fi
rm -f "$probe"
tag=localhost/ringwalk-test:$$
trap '"$tool" rmi -f "$tag" >/dev/null 2>&1 || true' EXIT
log=$(mktemp)
if ! "$tool" build -f "$source/examples/Containerfile" -t "$tag" "$source" >"$log" 2>&1; then
  # Debian's mirrors out of reach from inside the build is the machine's
  # doing; any other failure is the image's.
  if reason=$(grep -m 1 -E "Temporary failure resolving|Could not resolve|Could not connect|Failed to fetch" "$log"); then
    rm -f "$log"
    skip "the build cannot fetch Debian's packages here: $reason"
  fi
  tail -n 20 "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
if ! command -v podman >/dev/null; then
  echo "the image builds from examples/Containerfile (no podman to run it)"
  exit 0
fi
podman run --rm "$tag" --version | head -n 1 | grep -q '^ringwalk ' || {
  echo "the image does not run ringwalk" >&2
  exit 1
}
printf '2 0\n1 2 3 4 5 6\n1 2 3 4 5 6\n' | podman run --rm -i "$tag" --count | tail -n 1 | grep -qx 12
echo "the image builds from examples/Containerfile and runs ringwalk"
