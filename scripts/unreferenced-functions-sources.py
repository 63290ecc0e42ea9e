"""What the program's C++ sources name, read as code: the half of scripts/unreferenced-functions that
the link cannot show.

The link sees only functions written out of line. The functions written in headers (inline ones,
templates, functions defined inside a class, virtual ones, which a table of virtual functions keeps
linked), the classes and the data members leave nothing to drop, so they are read from the text.
Each file is split into tokens (comments, string literals and preprocessor lines left out; a macro's
body counts as code), and each identifier is given a role by where it stands:

- declared: the name a declaration declares (a function, a member, a parameter, a local variable)
  and the qualifiers written before it (`Store::` in `Status Store::save(...)`);
- written: a member given a value and not read there (`x.count = 3`, `++x.count`,
  `x.flag.store(true)`, `*x.slot.lock() = v`, a constructor's member initialiser);
- read: everything else, every call and every mention of a type included.

A definition is used when a file of the program that can see it (the defining file itself, or one
that includes it, directly or not) reads its name outside the definition's own body. The reading is
by identifier, so two things of one name share their reads: one can hide the other, but a name
read nowhere is unused. The tests' doubles (platform/memory, core/testing) and the build's tools
are not the program: what only they read is unused."""
import bisect, os, re

NOT_PROGRAM_DIRS = ("platform/memory/", "core/testing/")
NOT_PROGRAM_FILES = ("desktop/ui/embed_pages.cpp", "desktop/icons/window_icon_png.cpp")
SOURCE_EXTS = (".cpp", ".hpp", ".h")

TOKEN = re.compile(
    r"""(?P<comment>//[^\n]*|/\*[\s\S]*?\*/)
      |(?P<pp>^[ \t]*\#(?:\\[\s\S]|[^\\\n])*)
      |(?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s\\]{0,16})\([\s\S]*?\)(?P=delim)")
      |(?P<str>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
      |(?P<num>\.?\d(?:[\w.]|'(?=\w)|[eEpP][+-])*)
      |(?P<chr>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
      |(?P<id>[A-Za-z_]\w*)
      |(?P<op>::|->|\.\.\.|<<=|>>=|<=>|\+\+|--|&&|\|\||<<|[-+*/%&|^!=<>]=|[^\s\w])""",
    re.M | re.X)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"')
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+\w+(?:\([^)]*\))?([\s\S]*)")
IDENT = re.compile(r"[A-Za-z_]\w*")

# Words after which an identifier is not being declared (they are not types).
NOT_TYPE_WORDS = {
    "return", "case", "else", "do", "throw", "delete", "new", "sizeof", "alignof", "co_await", "co_yield",
    "co_return", "goto", "typename", "template", "using", "namespace", "public", "private", "protected",
    "not", "and", "or", "xor", "bitand", "bitor", "compl", "operator", "decltype", "noexcept", "requires",
    "static_assert", "if", "while", "for", "switch", "catch", "try", "default", "break", "continue",
    "this", "true", "false", "nullptr", "static_cast", "dynamic_cast", "const_cast", "reinterpret_cast",
    "alignas", "typeid", "concept", "friend", "typedef", "explicit", "export", "extern", "virtual",
    "and_eq", "or_eq", "xor_eq", "not_eq",
}
KEYWORDS = NOT_TYPE_WORDS | {
    "auto", "bool", "char", "char8_t", "char16_t", "char32_t", "wchar_t", "short", "int", "long", "signed",
    "unsigned", "float", "double", "void", "const", "constexpr", "consteval", "constinit", "volatile",
    "static", "inline", "mutable", "thread_local", "register", "class", "struct", "union", "enum",
    "override", "final",
}
ASSIGN = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}
GROUP = "{}"  # a brace group inside a declaration (an initialiser, a class body) stands as one word
CLASS_KEYS = {"class", "struct", "union"}
# What follows the name a variable or member declaration declares.
AFTER_VARIABLE = {";", "=", GROUP, "[", ",", ":", None}
BODY_AFTER = {")", GROUP, "const", "noexcept", "override", "final", "mutable", "&", "&&", "volatile", "try"}


