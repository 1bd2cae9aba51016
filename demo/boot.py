# Kestrune's boot script: the launcher runs it as __main__. Only sys and the
# built-in modules exist here; everything else comes from lib.dll or ".".
import sys

MAIN_MODULE = "kestrune.outer_application"

__import__(MAIN_MODULE)
sys.modules[MAIN_MODULE].main()
