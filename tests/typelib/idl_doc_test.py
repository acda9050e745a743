"""The documentation lines of the interface descriptions: the parser attaches them to the right
interface, method and parameter and refuses the ones it cannot place; the type library and the
header generated from a description do not change with them; the API reference check fails on
a page that no longer matches."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "typelib"))
sys.dont_write_bytecode = True

import gen_header  # noqa: E402
import gen_tlb  # noqa: E402
import idl  # noqa: E402

PLAIN = """library TestLib uuid(11111111-2222-3333-4444-555555555555) version(1.0) lcid(0x409) helpstring("t")

interface IThing uuid(66666666-7777-8888-9999-AAAAAAAAAAAA) dual
  [1] Get([out] BSTR* name, [out] int* size)
  [2] Set(int value)
end

coclass Thing uuid(BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF) default(IThing)
"""

DOCUMENTED = """library TestLib uuid(11111111-2222-3333-4444-555555555555) version(1.0) lcid(0x409) helpstring("t")

/// A thing.
///
/// Its second paragraph.
interface IThing uuid(66666666-7777-8888-9999-AAAAAAAAAAAA) dual
  /// Returns the name
  /// and the size.
  /// @param name Receives the name,
  /// allocated with CoTaskMemAlloc.
  /// @param size Receives the size.
  /// @return S_OK The two values.
  /// @return E_POINTER An out-pointer is null.
  [1] Get([out] BSTR* name, [out] int* size)
  // A plain comment between drops the lines before it.
  /// Sets the value.
  /// @return S_OK Always.
  [2] Set(int value)
end

/// The class.
coclass Thing uuid(BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF) default(IThing)
"""


class IdlDocTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_lines_attach_to_what_follows_them(self):
        lib = idl.parse(self.write("d.idl", DOCUMENTED))
        itf = lib.interfaces[0]
        self.assertEqual(itf.doc, "A thing.\n\nIts second paragraph.")
        get, put = itf.methods
        self.assertEqual(get.doc, "Returns the name and the size.")
        self.assertEqual([p.doc for p in get.params],
                         ["Receives the name, allocated with CoTaskMemAlloc.", "Receives the size."])
        self.assertEqual(get.returns, [("S_OK", "The two values."),
                                       ("E_POINTER", "An out-pointer is null.")])
        self.assertEqual(put.doc, "Sets the value.")
        self.assertEqual(put.returns, [("S_OK", "Always.")])
        self.assertEqual(lib.coclasses[0].doc, "The class.")

    def test_a_plain_comment_drops_the_lines_before_it(self):
        text = PLAIN.replace("  [2] Set", "  /// Lost.\n  // plain\n  [2] Set")
        lib = idl.parse(self.write("c.idl", text))
        self.assertEqual(lib.interfaces[0].methods[1].doc, "")

    def test_generated_files_do_not_change_with_documentation(self):
        plain = self.write("p.idl", PLAIN)
        documented = self.write("d.idl", DOCUMENTED)
        self.assertEqual(gen_tlb.build(idl.parse(plain)), gen_tlb.build(idl.parse(documented)))
        outputs = []
        for src in (plain, documented):
            out = os.path.join(self.dir, os.path.basename(src) + ".h")
            gen_header.main(src, out, [])
            with open(out, encoding="utf-8") as f:
                outputs.append(f.read().split("\n", 1)[1])  # past the "Generated from" line
        self.assertEqual(outputs[0], outputs[1])

    def test_header_says_a_string_out_parameter_is_freed_with_cotaskmemfree(self):
        # The media objects return their strings from CoTaskMemAlloc with no length prefix:
        # SysFreeString on one would free the memory before the block.
        out = os.path.join(self.dir, "p.h")
        gen_header.main(self.write("p.idl", PLAIN), out, [])
        with open(out, encoding="utf-8") as f:
            header = f.read()
        note = [line for line in header.splitlines() if line.strip().startswith("// *name:")]
        self.assertEqual(len(note), 1, header)
        self.assertIn("CoTaskMemAlloc", note[0])
        self.assertIn("frees it with CoTaskMemFree", note[0])
        self.assertNotIn("frees it with SysFreeString", note[0])

    def test_misplaced_or_wrong_lines_are_refused(self):
        cases = [
            ("a parameter the method lacks",
             PLAIN.replace("  [2] Set", "  /// @param other No such.\n  [2] Set"), "no such parameter"),
            ("a parameter twice",
             PLAIN.replace("  [2] Set", "  /// @param value A.\n  /// @param value B.\n  [2] Set"),
             "given twice"),
            ("a code twice",
             PLAIN.replace("  [2] Set", "  /// @return S_OK A.\n  /// @return S_OK B.\n  [2] Set"),
             "given twice"),
            ("an unknown tag", PLAIN.replace("  [2] Set", "  /// @throws X\n  [2] Set"),
             "unknown documentation tag"),
            ("lines before end", PLAIN.replace("end\n", "/// Nothing follows.\nend\n"),
             "cannot describe"),
            ("lines before the library line", "/// The library.\n" + PLAIN, "cannot describe"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(SystemExit) as caught:
                    idl.parse(self.write("bad.idl", text))
                self.assertIn(message, str(caught.exception))

    def test_check_names_a_page_that_is_out_of_date(self):
        apidoc = os.path.join(ROOT, "scripts", "apidoc")
        pages = os.path.join(self.dir, "api")
        run = lambda *a: subprocess.run([sys.executable, apidoc, *a], capture_output=True,
                                        text=True)
        self.assertEqual(run("--out", pages).returncode, 0)
        self.assertEqual(run("--check", pages).returncode, 0)
        with open(os.path.join(pages, "IMediaAtom.md"), "a", encoding="utf-8") as f:
            f.write("edited by hand\n")
        os.remove(os.path.join(pages, "ITrimMedia.md"))
        self.write("api/IGone.md", "# IGone\n")
        result = run("--check", pages)
        self.assertEqual(result.returncode, 1)
        for page, label in (("IMediaAtom.md", "out of date"), ("ITrimMedia.md", "missing"),
                            ("IGone.md", "not generated")):
            self.assertIn(f"{page}: {label}", result.stderr)


if __name__ == "__main__":
    unittest.main()
