#!/usr/bin/env python3
"""Writes src/sip/grammar/grammar_constants.cpp from the grammar description.

Usage: gen_grammar_constants.py GRAMMAR_TEXT [OUTPUT]

GRAMMAR_TEXT is the Markdown text that describes the SIP grammar's constant
tables: the expectation-list catalogue, the literal-list catalogue, the bitmap
table and the token table. The script copies those tables word for word into
C++ (expectation lists, literals, packed bitmaps, token names and aliases) and
adds the fixed helpers (the one-character ASCII texts, bitmap unpacking, the
unnamed expectation). OUTPUT defaults to the file in the source tree next to
this script.

Anything it cannot read is an error, so a change in the text's layout stops the
script instead of producing a partial table.
"""

import re
import sys
from pathlib import Path

EXPECT_COUNT = 134
STRINGS_COUNT = 86
MAPPING_COUNT = 3
TOKEN_COUNT = 29

# Constructs the text spells out in words instead of as quoted names.
WORDED_NAMES = {
    "a lone backslash": "\\",
    "the grave accent": "`",
}
# The CR LF literal is described rather than quoted.
WORDED_LITERALS = {
    "the two bytes CR LF (0x0D 0x0A)": "\r\n",
}

QUOTED = r'"((?:[^"\\]|\\.)*)"'


class ReadError(Exception):
    pass


def unquote(raw):
    # Inside a quoted name a backslash stands for itself ("'\t'" is four
    # characters); only a backslash before a double quote marks a quote.
    return raw.replace('\\"', '"')


def table_rows(lines, start):
    """The data rows of the Markdown table that begins at or after line `start`."""
    i = start
    while i < len(lines) and not lines[i].startswith("|"):
        i += 1
    rows = []
    header_seen = False
    while i < len(lines) and lines[i].startswith("|"):
        line = lines[i]
        i += 1
        if re.match(r"^\|(\s*:?-+:?\s*\|)+\s*$", line):
            header_seen = True
            continue
        if not header_seen:
            continue
        cells = [c.strip() for c in split_cells(line)]
        rows.append(cells)
    return rows


def split_cells(line):
    # No name in these tables holds a "|", so the cells split on it directly.
    body = line.strip()
    if not (body.startswith("|") and body.endswith("|")):
        raise ReadError(f"not a table row: {line!r}")
    return body[1:-1].split("|")


def find_line(lines, pattern):
    found = [i for i, line in enumerate(lines) if re.search(pattern, line)]
    if len(found) != 1:
        raise ReadError(f"expected one line matching {pattern!r}, found {len(found)}")
    return found[0]


def read_token_names(lines):
    """The eleven names that "the token names" stands for in the expectation catalogue."""
    i = find_line(lines, r"^Catalogue of the expectation lists")
    m = re.search(r"the token names are the \w+ names (.*?), which are the names of", lines[i])
    if not m:
        raise ReadError("no definition of the token names")
    names = parse_name_list(m.group(1).replace(" and ", ", "))
    if len(names) != 11:
        raise ReadError(f"token names: expected 11, read {len(names)}")
    return names


def parse_name_list(text, token_names=None, token_aliases=None):
    """Reads a comma-separated list of quoted names and worded constructs."""
    names = []
    pos = 0
    text = text.strip()
    patterns = [
        (r'the token names without "\."', lambda m: [n for n in token_names if n != "."]),
        (r"the token names", lambda m: list(token_names)),
        (r"the alias of `(\w+)`", lambda m: [token_aliases[m.group(1)]]),
        (r"none \(the empty list\)", lambda m: []),
        (QUOTED, lambda m: [unquote(m.group(1))]),
    ] + [(re.escape(k), (lambda v: lambda m: [v])(v)) for k, v in WORDED_NAMES.items()]
    while pos < len(text):
        if text[pos] in ", ":
            pos += 1
            continue
        for pattern, make in patterns:
            m = re.compile(pattern).match(text, pos)
            if m:
                if ("token names" in pattern and token_names is None) or \
                        ("alias" in pattern and token_aliases is None):
                    raise ReadError(f"cannot expand {m.group(0)!r} here")
                names.extend(make(m))
                pos = m.end()
                break
        else:
            raise ReadError(f"unreadable name list at: {text[pos:pos + 40]!r}")
    return names


def read_token_table(lines):
    i = find_line(lines, r"^\| Index \| Token rule")
    rows = table_rows(lines, i)
    tokens = []
    for cells in rows:
        index, name, alias = cells[0], cells[1], cells[2]
        m = re.fullmatch(QUOTED, alias)
        if not m or not re.fullmatch(r"\w+", name) or int(index) != len(tokens):
            raise ReadError(f"bad token row: {cells}")
        tokens.append((name, unquote(m.group(1))))
    if len(tokens) != TOKEN_COUNT:
        raise ReadError(f"token table: expected {TOKEN_COUNT}, read {len(tokens)}")
    return tokens


