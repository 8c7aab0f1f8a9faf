#!/usr/bin/env python3
"""Starts the command of one file-manager entry on FOLDER, as that file manager would.

usage: launch_entry.py KIND ENTRY FOLDER
  KIND: desktop (a desktop entry or a KDE service menu), nemo, thunar, nautilus
  thunar-names ENTRY: prints the name of every action of a Thunar actions file

The program started records its arguments in $RECORD; this waits until the expected
number of lines is there (a Nautilus script starts it in the background). With
LAUNCH_EXPECT_NOTHING set it only waits a moment, for an entry whose program has gone.
"""
import os
import shlex
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree


def key_file_value(entry, key):
    """The first value of `key` in a key file, its string escapes undone."""
    with open(entry, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith(key + "="):
                raw = line[len(key) + 1:].rstrip("\n")
                break
        else:
            sys.exit(f"{entry}: no {key}=")
    out, chars = [], iter(raw)
    for c in chars:
        if c == "\\":
            c = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(next(chars, ""), None)
            if c is None:
                sys.exit(f"{entry}: an escape the format does not know")
        out.append(c)
    return "".join(out)


def exec_words(line):
    """The arguments of an Exec line by the desktop entry rules: blanks split, double
    quotes group, and inside them a backslash takes the " ` $ or \\ that follows."""
    words, word, quoted, in_word = [], [], False, False
    chars = iter(line)
    for c in chars:
        if quoted:
            if c == '"':
                quoted = False
            elif c == "\\":
                c = next(chars, "")
                if c not in '"`$\\':
                    sys.exit("Exec: a backslash before a character that needs none")
                word.append(c)
            else:
                word.append(c)
        elif c == '"':
            quoted = in_word = True
        elif c == " ":
            if in_word:
                words.append("".join(word))
            word, in_word = [], False
        else:
            word.append(c)
            in_word = True
    if quoted:
        sys.exit("Exec: a quote that is not closed")
    if in_word:
        words.append("".join(word))
    return words


def field_codes(word, codes):
    """A word with its field codes expanded in one pass: "%%" is a '%', "%X" what `codes`
    gives for X (nothing when it gives none)."""
    out, chars = [], iter(word)
    for c in chars:
        if c == "%":
            code = next(chars, "")
            out.append("%" if code == "%" else codes.get(code, ""))
        else:
            out.append(c)
    return "".join(out)


def desktop_argv(entry, folder):
    """GLib (and KDE) look the program up by the first word as it stands, before they
    expand its field codes, and TryExec names the program as it is."""
    words = exec_words(key_file_value(entry, "Exec"))
    for program in (words[0], optional_key_file_value(entry, "TryExec")):
        if program is not None and not os.access(program, os.X_OK):
            sys.exit(f"{entry}: the desktop finds no program {program!r}")
    return [folder if w == "%f" else field_codes(w, {}) for w in words]


NEMO_TOKENS = ("%U", "%F", "%P", "%f", "%p", "%N", "%D")


def nemo_expand(line, path):
    """Nemo's expansion: from the start of the line, the first '%' must begin one of its
    tokens, else nothing further is expanded (it has no "%%"); the search goes on after
    what was put in."""
    out, rest = [], line
    while True:
        at = rest.find("%")
        if at < 0 or rest[at:at + 2] not in NEMO_TOKENS:
            out.append(rest)
            return "".join(out)
        out.append(rest[:at] + (path if rest[at:at + 2] == "%F" else ""))
        rest = rest[at + 2:]


def nemo_argv(entry, folder):
    """Nemo shows the action only while every absolute path of Dependencies exists; it puts
    the path in the place of %F as it is, its double quotes escaped, enclosed in the quotes
    that the Quote key names (none without it), then splits the line as a shell would."""
    dependencies = optional_key_file_value(entry, "Dependencies")
    for dependency in (dependencies or "").split(";"):
        if dependency.startswith("/") and not os.path.exists(dependency):
            sys.exit(f"{entry}: Nemo hides the action, {dependency!r} is missing")
    quote = {"double": '"', "single": "'", "backtick": "`"}.get(optional_value(entry, "Quote"), "")
    path = quote + folder.replace('"', '\\"') + quote
    return shlex.split(nemo_expand(key_file_value(entry, "Exec"), path))


def optional_key_file_value(entry, key):
    return key_file_value(entry, key) if optional_value(entry, key) is not None else None


def optional_value(entry, key):
    with open(entry, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith(key + "="):
                return line[len(key) + 1:].rstrip("\n")
    return None


def thunar_actions(entry):
    return ElementTree.parse(entry).getroot().findall("action")


def thunar_argv(entry, folder):
    for action in thunar_actions(entry):
        if action.findtext("unique-id") == "zelk-zip":
            command = field_codes(action.findtext("command"), {"f": shlex.quote(folder)})
            return shlex.split(command)
    sys.exit(f"{entry}: no zelk-zip action")


def main():
    kind, entry = sys.argv[1], sys.argv[2]
    if kind == "thunar-names":
        for action in thunar_actions(entry):
            print(action.findtext("name"))
        return
    folder = sys.argv[3]
    if kind == "desktop":
        subprocess.run(desktop_argv(entry, folder), check=True)
    elif kind == "nemo":
        subprocess.run(nemo_argv(entry, folder), check=True)
    elif kind == "thunar":
        subprocess.run(thunar_argv(entry, folder), check=True)
    elif kind == "nautilus":
        subprocess.run([entry, folder], cwd="/", check=True)
    else:
        sys.exit(f"unknown kind {kind}")
    record = os.environ["RECORD"]
    if os.environ.get("LAUNCH_EXPECT_NOTHING"):
        time.sleep(0.3)  # time for a program started in the background to show
        return
    for _ in range(200):
        if os.path.exists(record):
            with open(record, encoding="utf-8") as f:
                if f.read().endswith("\n"):
                    return
        time.sleep(0.05)
    sys.exit("the program was not started")


if __name__ == "__main__":
    main()
