"""Writes a copy of a TrueType font without its 'hdmx' table: strip_hdmx.py font out."""
import sys

from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
del font["hdmx"]
font.save(sys.argv[2])