def program_file(rel):
    return not rel.startswith(NOT_PROGRAM_DIRS) and rel not in NOT_PROGRAM_FILES


def is_name(word):
    return word is not None and word != GROUP and IDENT.fullmatch(word) is not None and word not in KEYWORDS


class Definition:
    """A function, class or data member as one place declares it; `span` is its body's first and
    last token."""
    __slots__ = ("kind", "name", "qualified", "file", "offset", "span", "flags", "type")

    def __init__(self, kind, name, qualified, file, offset, span=None, flags=(), type=()):
        self.kind, self.name, self.qualified, self.file, self.offset = kind, name, qualified, file, offset
        self.span, self.flags, self.type = span, set(flags), list(type)


class FileScan:
    """One file read: its includes, what it declares and where it reads or writes each identifier."""

    def __init__(self, rel, text):
        self.rel = rel
        self.includes = []
        self.definitions = []
        self.reads = {}   # identifier -> token positions where it is read (-1: a macro's body)
        self.template_reads = set()  # the identifiers read inside a template, wherever it is instantiated
        self.writes = {}  # identifier -> how often it is written
        self.aliases = {}  # `using X = T;`: X -> the words of T
        self.in_template = False
        self.newlines = [m.start() for m in re.finditer("\n", text)]
        self._tokenise(text)
        self._walk()

    def line_of(self, offset):
        return bisect.bisect_right(self.newlines, offset - 1) + 1

    def _tokenise(self, text):
        toks, offs = [], []
        for m in TOKEN.finditer(text):
            kind = m.lastgroup
            if kind == "comment":
                continue
            if kind == "pp":
                line = m.group()
                inc = INCLUDE.match(line)
                if inc:
                    self.includes.append(inc.group(1))
                d = DEFINE.match(line)
                if d:  # a macro's body is code wherever it is expanded
                    body = re.sub(r'"(?:\\.|[^"\\\n])*"', " ", d.group(1))
                    for w in IDENT.findall(body):
                        if w not in KEYWORDS:
                            self._read(w, -1)
                continue
            toks.append('""' if kind in ("raw", "str", "chr") else m.group())
            offs.append(m.start())
        self.toks, self.offs = toks, offs

    def _read(self, name, pos):
        self.reads.setdefault(name, []).append(pos)
        if self.in_template:
            self.template_reads.add(name)

    def _write(self, name):
        self.writes[name] = self.writes.get(name, 0) + 1

    def _close(self, i, open_, close):
        """The position after the bracket that closes the one at i."""
        depth, t, n = 0, self.toks, len(self.toks)
        while i < n:
            if t[i] == open_:
                depth += 1
            elif t[i] == close:
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
        return n

    # ---- code: function bodies, initialisers, macro bodies

    def _written_at(self, i):
        """Whether the name at i is given a value rather than read: what follows it (selections with
        ".", calls, subscripts) ends in an assignment, an increment or `.store(`. A selection
        through "->" reads the pointer."""
        t, n = self.toks, len(self.toks)
        start = i  # where the selection begins: `a.b.c` for c
        while start >= 2 and t[start - 1] in (".", "->") and IDENT.fullmatch(t[start - 2]):
            start -= 2
        statement_start = start == 0 or t[start - 1] in (";", "{", "}", ")")
        if start > 0 and t[start - 1] in ("++", "--"):
            return start < 2 or t[start - 2] in (";", "{", "}", ")")
        j = i + 1
        while j < n:
            if t[j] == "." and j + 1 < n and IDENT.fullmatch(t[j + 1]):
                if t[j + 1] == "store" and j + 2 < n and t[j + 2] == "(":
                    return True
                j += 2
            elif t[j] in ("(", "["):
                j = self._close(j, t[j], ")" if t[j] == "(" else "]")
            else:
                break
        if j >= n:
            return False
        if t[j] == "=":
            return True
        # `x += n;` and `x++;` change x alone; `y = x++` reads it.
        return (t[j] in ASSIGN or t[j] in ("++", "--")) and statement_start

    def _code_name(self, i):
        t = self.toks
        name = t[i]
        if name in KEYWORDS:
            return
        prev = t[i - 1] if i > 0 else None
        nxt = t[i + 1] if i + 1 < len(t) else None
        if prev is not None and IDENT.fullmatch(prev) and prev not in NOT_TYPE_WORDS and \
                nxt in ("=", ";", "{", "(", ",", ")", ":", "["):
            return  # a local variable, or a lambda's parameter, declared
        if self._written_at(i):
            self._write(name)
        else:
            self._read(name, i)

    # ---- scopes

    def _walk(self):
        t = self.toks
        n = len(t)
        # Each scope: [kind, name, first token, the statement it interrupts, its class definition];
        # kinds: "ns", "class", "enum" (declarations), "body", "init", "code" (code).
        stack = [["ns", None, 0, None, None, False]]
        stmt = []
        i = 0
        while i < n:
            tok = t[i]
            kind = stack[-1][0]
            self.in_template = stack[-1][5]
            if kind in ("body", "init", "code"):
                if tok == "{":
                    stack.append(["code", None, i, None, None, stack[-1][5]])
                elif tok == "}":
                    closed = stack.pop()
                    self.in_template = stack[-1][5]
                    if closed[0] == "body":
                        self._statement(closed[3], stack, body=(closed[2], i))
                        stmt = []
                    elif closed[0] == "init":
                        stmt = closed[3] + [GROUP]
                elif IDENT.fullmatch(tok):
                    self._code_name(i)
                i += 1
                continue
            if kind == "enum":
                if tok == "}":
                    stack.pop()
                    stmt = [GROUP]
                elif is_name(tok) and t[i - 1] not in ("{", ","):
                    self._read(tok, i)  # a value an enumerator is given
                i += 1
                continue
            if tok == "{":
                k = self._brace_kind(stmt)
                templ = stack[-1][5] or self._strip_template(stmt)[1]
                if k == "ns":
                    words = [t[j] for j in stmt if j != GROUP]
                    name = None if words[:1] == ["extern"] else "::".join(w for w in words if is_name(w))
                    stack.append(["ns", name, i, None, None, False])
                elif k == "class":
                    d = self._class_head(stmt, stack, i)
                    stack.append(["class", d.name if d else "", i, None, d, templ])
                elif k == "enum":
                    stack.append(["enum", None, i, None, None, False])
                else:
                    stack.append([k, None, i, stmt, None, templ])
                stmt = []
            elif tok == "}":
                closed = stack.pop() if len(stack) > 1 else stack[0]
                stmt = []
                if closed[0] == "class":
                    if closed[4]:
                        closed[4].span = (closed[2], i)
                        # `struct X {...} x;`: the member declared after the body is of the class.
                        if i + 1 < n and is_name(t[i + 1]):
                            self._read(closed[4].name, i + 1)
                    stmt = [GROUP]
            elif tok == ";":
                self._statement(stmt, stack)
                stmt = []
            elif tok in ("public", "private", "protected") and i + 1 < n and t[i + 1] == ":":
                i += 1
                stmt = []
            else:
                stmt.append(i)
            i += 1

    def _words(self, stmt):
        return [self.toks[j] if j != GROUP else GROUP for j in stmt]

    def _strip_template(self, stmt):
        """The statement without its leading `template <...>` heads and `[[attributes]]`, and
        whether it had a template head."""
        words = self._words(stmt)
        k, templ = 0, False
        while k < len(words):
            if words[k] == "template" and words[k + 1:k + 2] == ["<"]:
                templ, depth = True, 0
                k += 1
                while k < len(words):
                    if words[k] == "<":
                        depth += 1
                    elif words[k] == ">":
                        depth -= 1
                    if depth <= 0 and words[k] == ">":
                        break
                    k += 1
                k += 1
            elif words[k] == "[" and words[k + 1:k + 2] == ["["]:
                while k < len(words) and words[k] != "]":
                    k += 1
                k += 2
            else:
                break
        return stmt[k:], templ

    def _brace_kind(self, stmt):
        body, _ = self._strip_template(stmt)
        words = self._words(body)
        if not words:
            return "code"
        if words[0] in ("namespace", "extern") or words[:2] == ["inline", "namespace"]:
            return "ns"
        paren = 0
        for w in words:
            if w == "(":
                paren += 1
            elif w == ")":
                paren -= 1
            elif paren == 0 and w == "=":
                return "init"  # a variable's initialiser (a lambda's body included)
            elif paren == 0 and w == "enum":
                return "enum"
            elif paren == 0 and w in CLASS_KEYS:
                return "class"
        if paren > 0:
            return "init"  # a brace inside parentheses: an argument, never a body
        if words[-1] in BODY_AFTER or ("->" in words and "=" not in words):
            return "body"
        return "init"

    def _qualified(self, stack, written):
        parts = []
        for s in stack[1:]:
            if s[0] == "ns" and s[1] is not None:
                parts.append(s[1] or "(anonymous namespace)")
            elif s[0] == "class":
                parts.append(s[1] or "(anonymous)")
        return "::".join(parts + list(written))

    def _class_head(self, stmt, stack, brace):
        """A class head declares its name and reads its bases; returns the class's definition."""
        t = self.toks
        body, _ = self._strip_template(stmt)
        words = self._words(body)
        at = next((k for k, w in enumerate(words) if w in CLASS_KEYS), None)
        if at is None:
            return None
        k = at + 1
        while k < len(words) and (words[k] in ("[", "]", "alignas") or (k and words[k - 1] == "[")):
            k += 1
        d = None
        if k < len(words) and is_name(words[k]):
            if words[k + 1:k + 2] == ["<"]:
                self._read(words[k], body[k])  # a specialisation of someone else's template
            else:
                d = Definition("class", words[k], self._qualified(stack, [words[k]]), self.rel, self.offs[body[k]],
                               span=(brace, brace))
                self.definitions.append(d)
            k += 1
        for j in body[k:]:
            if j != GROUP and is_name(t[j]):
                self._read(t[j], j)
        return d

    def _statement(self, stmt, stack, body=None):
        """Gives each identifier of a declaration its role and records what it declares."""
        s, templ = self._strip_template(stmt)
        words = self._words(s)
        if not words:
            return
        first = words[0]
        if first == "using":
            # `using X = T;` declares X and reads T; `using a::b;` declares b again.
            if "=" in words:
                eq = words.index("=")
                if eq == 2 and is_name(words[1]):
                    self.aliases[words[1]] = words[eq + 1:]
                for k in range(eq + 1, len(words)):
                    if is_name(words[k]):
                        self._read(words[k], s[k])
            return
        if first == "typedef":
            names = [k for k, w in enumerate(words) if is_name(w)]
            for k in names[:-1]:
                self._read(words[k], s[k])
            return
        if first == "static_assert":
            for k, w in enumerate(words):
                if is_name(w):
                    self._read(w, s[k])
            return
        friend = first == "friend"
        head = words[1:] if friend else words
        if head and (head[0] in CLASS_KEYS or head[0] == "enum") and GROUP not in head and "(" not in head:
            return  # a forward declaration or a friend class

        # Where each word stands: "head" (the declaration's own level), "param" (in its
        # parentheses), "targ" (template arguments), "init" (after a top-level "="), "meminit" (a
        # constructor's member initialisers).
        where, paren_at = [None] * len(words), [0] * len(words)
        skip = set()
        paren = angle = 0
        phase = "head"
        function_at = None
        k = 0
        while k < len(words):
            w = words[k]
            prev = words[k - 1] if k else None
            if w == "operator":
                skip.add(k)
                k += 1
                if words[k:k + 2] in (["(", ")"], ["[", "]"]):
                    skip |= {k, k + 1}
                    k += 2
                while k < len(words) and words[k] != "(":
                    skip.add(k)
                    k += 1
                if function_at is None and phase == "head" and paren == 0:
                    function_at = k - 1
                continue
            if w in ("(", "["):
                paren += 1
            elif w in (")", "]"):
                paren -= 1
            elif w == "<" and (is_name(prev) or prev == "template") and phase == "head":
                angle += 1
            elif w == ">" and angle > 0:
                angle -= 1
            elif paren == 0 and angle == 0 and phase == "head" and w == "=":
                phase = "init"
            elif paren == 0 and angle == 0 and phase == "head" and w == ":" and function_at is not None:
                phase = "meminit"
            paren_at[k] = paren
            if phase == "head":
                where[k] = "targ" if angle else ("param" if paren else "head")
            else:
                where[k] = phase
            if function_at is None and where[k] == "head" and is_name(w) and words[k + 1:k + 2] == ["("] and \
                    prev not in (".", "->"):
                function_at = k
            k += 1

        declared = set()
        if function_at is not None:
            declared.add(function_at)
        else:
            for k, w in enumerate(words):
                nxt = words[k + 1] if k + 1 < len(words) else None
                if where[k] == "head" and is_name(w) and nxt in AFTER_VARIABLE and words[k - 1:k] not in ([
                        "."], ["->"]):
                    declared.add(k)
        qualifiers = set()
        for k in declared:
            q = k - 1
            if q >= 0 and words[q] == "~":
                q -= 1
            while q >= 1 and words[q] == "::":
                q -= 1
                if words[q] == ">":
                    depth = 0
                    while q >= 0:
                        depth += {">": 1, "<": -1}.get(words[q], 0)
                        if depth == 0:
                            break
                        q -= 1
                    q -= 1
                if q >= 0 and is_name(words[q]):
                    qualifiers.add(q)
                    q -= 1
                else:
                    break

        for k, w in enumerate(words):
            if k in skip or k in declared or k in qualifiers or not is_name(w):
                continue
            prev = words[k - 1] if k else None
            nxt = words[k + 1] if k + 1 < len(words) else None
            if where[k] == "param" and nxt in (",", ")", "=", "[") and prev is not None and \
                    ((is_name(prev) or prev in KEYWORDS - NOT_TYPE_WORDS) or prev in (">", "*", "&", "&&", "...")):
                continue  # a parameter's own name
            if where[k] == "meminit" and paren_at[k] == 0 and nxt in ("(", GROUP):
                self._write(w)
                continue
            self._read(w, s[k])

        scope = stack[-1][0]
        enclosing = stack[-1][1] if scope == "class" else None
        for k in sorted(declared):
            name = words[k]
            written = [words[q] for q in sorted(qualifiers) if q < k]
            if function_at is not None:
                if words[k - 1:k] == ["~"] and scope == "class" and stack[-1][4]:
                    stack[-1][4].flags.add("destructor")
                if k in skip and scope == "class" and stack[-1][4] and ("==" in words or "<=>" in words) and \
                        words[-2:] == ["=", "default"]:
                    stack[-1][4].flags.add("compared")  # a defaulted comparison reads every member
                if k in skip or name == enclosing or (written and written[-1] == name) or words[k - 1:k] == ["~"]:
                    continue  # an operator, a constructor or a destructor
                close = self._close(s[k + 1], "(", ")")
                tail = [self.toks[j] for j in s if j != GROUP and j >= close]
                flags = set()
                if "virtual" in words[:k]:
                    flags.add("virtual")
                if "override" in tail or "final" in tail:
                    flags.add("override")
                if tail[:2] in (["=", "delete"], ["=", "default"]):
                    flags.add("special")
                if templ:
                    flags.add("template")
                if friend:
                    flags.add("friend")
                if scope == "class":
                    flags.add("member")
                self.definitions.append(Definition("function", name, self._qualified(stack, written + [name]),
                                                   self.rel, self.offs[s[k]], span=body, flags=flags))
            elif scope == "class" and not friend:
                first_declared = min(declared)
                flags = {"initialised"} if words[k + 1:k + 2] in (["="], [GROUP]) else set()
                self.definitions.append(Definition("member", name, self._qualified(stack, [name]), self.rel,
                                                   self.offs[s[k]], flags=flags, type=words[:first_declared]))


