"""Writes the module's registration scripts, one per class, from the coclasses of the
interface description: the CLSIDs and the LIBID come from there, so a script cannot name a
class identifier other than the one the module answers to.

usage: gen_scripts.py IDL OUT_DIR"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "typelib"))
import idl  # noqa: E402

# Script resource number, coclass, ProgID stem of the two ProgID keys, ProgID stem the class key
# names back. The drag object is registered under one stem and names another, which has no key
# of its own. EditObject's script (112) is carried but never run: the class is not in the
# catalogue.
SCRIPTS = [
    (102, "MediaObject", "Zorvansdk_media.MediaObject", None),
    (103, "videoFile", "Zorvansdk_media.VideoFile", None),
    (104, "VideoSegment", "Zorvansdk_media.VideoSegment", None),
    (105, "MediaAtom", "Zorvansdk_media.MediaAtom", None),
    (106, "MediaAtomImage", "Zorvansdk_media.MediaAtomImage", None),
    (107, "TitleImage", "Zorvansdk_media.TitleImage", None),
    (108, "StillImage", "Zorvansdk_media.StillImage", None),
    (109, "ZorvanDragObject", "Zorvansdk_media.DragObject", "Zorvansdk_media.ZorvanDragObject"),
    (110, "MediaAtomAudio", "Zorvansdk_media.MediaAtomAudio", None),
    (112, "EditObject", "Zorvansdk_media.EditObject", None),
    (113, "MovieFile", "Zorvansdk_media.MovieFile", None),
    (114, "AudioFile", "Zorvansdk_media.AudioFile", None),
    (115, "AudioSegment", "Zorvansdk_media.AudioSegment", None),
    (116, "MPEG3AudioSegment", "Zorvansdk_media.MPEG3AudioSegment", None),
    (117, "MediaRenderSource", "Zorvansdk_media.MediaRenderSource", None),
]

TEMPLATE = """HKCR
{{
\t{stem}.1 = s '{desc}'
\t{{
\t\tCLSID = s '{clsid}'
\t}}
\t{stem} = s '{desc}'
\t{{
\t\tCLSID = s '{clsid}'
\t\tCurVer = s '{named}.1'
\t}}
\tNoRemove CLSID
\t{{
\t\tForceRemove {clsid} = s '{desc}'
\t\t{{
\t\t\tProgID = s '{named}.1'
\t\t\tVersionIndependentProgID = s '{named}'
\t\t\tForceRemove 'Programmable'
\t\t\tInprocServer32 = s '%MODULE%'
\t\t\t{{
\t\t\t\tval ThreadingModel = s 'Apartment'
\t\t\t}}
\t\t\t'TypeLib' = s '{libid}'
\t\t}}
\t}}
}}
"""


def script_file_name(number, coclass):
    return f"{number}_{coclass}.rgs"


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    lib = idl.parse(sys.argv[1])
    coclasses = {c.name: c for c in lib.coclasses}
    os.makedirs(sys.argv[2], exist_ok=True)
    for number, name, stem, named in SCRIPTS:
        if name not in coclasses:
            raise SystemExit(f"{sys.argv[1]}: no coclass {name} for script {number}")
        c = coclasses[name]
        text = TEMPLATE.format(stem=stem, named=named or stem, desc=c.helpstring,
                               clsid="{" + c.uuid.upper() + "}", libid="{" + lib.uuid.upper() + "}")
        path = os.path.join(sys.argv[2], script_file_name(number, name))
        # Rewritten only when changed, so the resource table is not rebuilt for nothing.
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    main()
