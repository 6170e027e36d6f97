#!/usr/bin/env python3
"""Writes kt5810/_bindings.py from the driver's header: every exported function with its C parameter types,
the attribute IDs with their types and access, the value constants and the status codes, and the VISA
status codes from visa.h; and kt5810/_enums.py from the driver's value groups and the alarm bits'
table (runtime/common/alarm_bits.h).

    python3 tools/gen_bindings.py [HEADER [VISA_HEADER [OUTPUT [ALARM_HEADER]]]]

Without arguments it reads the tree's driver/include/mrvKT5810.h, runtime/visa/include/visa.h and
runtime/common/alarm_bits.h and writes python/kt5810/_bindings.py and _enums.py beside it. `--check`
compares instead of writing and exits 1 when they differ.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEFAULT_HEADER = os.path.join(ROOT, "driver", "include", "mrvKT5810.h")
DEFAULT_VISA = os.path.join(ROOT, "runtime", "visa", "include", "visa.h")
DEFAULT_OUTPUT = os.path.join(ROOT, "python", "kt5810", "_bindings.py")
DEFAULT_ALARMS = os.path.join(ROOT, "runtime", "common", "alarm_bits.h")

# Value groups of the header: the Python enum each becomes and its docstring's first sentence.
ENUMS = {
    "SOURCE_TYPE": ("SourceType", "What a channel drives (attribute SOURCE_TYPE)."),
    "OUTPUT_STATE": ("OutputState", "A channel's output (attribute OUTPUT_STATE, Channel.output)."),
    "BATT_INITIAL_MODE": ("BatteryInitialMode", "How the battery simulator's initial state is given."),
    "BATT_OUTPUT_STATE": ("BatteryOutputState", "The battery simulator's output (BATT_OUTPUT_STATE)."),
    "MEASURE": ("MeasurementType", "The quantity mrvKT5810_FetchMeasurement reads."),
    "OPERATION_MODE": ("OperationMode", "Whether a channel's step is stopped, running or paused."),
    "OUTPUT_MODE": ("OutputMode", "The session's output mode, chosen when it opens."),
}
DEFAULT_ENGINE = os.path.join(ROOT, "runtime", "ivi", "include", "ivi.h")


def strip_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def join_continuations(text):
    return re.sub(r"\\\n\s*", " ", text)


def parse_attributes(text):
    """(name, id, type, access, unit) in header order; the type is the one the comment names, ViReal64
    where it names none (the header's convention)."""
    out = []
    pattern = r"^#define MRVKT5810_ATTR_(\w+)\s+(\d+)\s*(?:/\*(.*?)\*/)?"
    for name, number, comment in re.findall(pattern, join_continuations(text), flags=re.M):
        comment = comment or ""
        found = re.search(r"\bVi(Int32|Real64|String|Boolean|Session)\b", comment)
        kind = "Vi" + found.group(1) if found else "ViReal64"
        access = "r" if "read only" in comment else "w" if "write only" in comment else "rw"
        unit = re.search(r",\s*(V|A|W|s|Ah|ohm)\s*$", comment.strip())
        out.append((name, int(number), kind, access, unit.group(1) if unit else ""))
    return out


def parse_values(text):
    """{enum name: [(member, value, comment)]} for every MRVKT5810_VAL_ group."""
    groups = {}
    # [ \t]* rather than \s*: a line's comment is its own, never the heading of the block after it.
    pattern = r"^#define MRVKT5810_VAL_(\w+?)[ \t]+(\d+)[ \t]*(?:/\*(.*?)\*/)?[ \t]*$"
    for name, number, comment in re.findall(pattern, text, flags=re.M):
        prefix = max((p for p in ENUMS if name.startswith(p + "_")), key=len, default=None)
        if prefix is None:
            raise SystemExit("gen_bindings: no enum for MRVKT5810_VAL_%s; add its group to ENUMS" % name)
        groups.setdefault(ENUMS[prefix][0], []).append((name[len(prefix) + 1:], int(number),
                                                     (comment or "").strip()))
    return groups


def to_signed(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value & 0x80000000 else value


def parse_driver_statuses(text):
    pattern = r"^#define (MRVKT5810_(?:ERROR|WARN)_\w+)\s+\(\(ViStatus\)0x([0-9A-Fa-f]+)\)\s*(?:/\*(.*?)\*/)?"
    return [(name, to_signed(int(hexa, 16)), (comment or "").strip())
            for name, hexa, comment in re.findall(pattern, text, flags=re.M)]


def parse_visa_statuses(text):
    """VI_ERROR_* and VI_WARN_* of visa.h, written as (_VI_ERROR + 0x3FFF....L) or (0x3FFF....L)."""
    out = []
    pattern = r"^#define (VI_(?:ERROR|WARN|SUCCESS)_\w+)\s+\((_VI_ERROR\s*\+\s*)?(?:\(ViStatus\))?0x([0-9A-Fa-f]+)L?\)"
    for name, error, hexa in re.findall(pattern, text, flags=re.M):
        value = int(hexa, 16) + (0x80000000 if error else 0)
        out.append((name, to_signed(value)))
    return out


# Misspellings in the header's names and their correction: each name holding one gets an alias spelled
# right (the header's own #define mrvKT5810_X mrvKT5810_Y aliases of functions are taken as they are).
SPELLINGS = (("CHRAGE", "CHARGE"), ("Temerature", "Temperature"))


def parse_function_aliases(text):
    return re.findall(r"^#define (mrvKT5810_\w+)\s+(mrvKT5810_\w+)\s*$", text, flags=re.M)


def attribute_aliases(attributes):
    out = []
    for name, *_ in attributes:
        fixed = name
        for wrong, right in SPELLINGS:
            fixed = fixed.replace(wrong, right)
        if fixed != name:
            out.append((fixed, name))
    return out


_ENGINE_BASES = {"IVI_ERROR_BASE": 0xBFFA0000, "IVI_WARN_BASE": 0x3FFA0000, "IVI_CRASH_BASE": 0xBFFA1000}


def parse_engine_statuses(text):
    """IVI_ERROR_* and IVI_WARN_* of ivi.h, written as ((ViStatus)(IVI_..._BASE + 0x..)), and the
    driver-standard VI_ERROR_PARAMETERn / VI_WARN_NSUP_* written as ((ViStatus)0x...)."""
    out = []
    pattern = r"^#define (IVI_(?:ERROR|WARN)_\w+)\s+\(\(ViStatus\)\((IVI_\w+_BASE)\s*\+\s*0x([0-9A-Fa-f]+)\)\)"
    for name, base, hexa in re.findall(pattern, text, flags=re.M):
        out.append((name, to_signed(_ENGINE_BASES[base] + int(hexa, 16))))
    for name, hexa in re.findall(r"^#define (VI_(?:ERROR|WARN)_\w+)\s+\(\(ViStatus\)0x([0-9A-Fa-f]+)\)", text,
                                 flags=re.M):
        out.append((name, to_signed(int(hexa, 16))))
    return out


def parse_functions(text):
    """(name, ((C type, parameter name), ...)) in header order. An array parameter `T x[]` is written
    `T[]`, a pointer `T*`, a const array `const T[]`."""
    body = strip_comments(text)
    out = []
    for name, params in re.findall(r"MRVKT5810_API\s+ViStatus\s+_VI_FUNC\s+(mrvKT5810_\w+)\s*\(([^)]*)\)\s*;",
                                   body):
        args = []
        for param in params.split(","):
            param = " ".join(param.split())
            found = re.fullmatch(r"(const\s+)?(\w+)\s*(\*?)\s*(\w+)\s*(\[\])?", param)
            if not found:
                raise SystemExit("gen_bindings: cannot read parameter '%s' of %s" % (param, name))
            const, kind, star, pname, array = found.groups()
            args.append(((const or "") + kind + star + (array or ""), pname))
        out.append((name, tuple(args)))
    return out


def render(header_text, visa_text, engine_text):
    lines = ['"""Generated by tools/gen_bindings.py from mrvKT5810.h and visa.h; do not edit."""', ""]
    lines.append("# (function name, ((C type, parameter name), ...)); every function returns ViStatus.")
    lines.append("FUNCTIONS = (")
    for name, args in parse_functions(header_text):
        lines.append("    (%r, %r)," % (name, args))
    lines.append(")")
    lines.append("")
    lines.append("# name: (ID, C type, access 'r'/'w'/'rw', unit)")
    lines.append("ATTRIBUTES = {")
    for name, number, kind, access, unit in parse_attributes(header_text):
        lines.append("    %r: (%d, %r, %r, %r)," % (name, number, kind, access, unit))
    lines.append("}")
    lines.append("")
    lines.append("# correctly spelled name: the header's name")
    lines.append("ATTRIBUTE_ALIASES = {")
    for alias, name in attribute_aliases(parse_attributes(header_text)):
        lines.append("    %r: %r," % (alias, name))
    lines.append("}")
    lines.append("FUNCTION_ALIASES = {")
    for alias, name in parse_function_aliases(header_text):
        lines.append("    %r: %r," % (alias, name))
    lines.append("}")
    lines.append("")
    lines.append("# enum name: ((member, value, description), ...)")
    lines.append("VALUES = {")
    for enum, members in parse_values(header_text).items():
        lines.append("    %r: %r," % (enum, tuple(members)))
    lines.append("}")
    lines.append("")
    lines.append("# status code: (name, description) for the driver's own codes")
    lines.append("DRIVER_STATUSES = {")
    for name, value, comment in parse_driver_statuses(header_text):
        lines.append("    %d: (%r, %r)," % (value, name, comment))
    lines.append("}")
    lines.append("")
    lines += status_table("ENGINE_STATUSES", "the engine's codes and the driver-standard ones of ivi.h",
                          parse_engine_statuses(engine_text))
    lines.append("")
    lines += status_table("VISA_STATUSES", "the VISA codes that reach the caller unchanged",
                          parse_visa_statuses(visa_text))
    return "\n".join(lines) + "\n"


def status_table(variable, what, statuses):
    """`variable = {code: name}` of (name, code) pairs, the first name of each code."""
    lines = ["# status code: name, for " + what, variable + " = {"]
    seen = set()
    for name, value in statuses:
        if value not in seen:
            seen.add(value)
            lines.append("    %d: %r," % (value, name))
    return lines + ["}"]


# The docstring of the alarm bits' IntFlag.
ALARM_DOC = ("The instrument's alarm bits (Measurement.alarm_status): the protections of charge and discharge, "
             "which\n    latch until Channel.clear_protection(), and the battery simulator's protections and warnings.")


def parse_alarms(text):
    """(member, bit, meaning) of each row of alarm_bits.h's kAlarms, in bit order: the member is the short
    name in capitals with underscores for spaces ("battery OCP" is BATTERY_OCP)."""
    body = strip_comments(re.sub(r"//[^\n]*", "", text))
    table = re.search(r"constexpr\s+Alarm\s+kAlarms\[\]\s*=\s*\{(.*?)\};", body, flags=re.S)
    if table is None:
        raise SystemExit("gen_bindings: no kAlarms table in the alarm header")
    rows = re.findall(r"\{\s*(k\w+)\s*,\s*\"([^\"]+)\"\s*,\s*\"([^\"]*)\"\s*,\s*(?:true|false)\s*\}", table.group(1))
    if not rows:
        raise SystemExit("gen_bindings: cannot read the rows of kAlarms")
    return [(name.upper().replace(" ", "_"), bit, meaning) for bit, (_, name, meaning) in enumerate(rows)]


def render_enums(header_text, alarm_text):
    """The header's value groups as IntEnum classes and the alarm bits as an IntFlag, so that a type checker
    knows their members."""
    docs = dict(ENUMS.values())
    lines = ['"""Generated by tools/gen_bindings.py from mrvKT5810.h and alarm_bits.h; do not edit."""', "import enum",
             ""]
    for name, members in parse_values(header_text).items():
        lines += ["", "class %s(enum.IntEnum):" % name, '    """%s"""' % docs[name], ""]
        for member, value, comment in members:
            lines.append("    %s = %d%s" % (member, value, "  #: " + comment if comment else ""))
        lines.append("")
    lines += ["", "class AlarmStatus(enum.IntFlag):", '    """%s"""' % ALARM_DOC, ""]
    for member, bit, meaning in parse_alarms(alarm_text):
        lines.append("    %s = 1 << %d%s" % (member, bit, "  #: " + meaning if meaning else ""))
    lines.append("")
    return "\n".join(lines)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv[1:] if a != "--check"]
    header = args[0] if len(args) > 0 else DEFAULT_HEADER
    visa = args[1] if len(args) > 1 else DEFAULT_VISA
    output = args[2] if len(args) > 2 else DEFAULT_OUTPUT
    alarms = args[3] if len(args) > 3 else DEFAULT_ALARMS
    texts = []
    for path in (header, visa, DEFAULT_ENGINE, alarms):
        with open(path, encoding="utf-8") as f:
            texts.append(f.read())
    outputs = [(output, render(*texts[:3])),
               (os.path.join(os.path.dirname(output), "_enums.py"), render_enums(texts[0], texts[3]))]
    failed = 0
    for path, text in outputs:
        if check:
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    print("gen_bindings: %s differs from %s; run tools/gen_bindings.py" % (path, header))
                    failed = 1
            continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
