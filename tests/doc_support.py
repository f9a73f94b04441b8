"""Reading the examples and sections of README.md and the manual pages.

An example is a block: in README.md a fenced code block (``` ... ```), in a
manual page an .EX ... .EE block. Inside a block:
  - a line that starts with "$ " is a command (the "$ " is the prompt, not
    part of it); a command line that ends in a backslash goes on in the next
    line;
  - the command is expected to end with status 0, or with status N when it
    ends in the comment "# status N";
  - the lines after a command, up to the next command or the end of the
    block, are what it prints: standard output, then standard error. They are
    compared field by field (white space separates fields); a line "..."
    stands for any number of lines. When no line is shown the output is not
    compared, but a command expected to succeed must print nothing on
    standard error.
Blocks without a command are left alone. The commands of one block run in
order in one folder, as a user would type them in the repository root.
"""
import os
import re
import shlex

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
MAN_DIR = os.path.join(ROOT, "man")
OVERVIEW = "gridshift"
THREADED_PROGRAMS = os.path.join(ROOT, "tests", "threaded-programs.txt")

STATUS = re.compile(r"#\s*status\s+(\d+)\s*$")
SPECIAL = {"aq": "'", "dq": '"', "ti": "~", "ha": "^", "ga": "`", "rs": "\\", "em": "--",
           "en": "-", "mu": "x", "lq": '"', "rq": '"', "at": "@", "sh": "#", "Do": "$",
           "pc": ".", "bu": "*", "co": "(C)", "<=": "<=", ">=": ">=", "mi": "-",
           "pl": "+", "eq": "=", "+-": "+-"}


class RoffError(Exception):
    pass


def unescape(line):
    """The text a roff text line shows, for the escapes these pages use; any
    other escape is an error, so that no example is misread."""
    out = []
    i = 0
    while i < len(line):
        c = line[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        rest = line[i + 1:]
        if rest.startswith("("):
            name, i = rest[1:3], i + 4
        elif rest.startswith("["):
            end = rest.find("]")
            if end < 0:
                raise RoffError(f"unterminated escape in: {line}")
            name, i = rest[1:end], i + 2 + end
        elif rest[:1] in ("-", "e", "\\", "&", "%", " ", "0", "f", "c", ".", "|", "^"):
            kind = rest[:1]
            i += 2
            if kind == "-":
                out.append("-")
            elif kind in ("e", "\\"):
                out.append("\\")
            elif kind in (" ", "0"):
                out.append(" ")
            elif kind == ".":
                out.append(".")
            elif kind == "f":
                if line[i:i + 1] == "(":
                    i += 3
                elif line[i:i + 1] == "[":
                    i = line.index("]", i) + 1
                else:
                    i += 1
            elif kind == "c":
                if i != len(line):
                    raise RoffError(f"\\c before the end of: {line}")
            continue
        elif rest.startswith('"'):
            break  # a comment
        else:
            raise RoffError(f"unknown escape \\{rest[:1]} in: {line}")
        if name not in SPECIAL:
            raise RoffError(f"unknown special character {name} in: {line}")
        out.append(SPECIAL[name])
    return "".join(out)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def page_blocks(path):
    """The .EX blocks of a manual page, each a list of unescaped lines."""
    blocks, current = [], None
    for number, line in enumerate(read_lines(path), 1):
        request = line.split()[0] if line.startswith(".") and line.split() else None
        if request == ".EX":
            current = []
        elif request == ".EE":
            if current is not None:
                blocks.append(current)
            current = None
        elif current is not None:
            if line.startswith('.\\"'):
                continue
            if line.startswith(".") or line.startswith("'"):
                raise RoffError(f"{path}:{number}: request inside an example: {line}")
            current.append(unescape(line))
    return blocks


def readme_blocks(path=README):
    """The fenced code blocks of README.md, each a list of lines."""
    blocks, current = [], None
    for line in read_lines(path):
        if line.lstrip().startswith("```"):
            if current is None:
                current = []
            else:
                blocks.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return blocks


class Command:
    def __init__(self, text, status):
        self.text = text
        self.status = status
        self.shown = []


def commands(block):
    """The commands of one block with what each is shown to print."""
    found = []
    lines = iter(block)
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("$ "):
            text = stripped[2:]
            while text.endswith("\\"):
                text = text[:-1] + " " + next(lines).strip()
            match = STATUS.search(text)
            found.append(Command(text, int(match.group(1)) if match else 0))
        elif found and stripped:
            found[-1].shown.append(stripped)
    return found


def invoked_programs(command):
    """Names of the programs a command line runs: the words at command
    positions, with any folder in front taken off."""
    lexer = shlex.shlex(command.text, posix=True, punctuation_chars=True)
    lexer.commenters = "#"
    lexer.whitespace_split = True
    names = set()
    expect_command = True
    for word in lexer:
        if word and set(word) <= set("|&;()<>"):
            expect_command = word not in ("<", ">", ">>", "<<")
            continue
        if expect_command:
            if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word):
                continue  # an assignment in front of the command
            names.add(os.path.basename(word))
            expect_command = False
    return names


def threaded_programs():
    """The programs that use GRIDSHIFT_THREADS (tests/threaded-programs.txt,
    one name a line), in the file's order."""
    with open(THREADED_PROGRAMS) as f:
        return [line.strip() for line in f if line.strip()]


def readme_threaded_programs(path=README):
    """The programs that the first paragraph of README.md's "## Threads"
    section names (the words before "compute on every processor")."""
    with open(path) as f:
        text = f.read()
    section = text.split("\n## Threads\n", 1)[1]
    listing = section.split("compute on every processor", 1)[0]
    return [word for word in re.split(r"[\s,]+", listing.replace(" and ", " ")) if word]


def page_path(name):
    return os.path.join(MAN_DIR, name + ".1")


def page_names():
    return sorted(name[:-2] for name in os.listdir(MAN_DIR) if name.endswith(".1"))


def macro_arguments(text):
    """The arguments of a roff macro call: words separated by blanks, or
    double-quoted texts in which "" stands for a quote."""
    arguments, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
        elif text[i] == '"':
            i += 1
            word = []
            while i < len(text):
                if text.startswith('""', i):
                    word.append('"')
                    i += 2
                elif text[i] == '"':
                    i += 1
                    break
                else:
                    word.append(text[i])
                    i += 1
            arguments.append("".join(word))
        else:
            start = i
            while i < len(text) and text[i] != " ":
                i += 2 if text[i] == "\\" else 1
            arguments.append(text[start:i])
    return arguments


def page_sections(path):
    """The sections of a manual page: (title, unescaped text lines) in order.
    Requests are dropped; the text of .B, .I, .BR and the like is kept."""
    sections = []
    for line in read_lines(path):
        if line.startswith(".SH"):
            title = line[3:].strip().strip('"')
            sections.append((title, []))
            continue
        if not sections or line.startswith('.\\"'):
            continue
        if line.startswith("."):
            request, _, rest = line.partition(" ")
            if request in (".B", ".I", ".BR", ".BI", ".IR", ".RB", ".RI", ".IB", ".SM",
                           ".TP", ".IP", ".SS"):
                words = macro_arguments(rest)
                text = "".join(words) if request in (".BR", ".BI", ".IR", ".RB", ".RI",
                                                       ".IB") else " ".join(words)
                if text:
                    sections[-1][1].append(unescape(text))
            continue
        sections[-1][1].append(unescape(line))
    return sections
