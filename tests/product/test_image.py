"""The demo product's image read back, what the demo does with it, and what
its version numbers change (nothing)."""

import hashlib
import importlib.util
import marshal
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (first: it isolates the network before any thread starts)
import reslib  # noqa: E402

BUILD = os.environ["LAUNCHER_BUILD"]
SOURCE = os.environ["LAUNCHER_SOURCE"]
DEMO_EXE = os.path.join(BUILD, "products", "kestrune", "kestrune")
GENERATED = os.path.join(BUILD, "resources")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

sys.path.insert(0, os.path.join(SOURCE, "demo", "app"))
from kestrune import image_resources  # noqa: E402

MANIFEST = (
    b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
    b'  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">\n'
    b'    <security>\n'
    b'      <requestedPrivileges>\n'
    b'        <requestedExecutionLevel level="asInvoker" uiAccess="false"></requestedExecutionLevel>\n'
    b'      </requestedPrivileges>\n'
    b'    </security>\n'
    b'  </trustInfo>\n'
    b'  <dependency>\n'
    b'    <dependentAssembly>\n'
    b'      <assemblyIdentity type="win32" name="Microsoft.VC90.CRT" version="9.0.21022.8" '
    b'processorArchitecture="x86" publicKeyToken="1fc8b3b9a1e18e3b"></assemblyIdentity>\n'
    b'    </dependentAssembly>\n'
    b'  </dependency>\n'
    b'</assembly>')

# Icon group id: [(icon id, pixels)], and the bytes of a 32-bit bitmap with
# its mask at each size.
ICON_GROUPS = {0: [(1, 256), (2, 16), (3, 32), (4, 48)], 1: [(5, 16)], 2: [(6, 16)], 3: [(7, 32)]}
DIB_BYTES = {16: 1128, 32: 4264, 48: 9640}

HTML4 = b'<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">\r\n'
XHTML1 = (b'<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
          b'"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\r\n')