def scan_tree(root, tops=("core", "platform", "desktop")):
    """Every C++ file under `tops`, by its path from `root`."""
    files = {}
    for top in tops:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for f in names:
                if f.endswith(SOURCE_EXTS):
                    path = os.path.join(folder, f)
                    rel = os.path.relpath(path, root).replace(os.sep, "/")
                    with open(path, encoding="utf-8", errors="replace") as text:
                        files[rel] = FileScan(rel, text.read())
    return files


def include_closure(files):
    """file -> the files it sees: itself and what it includes, directly or not."""
    seen = {}

    def visit(rel, path):
        if rel in seen:
            return seen[rel]
        out = {rel}
        path.add(rel)
        for inc in files[rel].includes:
            target = inc if inc in files else os.path.normpath(os.path.join(os.path.dirname(rel), inc))
            if target in files and target not in path:
                out |= visit(target, path)
        path.discard(rel)
        seen[rel] = out
        return out

    for rel in files:
        visit(rel, set())
    return seen


class Reads:
    """Whether the program reads a name where a definition of it can be seen."""

    def __init__(self, files):
        self.files = files
        self.sees = include_closure(files)
        self.seen_by = {}
        for rel, seen in self.sees.items():
            for other in seen:
                self.seen_by.setdefault(other, []).append(rel)
        self.readers, self.writers = {}, {}
        for rel, scan in files.items():
            if program_file(rel):
                for name in scan.reads:
                    self.readers.setdefault(name, []).append(rel)
                for name in scan.writes:
                    self.writers.setdefault(name, []).append(rel)
        self._instantiated = {}

    def _instantiating(self, rel):
        """What the files that include `rel` see: where a template of `rel` may be instantiated."""
        if rel not in self._instantiated:
            out = set()
            for f in self.seen_by.get(rel, ()):
                if program_file(f):
                    out |= self.sees[f]
            self._instantiated[rel] = out
        return self._instantiated[rel]

    def _seeing(self, table, name, homes):
        for rel in table.get(name, ()):
            if homes is None or any(h in self.sees[rel] for h in homes):
                yield rel, False
            elif name in self.files[rel].template_reads and any(h in self._instantiating(rel) for h in homes):
                yield rel, True

    def read(self, name, homes, spans=()):
        """Whether a program file that sees one of `homes` (any file: None) reads `name` outside the `spans` ((file,
        (first token, last token)) pairs). A template's read counts wherever it may be
        instantiated: an unqualified call there finds functions by their arguments' namespaces."""
        for rel, _ in self._seeing(self.readers, name, homes):
            own = [sp for f, sp in spans if f == rel and sp]
            if not own or any(p < 0 or not any(a <= p <= b for a, b in own) for p in self.files[rel].reads[name]):
                return True
        return False

    def written(self, name, homes):
        return any(True for _ in self._seeing(self.writers, name, homes))


