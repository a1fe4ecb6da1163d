#!/usr/bin/python3
"""Function and instruction definitions of a font program, from python3-fonttools' disassembly.

Usage: fpgm_oracle.py FONT OUT. Writes one line per definition in the order the program makes
them: "FDEF|IDEF number start end", start being the offset after the FDEF or IDEF and end the
offset of its ENDF. The program's top level must consist of pushes and definitions.
"""
import sys

from fontTools.ttLib import TTFont


def lengths(mnemonic, count):
    if mnemonic == "NPUSHB":
        return 2 + count
    if mnemonic == "NPUSHW":
        return 2 + 2 * count
    if mnemonic == "PUSHB":
        return 1 + count
    if mnemonic == "PUSHW":
        return 1 + 2 * count
    return 1


def main(font_path, out_path):
    font = TTFont(font_path, fontNumber=0)
    program = font["fpgm"].program
    # (mnemonic, pushed values) per instruction, the push encodings kept as stored.
    instructions = []
    for line in program.getAssembly(preserve=True):
        text = line.strip()
        if not text:
            continue
        if text[0].isdigit() or text[0] == "-":
            instructions[-1][1].append(int(text))
        else:
            instructions.append((text.split("[")[0], []))
    offset, stack, open_def, out = 0, [], None, []
    for mnemonic, values in instructions:
        if open_def is None:
            if mnemonic in ("FDEF", "IDEF"):
                open_def = [mnemonic, stack.pop(), offset + 1]
            elif mnemonic.endswith("PUSHB") or mnemonic.endswith("PUSHW"):
                stack.extend(values)
            else:
                raise SystemExit("top-level %s at %d" % (mnemonic, offset))
        elif mnemonic == "ENDF":
            out.append("%s %d %d %d" % (open_def[0], open_def[1], open_def[2], offset))
            open_def = None
        offset += lengths(mnemonic, len(values))
    if offset != len(program.getBytecode()):
        raise SystemExit("length mismatch")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
