# The public headers: everything a host includes, and nothing else. They are installed under
# include/zorvan/ at these paths (a host compiles with -I PREFIX/include/zorvan and includes
# "ZorvanMedia.h", "runtime/ComPtr.h" ...). This is the one list of them: the install rules read
# it, and the public_headers test checks that the installed set equals it and that each header
# compiles on its own against the install tree.
#
# Sources of the tree, by their path from its top:
set(ZM_PUBLIC_HEADERS
  runtime/Com.h            # the binary contract: types, GUIDs, strings, variants, base interfaces
  runtime/ComPtr.h         # the counted interface pointer
  runtime/Text.h           # UTF-8 <-> UTF-16 (libcomrt)
  runtime/HostServices.h   # windows and the user-interface provider (libcomrt)
  core/ResultCodes.h       # the library's own result codes and the stream mask
  core/RecordLayout.h      # the object records of a project file
  core/TitleFont.h         # what CreateTitle takes: the font, its flags, the alignments
)
# Generated from the interface descriptions (typelib/), installed at the top:
set(ZM_PUBLIC_GENERATED_HEADERS
  ZorvanMedia.h            # the media library's interfaces, events, classes
  ZorvanShared.h           # the sample-source contract
  ZorvanReader.h           # the media reader component
)