def png_info(data):
    """(width, height, bit depth, colour type) of a PNG file, after checking
    its signature, every chunk's CRC, the chunk order and the image data's
    size; raises AssertionError on any fault."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, kinds, idat = 8, [], b""
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        assert len(body) == length, f"chunk {kind} is cut short"
        assert zlib.crc32(kind + body) == struct.unpack_from(">I", data, at + 8 + length)[0], kind
        kinds.append(kind)
        idat += body if kind == b"IDAT" else b""
        at += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and b"IDAT" in kinds, kinds
    width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    assert len(zlib.decompress(idat)) == height * (1 + width * channels * depth // 8)
    return width, height, depth, colour


def demo_resources():
    return reslib.image_resources(DEMO_EXE)


def generated_asset(ident):
    extension = "png" if ident <= 100 else "html" if ident <= 108 else "css"
    with open(os.path.join(GENERATED, "assets", f"{ident:03d}.{extension}"), "rb") as f:
        return f.read()


class DemoImage(unittest.TestCase):
    """build/products/kestrune/kestrune against the resource table of the design."""

    @classmethod
    def setUpClass(cls):
        cls.resources = demo_resources()
        cls.by_key = {(r.type, r.name): r for r in cls.resources}

    def test_exactly_the_table(self):
        expected = ([(RT_VERSION, 1, 0), ("SCRIPT", 1, 0)]
                    + [("DATA", i, 0) for i in range(1, 126)]
                    + [(RT_ICON, i, 0) for i in range(1, 8)]
                    + [(RT_GROUP_ICON, i, 0) for i in range(4)]
                    + [(RT_MANIFEST, 1, 1033)])
        found = [(r.type, r.name, r.language) for r in self.resources]
        self.assertEqual(len(found), len(expected))
        self.assertEqual(set(found), set(expected))

    def test_sizes(self):
        self.assertEqual(len(self.by_key[RT_VERSION, 1].data), 996)
        self.assertEqual(len(self.by_key[RT_MANIFEST, 1].data), 585)
        # The demo runs the standard boot script, which calls main().
        with open(os.path.join(BUILD, "tools", "standard_boot.py"), encoding="utf-8") as f:
            source = f.read().replace('MAIN_FUNCTION = "main"\n', "MAIN_FUNCTION = 'main'\n")
        code = compile(source, "standard_boot.py", "exec", dont_inherit=True)
        self.assertEqual(len(self.by_key["SCRIPT", 1].data),
                         len(importlib.util.MAGIC_NUMBER) + 4 + len(marshal.dumps(code)))
        for ident in range(1, 126):
            with self.subTest(asset=ident):
                self.assertEqual(self.by_key["DATA", ident].data, generated_asset(ident))

    def test_version_block(self):
        info = reslib.version_info(self.by_key[RT_VERSION, 1].data)
        self.assertEqual(info.fixed, {
            "signature": 0xFEEF04BD, "struc_version": 0x00010000,
            "file_version": (1, 2, 0, 5), "product_version": (1, 2, 0, 5),
            "flags_mask": 0x3F, "flags": 0, "os": 0x00040004, "type": 1, "subtype": 0,
            "date": 0})
        self.assertEqual(info.string_tables, {"040904B0": [
            ("FileVersion", "1.2.0.5"),
            ("ProductVersion", "1.2.0.5"),
            ("__product", "Kestrune"),
            ("FileDescription", "Kestrune, a demo application made by Morvell"),
            ("__logging_host", "127.0.0.1"),
            ("__company", "Morvell"),
            ("OriginalFilename", "kestrune"),
            ("LegalCopyright", "Copyright \u00a9 Morvell. All rights reserved."),
            ("__logging_url", "/log/v5/"),
            ("__main_script", "kestrune.outer_application"),
            ("ProductName", "Morvell Kestrune"),
        ]})
        self.assertEqual(info.translations, [(0x409, 1200)])

    def test_icon_groups(self):
        groups = [r.name for r in self.resources if r.type == RT_GROUP_ICON]
        # Group 0 is the one the shell shows: first in the directory.
        self.assertEqual(groups, [0, 1, 2, 3])
        for group, images in ICON_GROUPS.items():
            with self.subTest(group=group):
                data = self.by_key[RT_GROUP_ICON, group].data
                self.assertEqual(struct.unpack_from("<HHH", data), (0, 1, len(images)))
                self.assertEqual(len(data), 6 + 14 * len(images))
                for i, (icon, pixels) in enumerate(images):
                    width, height, colours, _, planes, bits, size, ident = struct.unpack_from(
                        "<BBBBHHIH", data, 6 + 14 * i)
                    self.assertEqual((ident, width or 256, height or 256, colours, planes, bits),
                                     (icon, pixels, pixels, 0, 1, 32))
                    image = self.by_key[RT_ICON, icon].data
                    self.assertEqual(size, len(image))
                    self.check_icon_image(icon, pixels, image)

    def check_icon_image(self, icon, pixels, image):
        if icon == 1:
            # 8-bit RGBA: 32 bits with alpha.
            self.assertEqual(png_info(image), (256, 256, 8, 6))
            return
        self.assertEqual(len(image), DIB_BYTES[pixels])
        header = struct.unpack_from("<IiiHHI", image)
        self.assertEqual(header, (40, pixels, 2 * pixels, 1, 32, 0))
        alpha = image[40 + 3:40 + 4 * pixels * pixels:4]
        mask = image[40 + 4 * pixels * pixels:]
        row_bytes = (pixels + 31) // 32 * 4
        for y in range(pixels):
            for x in range(pixels):
                bit = mask[y * row_bytes + x // 8] >> (7 - x % 8) & 1
                self.assertEqual(bit, alpha[y * pixels + x] < 128, (icon, x, y))
        # Really drawn with alpha: both clear and solid pixels.
        self.assertIn(0, alpha)
        self.assertIn(255, alpha)

    def test_manifest(self):
        self.assertEqual(self.by_key[RT_MANIFEST, 1].data, MANIFEST)

    def test_assets(self):
        for ident in range(1, 101):
            with self.subTest(asset=ident):
                png_info(self.by_key["DATA", ident].data)
        doctypes = []
        for ident in range(101, 126):
            with self.subTest(asset=ident):
                data = self.by_key["DATA", ident].data
                data.decode("ascii")
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
                self.assertTrue(data.endswith(b"\r\n"))
                if ident <= 108:
                    doctypes.append(data[:data.index(b"\n") + 1])
                    self.assertTrue(data.endswith(b"</html>\r\n"))
                else:
                    self.assertNotIn(b"<", data)
                    self.assertEqual(data.count(b"{"), data.count(b"}"))
                    self.assertGreater(data.count(b"{"), 0)
        self.assertEqual(sorted(doctypes), sorted([HTML4] * 7 + [XHTML1]))


def asset_lines(log):
    """{id: line} of the demo's "asset N: ..." lines in a run log."""
    lines = {}
    for line in harness.log_lines(log):
        if line.startswith("kestrune: asset "):
            ident, _, rest = line[len("kestrune: asset "):].partition(": ")
            lines[int(ident)] = rest
    return lines