def read_expectations(lines, token_names, token_aliases):
    i = find_line(lines, r"^Catalogue of the expectation lists")
    rows = table_rows(lines, i + 1)
    lists = []
    for cells in rows:
        m = re.fullmatch(r"`_expect(\d+)`", cells[0])
        if not m or int(m.group(1)) != len(lists):
            raise ReadError(f"bad expectation row: {cells[0]}")
        readers = re.findall(r"`(\w+)`", cells[1])
        names = parse_name_list(cells[2], token_names, token_aliases)
        if len(set(names)) != len(names):
            raise ReadError(f"_expect{len(lists)} repeats a name")
        lists.append((names, readers))
    if len(lists) != EXPECT_COUNT:
        raise ReadError(f"expectation lists: expected {EXPECT_COUNT}, read {len(lists)}")
    return lists


def read_literals(lines):
    i = find_line(lines, r"^Catalogue of the literal lists")
    text = lines[i]
    worded = "|".join(re.escape(k) for k in WORDED_LITERALS)
    entry = re.compile(r"`_strings(\d+)` (?:" + QUOTED + "|(" + worded + r")) \(([^)]*)\)")
    literals = []
    for m in entry.finditer(text):
        if int(m.group(1)) != len(literals):
            raise ReadError(f"literal _strings{m.group(1)} out of order")
        value = unquote(m.group(2)) if m.group(2) is not None else WORDED_LITERALS[m.group(3)]
        readers = re.findall(r"`(\w+)`", m.group(4))
        exact = bool(re.search(r";\s*exact\s*$", m.group(4)))
        literals.append((value, readers, exact))
    if len(literals) != STRINGS_COUNT:
        raise ReadError(f"literal lists: expected {STRINGS_COUNT}, read {len(literals)}")
    exact_count = sum(1 for _, _, exact in literals if exact)
    if exact_count != 17:
        raise ReadError(f"expected 17 exact literals, read {exact_count}")
    return literals


def read_mappings(lines):
    i = find_line(lines, r"^The bitmaps \(base and top")
    rows = table_rows(lines, i + 1)
    mappings = []
    for cells in rows:
        m = re.fullmatch(r"`_mapping(\d+)`", cells[0])
        if not m or int(m.group(1)) != len(mappings):
            raise ReadError(f"bad bitmap row: {cells[0]}")
        reader = re.fullmatch(r"`(\w+)`", cells[1]).group(1)
        base, top = int(cells[2], 16), int(cells[3], 16)
        words = [int(w, 16) for w in re.findall(r"0x[0-9A-Fa-f]+", cells[4])]
        bits = [(int(a), int(b)) for a, b in re.findall(r"(\d+) to (\d+)", cells[5])]
        check_bitmap(reader, base, top, words, bits)
        mappings.append((reader, base, top, words))
    if len(mappings) != MAPPING_COUNT:
        raise ReadError(f"bitmaps: expected {MAPPING_COUNT}, read {len(mappings)}")
    return mappings