def source_checked(d, header):
    """Whether the source pass answers for this function; the link answers for the rest (those
    written out of line)."""
    if "special" in d.flags or "override" in d.flags:
        return False
    if "virtual" in d.flags:
        return True
    return d.span is not None and (header or "template" in d.flags or "member" in d.flags)


def definitions_by_name(files):
    """(kind, qualified name) -> the program's definitions of it."""
    groups = {}
    for rel, scan in files.items():
        if program_file(rel):
            for d in scan.definitions:
                groups.setdefault((d.kind, d.qualified), []).append(d)
    return groups


# Standard types whose value does its work by being held: a thread joined, a lock released, a
# stream closed.
STD_HOLDERS = {"thread", "jthread", "unique_lock", "scoped_lock", "lock_guard", "shared_lock", "fstream",
               "ifstream", "ofstream", "future", "promise"}


class Holders:
    """Whether a member's type does its work by being held (a subscription ended, a thread joined,
    an object kept alive): a class with a destructor of its own, one holding such a member, a
    standard holder, or ownership of an object of such a class or of unknown type."""

    def __init__(self, files, groups):
        self.aliases = {}
        for scan in files.values():
            self.aliases.update(scan.aliases)
        self.classes = {}  # simple name -> (has a destructor, member types)
        for (kind, qualified), defs in groups.items():
            if kind == "class":
                for d in defs:
                    entry = self.classes.setdefault(d.name, [False, []])
                    entry[0] |= "destructor" in d.flags
        for (kind, qualified), defs in groups.items():
            if kind == "member":
                owner = qualified.rsplit("::", 2)[-2] if qualified.count("::") >= 1 else ""
                if owner in self.classes:
                    self.classes[owner][1] += [d.type for d in defs]
        self.memo = {}

    def holds(self, words, depth=0):
        if depth > 8:
            return False
        for k, w in enumerate(words):
            if w in ("shared_ptr", "unique_ptr") and words[k + 1:k + 2] == ["<"]:
                pointee = [x for x in words[k + 2:k + 4] if x != "const"]
                if pointee[:1] == ["void"]:
                    return True
            if w in STD_HOLDERS or self._class_holds(w, depth):
                return True
        return False

    def _class_holds(self, name, depth):
        if name in self.memo:
            return self.memo[name]
        self.memo[name] = False  # a type that holds itself through a pointer holds nothing new
        answer = False
        if name in self.aliases:
            answer = self.holds(self.aliases[name], depth + 1)
        if not answer and name in self.classes:
            has_destructor, members = self.classes[name]
            answer = has_destructor or any(self.holds(m, depth + 1) for m in members)
        self.memo[name] = answer
        return answer