def elf_facts(path):
    """(section names, build id) of an ELF file, as readelf gives them."""
    sections = subprocess.run(["readelf", "-W", "-S", path], check=True, capture_output=True,
                              text=True).stdout
    notes = subprocess.run(["readelf", "-n", path], check=True, capture_output=True,
                           text=True).stdout
    names = {line.split("]", 1)[1].split()[0] for line in sections.splitlines()
             if line.lstrip().startswith("[") and "]" in line and line.split("]", 1)[1].strip()}
    build_id = [line.split(":", 1)[1].strip() for line in notes.splitlines() if "Build ID" in line]
    return names, build_id


class DebugInformation(unittest.TestCase):
    @unittest.skipIf(harness.sanitized_build(), "the sanitizer build's products keep theirs")
    def test_kept_beside_the_build_and_out_of_the_product(self):
        debug = harness.LAUNCHER + ".debug"
        product_sections, product_id = elf_facts(DEMO_EXE)
        debug_sections, debug_id = elf_facts(debug)
        self.assertEqual({n for n in product_sections if n.startswith(".debug") or n == ".symtab"},
                         set())
        self.assertIn(".debug_info", debug_sections)
        self.assertEqual(len(product_id), 1)
        self.assertEqual(product_id, debug_id)
        self.assertEqual(product_id, elf_facts(harness.LAUNCHER)[1])
        # The link's name, then its CRC.
        link = subprocess.run(["readelf", "--string-dump=.gnu_debuglink", DEMO_EXE],
                              capture_output=True, text=True, errors="replace").stdout
        self.assertIn("[     0]  launcher.debug\n", link)
        # A native frame's address in the product reads back as its function
        # and source line from the build's file.
        symbols = subprocess.run(["nm", debug], check=True, capture_output=True, text=True).stdout
        (address,) = [line.split()[0] for line in symbols.splitlines()
                      if line.endswith(" _Z7WinMainv")]
        where = subprocess.run(["addr2line", "-f", "-C", "-e", debug, "0x" + address], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(where[0], "WinMain()")
        self.assertRegex(where[1], r"/launcher/startup\.cpp:\d+$")


class DemoRun(unittest.TestCase):
    """build/products/kestrune/kestrune run as the README shows, through its options."""

    def run_demo(self, *args):
        with harness.Sandbox() as box:
            run = harness.run(DEMO_EXE, box.data, box.home, args=["--keep-logs", *args])
        self.assertEqual(len(run.logs), 1, run)
        return run, harness.log_lines(next(iter(run.logs.values())))

    def test_reads_its_assets_through_its_reader(self):
        run, _ = self.run_demo("--asset", "7")
        self.assertEqual(run.returncode, 0, run)
        described = asset_lines(next(iter(run.logs.values())))
        self.assertEqual(sorted(described), [1, 7, 101, 125])
        resources = demo_resources()
        width, height, _, _ = png_info(reslib.find_resource(resources, "DATA", 1).data)
        expected = {1: f"PNG image {width} x {height}, RGBA", 7: "PNG image",
                    101: "HTML 4.0 Transitional document 'Kestrune'", 125: "style sheet of "}
        for ident, start in expected.items():
            with self.subTest(asset=ident):
                data = reslib.find_resource(resources, "DATA", ident).data
                self.assertTrue(described[ident].startswith(start), described[ident])
                self.assertIn(f", {len(data)} bytes", described[ident])
                self.assertTrue(described[ident].endswith(hashlib.sha256(data).hexdigest()))

    def test_options(self):
        # (arguments, exit code, lines the log holds in this order)
        cases = [
            ([], 0, ["kestrune: started as {exe} with arguments ['--keep-logs']",
                     "kestrune: main module kestrune.outer_application from lib.dll; "
                     "sys.path [{archive!r}, {folder!r}]",
                     "kestrune: the image holds 125 assets of {total} bytes in all",
                     "STUB:stub:Setting keep_logs flag to 1", "kestrune: done",
                     "STUB:stub:EvalCode exited normally"]),
            (["--no-upload"], 0, ["kestrune: not uploading the logs (set_upload_logs 0)",
                                  "STUB:stub:Setting upload_logs flag to 0", "kestrune: done"]),
            (["--exit", "3"], 3, ["kestrune: ending the process with exit code 3 (crt_exit)",
                                  "STUB:stub:Cleaning up", "STUB:stub:A python error was not set",
                                  "STUB:stub:Closing log"]),
            (["--stderr", "a note on stderr", "--raise"], 1, [
                "kestrune: writing 'a note on stderr' to standard error",
                "kestrune: raising RuntimeError", "STUB:stub:EvalCode exited abnormally",
                "STUB:stub:Contents of python stderr:", "a note on stderr",
                "Traceback (most recent call last):",
                "RuntimeError: Kestrune raised this error on request (--raise)",
                "STUB:stub:Closing log"]),
            (["--exit", "x"], 2, ["kestrune: bad arguments: --exit needs a whole number, not 'x'",
                                  "STUB:stub:Closing log"]),
        ]
        total = sum(len(r.data) for r in demo_resources() if r.type == "DATA")
        for args, code, expected in cases:
            with self.subTest(args=args):
                run, lines = self.run_demo(*args)
                self.assertEqual(run.returncode, code, run)
                at = 0
                for line in expected:
                    line = line.format(exe=DEMO_EXE, total=total,
                                       archive=os.path.join(os.path.dirname(DEMO_EXE), "lib.dll"),
                                       folder=os.path.dirname(DEMO_EXE))
                    self.assertIn(line, lines[at:], lines)
                    at = lines.index(line, at) + 1
                if code != 0:
                    self.assertNotIn("kestrune: done", lines)


class AssetReader(unittest.TestCase):
    """The demo's reader on damaged images: a clear ResourceError, never a
    crash or a read past what the image holds."""

    @classmethod
    def setUpClass(cls):
        with open(DEMO_EXE, "rb") as f:
            cls.image = f.read()
        # Where the section table and .rsrc are, from the ELF64 header.
        shoff, = struct.unpack_from("<Q", cls.image, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", cls.image, 0x3A)
        names_offset, = struct.unpack_from("<Q", cls.image, shoff + shstrndx * shentsize + 24)
        for i in range(shnum):
            name_at, = struct.unpack_from("<I", cls.image, shoff + i * shentsize)
            name = cls.image[names_offset + name_at:names_offset + name_at + 6]
            if name == b".rsrc\0":
                cls.rsrc_header = shoff + i * shentsize
                cls.rsrc_name = names_offset + name_at
        cls.rsrc_offset, = struct.unpack_from("<Q", cls.image, cls.rsrc_header + 24)

    def damaged(self, change):
        image = bytearray(self.image)
        change(image)
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(image)
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_intact_image(self):
        resources = image_resources.ImageResources(DEMO_EXE)
        self.assertEqual(resources.names("DATA"), list(range(1, 126)))
        self.assertEqual(resources.find("data", 125), generated_asset(125))
        self.assertIsNone(resources.find("DATA", 126))

    def test_damage(self):
        def put(fmt, at, value):
            return lambda image: struct.pack_into(fmt, image, at, value)

        def first_entry_field(fmt, offset, value):
            # The entry after the empty one that opens the stream.
            def change(image):
                at = self.rsrc_offset + 32
                struct.pack_into(fmt, image, at + offset, value)
            return change

        cases = [
            ("not ELF", put("<I", 0, 0x464C457F ^ 1)),
            ("cut short", lambda image: image.__delitem__(slice(100, None))),
            ("section table past the end", put("<Q", 0x28, len(self.image))),
            ("section headers too small", put("<H", 0x3A, 8)),
            ("name table index out of range", put("<H", 0x3E, 0xFFFF)),
            (".rsrc past the end", put("<Q", self.rsrc_header + 24, len(self.image) - 8)),
            ("huge .rsrc", put("<Q", self.rsrc_header + 32, 1 << 40)),
            ("no .rsrc", put("<B", self.rsrc_name + 1, ord("x"))),
            ("entry larger than the stream", first_entry_field("<I", 0, 0xFFFFFF00)),
            ("entry header too small", first_entry_field("<I", 4, 8)),
            ("entry header past the stream", first_entry_field("<I", 4, 0x7FFFFFFF)),
        ]
        for case, change in cases:
            with self.subTest(case):
                path = self.damaged(change)
                with self.assertRaises(image_resources.ResourceError):
                    image_resources.ImageResources(path)


class FixedVersionNumbers(unittest.TestCase):
    def test_change_nothing_in_the_log(self):
        with open(os.path.join(SOURCE, "resources", "kestrune.rc"), encoding="utf-8") as f:
            rc = f.read()
        changed = rc.replace("FILEVERSION 1,2,0,5", "FILEVERSION 9,8,7,6").replace(
            "PRODUCTVERSION 1,2,0,5", "PRODUCTVERSION 4,3,2,1")
        with harness.Sandbox() as box:
            sources = os.path.join(box.root, "sources")
            os.makedirs(sources)
            shutil.copy(os.path.join(SOURCE, "resources", "kestrune.manifest"), sources)
            logs, versions = [], []
            # The same folder for both, so that the paths in the log agree.
            for index, text in enumerate((rc, changed)):
                rc_path = os.path.join(sources, f"product{index}.rc")
                with open(rc_path, "w", encoding="utf-8") as f:
                    f.write(text)
                packed = subprocess.run(
                    [harness.PACK, "--rc", rc_path, "--main", "kestrune.outer_application", "--app",
                     os.path.join(SOURCE, "demo", "app"), "--name", "kestrune",
                     "--out", box.product], capture_output=True, text=True)
                self.assertEqual(packed.returncode, 0, packed.stderr)
                exe = os.path.join(box.product, "kestrune")
                fixed = reslib.version_info(reslib.find_resource(
                    reslib.image_resources(exe), RT_VERSION, 1).data).fixed
                versions.append((fixed["file_version"], fixed["product_version"]))
                run = harness.run(exe, os.path.join(box.root, f"data{index}"), box.home,
                                  args=["--keep-logs", "--no-upload", "--asset", "1"])
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(len(run.logs), 1, run)
                logs.append(next(iter(run.logs.values())))
        self.assertEqual(versions, [((1, 2, 0, 5), (1, 2, 0, 5)), ((9, 8, 7, 6), (4, 3, 2, 1))])
        self.assertIn("META:stub:version = 1.2.0.5", harness.log_lines(logs[0]))
        self.assertEqual(logs[1], logs[0])


if __name__ == "__main__":
    unittest.main()