def check_bitmap(reader, base, top, words, bits):
    """The packed words must be exactly the member bits the row lists."""
    size = top - base + 1
    if len(words) != (size + 30) // 31:
        raise ReadError(f"bitmap of {reader}: {len(words)} words for {size} bits")
    expected = [0] * len(words)
    for low, high in bits:
        for b in range(low, high + 1):
            expected[b // 31] |= 1 << (b % 31)
    if expected != words:
        raise ReadError(f"bitmap of {reader}: words disagree with the member bits")


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            raise ReadError(f"unexpected character {ch!r}")
    return '"' + "".join(out) + '"'


def comment(text, indent, width=110):
    lines, current = [], indent + "//"
    for word in text.split(" "):
        if len(current) + len(word) + 1 > width:
            lines.append(current)
            current = indent + "//"
        current += " " + word
    lines.append(current)
    return lines


def wrap(items, indent, width=110):
    lines, current = [], indent
    for item in items:
        entry = item + ","
        if len(current) + len(entry) + 1 > width and current.strip():
            lines.append(current.rstrip())
            current = indent
        current += entry + " "
    if current.strip():
        lines.append(current.rstrip())
    return lines


def generate(tokens, expectations, literals, mappings):
    out = []
    w = out.append
    w("// Generated by tools/gen_grammar_constants.py from the grammar description.")
    w("// Do not edit by hand: change the description and run the script again.")
    w("// clang-format off")
    w("")
    w('#include "sip/grammar/grammar_tables.h"')
    w("")
    w("#include <stdexcept>")
    w("#include <string>")
    w("")
    w("namespace calvoro::sip::grammar {")
    w("")
    w(f"static_assert(kExpectCount == {len(expectations)});")
    w(f"static_assert(kStringsCount == {len(literals)});")
    w(f"static_assert(kMappingCount == {len(mappings)});")
    w(f"static_assert(kTokenCount == {len(tokens)});")
    w("")
    w("namespace {")
    w("")
    w("[[noreturn]] void outOfRange(const char* kind, int n) {")
    w('    throw std::out_of_range(std::string(kind) + std::to_string(n) + " does not exist");')
    w("}")
    w("")
    w("} // namespace")
    w("")

    # Expectation lists.
    w("// Each list is built the first time a failure point passes it.")
    w("const ExpectList& detail::expectBuild(int n) {")
    w("    switch (n) {")
    for n, (names, readers) in enumerate(expectations):
        out.extend(comment(", ".join(readers), "    "))
        w(f"    case {n}: {{")
        quoted = [c_string(x) for x in names]
        line = "        static const ExpectList list{" + ", ".join(quoted) + "};"
        if len(line) <= 110:
            w(line)
        else:
            w("        static const ExpectList list{")
            out.extend(wrap(quoted, "            "))
            w("        };")
        w("        return list;")
        w("    }")
    w("    }")
    w('    outOfRange("_expect", n);')
    w("}")
    w("")
    w("const ExpectList& unnamedExpectation() {")
    w("    static const ExpectList list{nullptr};")
    w("    return list;")
    w("}")
    w("")

    # Literals.
    w("// The character codes of each literal of two or more characters, and its text as")
    w("// the grammar writes it; whether case is ignored is the matching rule's choice.")
    w("const Literal& detail::stringsBuild(int n) {")
    w("    switch (n) {")
    for n, (value, readers, exact) in enumerate(literals):
        codes = ", ".join(f"0x{ord(ch):02X}" for ch in value)
        how = "compared exactly" if exact else "any case"
        out.extend(comment(f"{', '.join(readers)}; {how}", "    "))
        w(f"    case {n}: {{")
        line = f"        static const Literal literal{{{{{codes}}}, QStringLiteral({c_string(value)})}};"
        if len(line) <= 110:
            w(line)
        else:
            w(f"        static const Literal literal{{{{{codes}}},")
            w(f"                                     QStringLiteral({c_string(value)})}};")
        w("        return literal;")
        w("    }")
    w("    }")
    w('    outOfRange("_strings", n);')
    w("}")
    w("")

    # Bitmaps.
    w("// Packed membership bits, 31 per word, lowest bit first, from the class's lowest byte.")
    w("const std::vector<std::uint32_t>& mappingWords(int n) {")
    w("    switch (n) {")
    for n, (reader, base, top, words) in enumerate(mappings):
        ws = ", ".join(f"0x{x:X}" for x in words)
        w(f"    case {n}: {{ // {reader}: 0x{base:02X}..0x{top:02X}")
        w(f"        static const std::vector<std::uint32_t> words{{{ws}}};")
        w("        return words;")
        w("    }")
    w("    }")
    w('    outOfRange("_mapping", n);')
    w("}")
    w("")
    w("// Unpacked once per bitmap, on first use.")
    w("const std::vector<bool>& mapping(int n) {")
    w("    switch (n) {")
    for n in range(len(mappings)):
        w(f"    case {n}: {{")
        w(f"        static const std::vector<bool> bits = unmap(mappingWords({n}));")
        w("        return bits;")
        w("    }")
    w("    }")
    w('    outOfRange("_mapping", n);')
    w("}")
    w("")
    w("std::vector<bool> unmap(const std::vector<std::uint32_t>& packed) {")
    w("    std::vector<bool> bits(packed.size() * 31, false);")
    w("    for (std::size_t j = 0; j < packed.size(); ++j)")
    w("        for (int k = 0; k < 31; ++k)")
    w("            bits[j * 31 + std::size_t(k)] = ((packed[j] >> k) & 1u) != 0;")
    w("    return bits;")
    w("}")
    w("")

    # Token table.
    w("// The token rules: a failure recorded while one runs records its alias instead.")
    w("const std::array<TokenEntry, kTokenCount>& tokenTable() {")
    w("    static const std::array<TokenEntry, kTokenCount> table{{")
    for n, (name, alias) in enumerate(tokens):
        w(f"        {{{c_string(name)}, {c_string(alias)}, 0}}, // {n}")
    w("    }};")
    w("    return table;")
    w("}")
    w("")

    w("const QString& detail::asciiBuild(int code) {")
    w("    static const std::array<QString, 128> texts = [] {")
    w("        std::array<QString, 128> t;")
    w("        for (int i = 0; i < 128; ++i)")
    w("            t[std::size_t(i)] = QString(QChar(i));")
    w("        return t;")
    w("    }();")
    w("    if (code < 0 || code > 127)")
    w('        outOfRange("the ASCII text ", code);')
    w("    return texts[std::size_t(code)];")
    w("}")
    w("")
    w("} // namespace calvoro::sip::grammar")
    w("// clang-format on")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    source = Path(argv[1]).read_text(encoding="utf-8")
    default = Path(__file__).resolve().parent.parent / "src/sip/grammar/grammar_constants.cpp"
    target = Path(argv[2]) if len(argv) == 3 else default
    lines = source.splitlines()
    try:
        tokens = read_token_table(lines)
        aliases = dict(tokens)
        token_names = read_token_names(lines)
        expectations = read_expectations(lines, token_names, aliases)
        literals = read_literals(lines)
        mappings = read_mappings(lines)
    except ReadError as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    target.write_text(generate(tokens, expectations, literals, mappings), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
