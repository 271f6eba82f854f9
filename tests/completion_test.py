"""The shell completions in real interactive shells on a pseudo-terminal:
bash with bash-completion loaded, bash without it (the script's own
fallback), and zsh with compinit. Keys are typed as a person types them;
the line is read back through a key bound to print it, and the candidates
from what the shell draws. Skips a shell that is not installed, saying so.

    python3 tests/completion_test.py COMPLETIONS_DIR
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>]|\r|\x07")


class Shell:
    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.read_until(b"PROMPT> ")

    def read_until(self, marker, seconds=10):
        """What the shell drew, escapes taken out, up to `marker`."""
        got = b""
        until = time.monotonic() + seconds
        while marker not in ESCAPES.sub(b"", got):
            left = until - time.monotonic()
            if left <= 0:
                raise SystemExit("completion_test: no %r in %r" % (marker, ESCAPES.sub(b"", got)))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    got += os.read(self.fd, 4096)
                except OSError:
                    break
        return ESCAPES.sub(b"", got).decode(errors="replace")

    def complete(self, keys):
        """Types `keys`, then reads back the line; returns (what was drawn
        on the way, the line). The line is then cleared."""
        for text in re.split(r"(\t)", keys):
            os.write(self.fd, text.encode())
            if text == "\t":
                time.sleep(0.3)  # let the shell draw what a TAB brings
        os.write(self.fd, b"\x18\x10")  # Ctrl-X Ctrl-P: print the line
        drawn = self.read_until(b"]END")
        line = re.findall(r"LINE\[(.*?)\]END", drawn)[-1]
        os.write(self.fd, b"\x05\x15")  # to the end, and kill the line
        time.sleep(0.1)
        return drawn, line

    def close(self):
        os.close(self.fd)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


# (keys typed, the line it must leave, words drawn, words not drawn)
CASES = [
    ("ringwalk --progress=\t\t", "ringwalk --progress=", ["auto", "always", "never"], []),
    ("ringwalk --progress=al\t", "ringwalk --progress=always ", [], []),
    ("ringwalk --lines=\t\t", "ringwalk --lines=", [], ["ring.txt"]),
    ("ringwalk --part=\t\t", "ringwalk --part=", [], ["ring.txt"]),
    # The value as a word of its own is no file either.
    ("ringwalk --lines \t\t", "ringwalk --lines ", [], ["ring.txt"]),
    ("ringwalk --part \t\t", "ringwalk --part ", [], ["ring.txt"]),
    ("ringwalk --prog\t", "ringwalk --progress=", [], []),
    ("ringwalk --che\t", "ringwalk --check ", [], []),
    ("ringwalk --si\t", "ringwalk --size ", [], []),
    ("ringwalk --by\t", "ringwalk --by-flips ", [], []),
    ("ringwalk --digits=\t\t", "ringwalk --digits=", [], ["ring.txt"]),
    ("ringwalk -o ri\t", "ringwalk -o ring.txt ", [], []),
    ("ringwalk --output=ou\t", "ringwalk --output=out.txt ", [], []),
    ("ringwalk ri\t", "ringwalk ring.txt ", [], []),
]


# zsh alone leaves out the options that cannot go with those given:
# counting with listing, --check with --continue.
ZSH_CASES = [
    ("ringwalk -c --\t\t", "ringwalk -c --", ["--progress"],
     ["--check", "--continue", "--lines", "--part", "--count"]),
    ("ringwalk --check --\t\t", "ringwalk --check --", ["--progress", "--lines"],
     ["--continue", "--count"]),
    ("ringwalk --continue --\t\t", "ringwalk --continue --", ["--progress", "--part"],
     ["--check", "--count"]),
]


def check(name, shell, list_key="\t\t", cases=CASES):
    """Runs the cases; `list_key` is what makes this shell list its
    candidates (zsh lists on the first TAB, and a second one picks)."""
    faults = 0
    for keys, want, shown, hidden in cases:
        keys = keys.replace("\t\t", list_key)
        drawn, line = shell.complete(keys)
        # What the shell drew after the typed keys and before the line was
        # printed, the line itself (which it may draw again) left out.
        typed = keys.replace("\t", "")
        after = drawn.split(typed, 1)[-1].split("LINE[")[0].replace(typed, "")
        wrong = []
        if line != want:
            wrong.append("left %r" % line)
        wrong += ["did not offer %r" % w for w in shown if w not in drawn]
        wrong += ["offered %r" % w for w in hidden if w in after]
        if wrong:
            faults += 1
            print("%s: %r: %s (want %r)" % (name, keys, "; ".join(wrong), want))
    return faults


def main():
    completions = os.path.realpath(sys.argv[1])
    work = tempfile.mkdtemp()
    faults = 0
    ran = 0
    try:
        for file in ("ring.txt", "out.txt"):
            open(os.path.join(work, file), "w").close()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb", "HOME": work,
               "LANG": "C"}
        bash = shutil.which("bash")
        if bash:
            for helpers in (True, False):
                if helpers and not os.path.exists(BASH_COMPLETION):
                    print("skipped: bash with bash-completion (not installed)")
                    continue
                rc = os.path.join(work, "bashrc")
                with open(rc, "w") as f:
                    f.write("PS1='PROMPT> '\nbind 'set bell-style none'\n")
                    if helpers:
                        f.write(". %s\n" % BASH_COMPLETION)
                    f.write(". %s\n" % os.path.join(completions, "ringwalk.bash"))
                    f.write("bind -x '\"\\C-x\\C-p\": printf \"\\nLINE[%s]END\\n\" \"$READLINE_LINE\"'\n")
                shell = Shell([bash, "--noprofile", "--rcfile", rc, "-i"], env, work)
                try:
                    faults += check("bash with bash-completion" if helpers else "bash alone", shell)
                    ran += 1
                finally:
                    shell.close()
        else:
            print("skipped: bash (not installed)")
        zsh = shutil.which("zsh")
        if zsh:
            with open(os.path.join(work, ".zshrc"), "w") as f:
                f.write("PS1='PROMPT> '\nunsetopt beep\nfpath=(%s $fpath)\n" % completions)
                f.write("autoload -U compinit && compinit -u -D\n")
                f.write("dump() { zle -M \"LINE[$BUFFER]END\" }\nzle -N dump\nbindkey '^X^P' dump\n")
            shell = Shell([zsh, "-i"], dict(env, ZDOTDIR=work), work)
            try:
                faults += check("zsh", shell, "\t", CASES + ZSH_CASES)
                ran += 1
            finally:
                shell.close()
        else:
            print("skipped: zsh (not installed)")
    finally:
        shutil.rmtree(work)
    if ran == 0:
        print("skipped: no shell to try")
        sys.exit(77)
    if faults:
        sys.exit(1)
    print("%d shells complete as promised" % ran)


main()