def unused(files, reads, groups):
    """The program's functions written in headers, classes and members that no program file reads:
    (qualified name, what it is, file:line) rows."""
    holders = Holders(files, groups)
    rows = []
    for (kind, qualified), defs in sorted(groups.items()):
        if not qualified.startswith("kst::"):
            continue
        # A function written out of line is the link's to answer for; the declaration a header
        # gives a template written in a .cpp is still where its readers see it.
        if kind == "function" and not any(source_checked(d, not d.file.endswith(".cpp")) for d in defs):
            continue
        name = defs[0].name
        homes = {d.file for d in defs}
        spans = [(d.file, d.span) for d in defs if kind != "member"]
        if reads.read(name, homes, spans):
            continue
        d = defs[0]
        what = {"function": "function", "class": "class"}.get(kind)
        if kind == "member":
            owner = groups.get(("class", qualified.rsplit("::", 1)[0]), [])
            if any("compared" in c.flags for c in owner):
                continue
            written = reads.written(name, homes) or any("initialised" in x.flags for x in defs)
            if written and holders.holds(d.type):
                continue  # held for what its value does while it lives
            what = "member written, never read" if written else "member never read"
        rows.append((qualified, what, f"{d.file}:{files[d.file].line_of(d.offset)}"))
    return rows
