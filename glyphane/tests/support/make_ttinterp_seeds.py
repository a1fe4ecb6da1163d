#!/usr/bin/env python3
"""Writes seed inputs of ttinterp_fuzzer: a mode byte (as the fuzzer reads it) and a
hand-assembled program.

Usage: make_ttinterp_seeds.py OUTDIR
"""
import os
import sys

SEEDS = {
    # Font program "0 FDEF 1 ADD ENDF 1 FDEF 0 CALL ENDF", then as a glyph program
    # "10 3 0 LOOPCALL 1 CALL 1 CALL DUP DUP ADD".
    "calls": (0x28, "B0 00 2C B0 01 60 2D B0 01 2C B0 00 2B 2D"
                    "B2 0A 03 00 2A B0 01 2B B0 01 2B 20 20 60"),
    # 0 IF 1 IF 2 ELSE 3 EIF 4 ELSE 5 EIF 1 IF 6 EIF
    "branches": (0x00, "B0 00 58 B0 01 58 B0 02 1B B0 03 59 B0 04 1B B0 05 59 B0 01 58 B0 06 59"),
    # Non-square pixels, gray: SVTCA[0] MPPEM 1 RCVT 2 64 WCVTP 72 SROUND 100 ROUND[0]
    # 33 GETINFO 11 S45ROUND 70 ROUND[1]
    "rounding": (0x12, "00 4B B0 01 45 B1 02 40 44 B0 48 76 B0 64 68 B0 21 88 B0 0B 77 B0 46 69"),
    # Pedantic: NPUSHB 1..9, 3 CINDEX 4 MINDEX ROLL SWAP DEPTH CLEAR 3 77 WS 3 RS -5 300 MUL DIV
    "stack": (0x01, "40 09 01 02 03 04 05 06 07 08 09 B0 03 25 B0 04 26 8A 23 24 22"
                    "B1 03 4D 42 B0 03 43 B9 FF FB 01 2C 63 62"),
    # -3 JMPR: runs into the instruction cap.
    "loop": (0x00, "B8 FF FD 1C"),
    # Control-value program: 0 SZPS 2 0 SPVTL 1 0 SDPVTL[1] 2 3 SFVTL[1] GPV GFV SFVTPV
    # 1 1 SPVFS 3 SRP0 5 SLOOP 0 SCANCTRL 1 2 INSTCTRL
    "vectors": (0x04, "B0 00 16 B1 02 00 06 B1 01 00 87 B1 02 03 09 0C 0D 0E B1 01 01 0A"
                      "B0 03 10 B0 05 17 B0 00 85 B1 01 02 8E"),
    # Glyph program: 145 IDEF 42 ENDF 40 IDEF 7 ENDF #91 #28 0 FDEF ENDF 0 CALL
    "idefs": (0x08, "B0 91 89 B0 2A 2D B0 28 89 B0 07 2D 91 28 B0 00 2C 2D B0 00 2B"),
}


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    for name, (mode, program) in SEEDS.items():
        with open(os.path.join(outdir, name + ".bin"), "wb") as f:
            f.write(bytes([mode]) + bytes.fromhex(program))


if __name__ == "__main__":
    main(sys.argv[1])
