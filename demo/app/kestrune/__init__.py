"""Kestrune, the demo application that the launcher hosts."""
