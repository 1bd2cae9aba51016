# A boot script that imports what a typical application does, with uploads
# turned off: the archive benchmark runs it in products whose lib.dll is
# deflated and stored, and with the system's own Python (where there is no
# stub module) as their peer.
try:
    import stub
except ImportError:
    pass
else:
    stub.set_upload_logs(0)

import asyncio, datetime, decimal, email.message, http.client, json, logging  # noqa: E401,E402
import sqlite3, urllib.request, xml.etree.ElementTree  # noqa: E401,E402
