# Writes 10 MB to standard error, which the launcher captures, or the same
# writes through the same kind of stream to /dev/null; then records how
# long the writes took in the file named by the first argument.
#
#   PRODUCT OUT stderr|null return|raise
#
# "raise" ends with an exception, so that the exit also copies the capture
# into the run log. Uploads are off: the exit deletes the log.
import _io
import sys
import time

import stub

LINE = "APP:kestrune.net.session:retrying connection 4711 after error 12029, attempt 3 ....................\n"
LINES = 10_000_000 // len(LINE)

stub.set_upload_logs(0)
_, out, target, ending = stub.get_argv()
if target == "null":
    # As the launcher makes sys.stderr: CR LF line ends, line-buffered.
    stream = _io.TextIOWrapper(_io.BufferedWriter(_io.FileIO("/dev/null", "w")),
                               encoding="utf-8", errors="backslashreplace", newline="\r\n",
                               line_buffering=True)
else:
    stream = sys.stderr
start = time.perf_counter()
for _ in range(LINES):
    stream.write(LINE)
stream.flush()
elapsed = time.perf_counter() - start
with open(out, "w") as f:
    f.write(repr(elapsed))
if ending == "raise":
    raise RuntimeError("the end of the capture benchmark")
