# Kestrune's boot script: the launcher runs it as __main__. Only sys, the
# built-in modules and stub exist here; everything else comes from lib.dll or
# ".". Which module is the application's main one is the product's
# configuration, which stub reports.
import sys

import stub

main_module = stub.get_main_module()
__import__(main_module)
sys.modules[main_module].main()
