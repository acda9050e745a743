// The table of result codes and its look-ups.
#include "host/CodeTable.h"

#include <cstdio>

#include "core/ResultCodes.h"
#include "platform/audio/RiffReader.h"
#include "platform/io/Stream.h"
#include "platform/picture/Picture.h"
#include "platform/video/AviFile.h"
#include "reader/ReaderCodes.h"
#include "runtime/Registry.h"
#include "runtime/TypeLib.h"

namespace zmhost {

namespace {

// Turns a result code into its unsigned 32-bit pattern. Failure codes have the top bit set and so
// are negative as an HRESULT; the explicit cast keeps the bits and lets the constants stand inside
// the table's braces, where an implicit signed-to-unsigned conversion of a negative value would be
// rejected as narrowing. FindCode passes its argument through the same cast, so both sides of its
// comparison have the same form.
constexpr std::uint32_t U(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// Needed both by a table row and by IsRegistrationCode, so it is defined ahead of them. The
// literal is too large for a signed 32-bit integer, hence the conversion through MakeHr.
constexpr HRESULT CO_E_CLASSSTRING = MakeHr(0x800401F3);
// Worded as a clause, because CodeExplained puts it straight after "; likely cause: ". It names
// the environment variable that selects the registry file, so the text must change if that
// variable is ever renamed.
constexpr const char* kNotRegistered =
    "the modules are not registered in this registry (ZORVAN_REGISTRY, else the default file)";

// Each row holds the value, the symbolic name, a short meaning and a likely cause, in that order.
// CodeText prints the name and meaning, and CodeExplained joins the cause into a longer sentence,
// so meanings and causes start in lower case and carry no final full stop. Rows are grouped by
// where the codes come from, and the look-up does not depend on their order unless two rows share
// a value: FindCode then returns the earlier one and the later is reachable only through AllCodes.
// The RIFF rows are cast directly because they are plain positive numbers, not failure HRESULTs.
const CodeInfo kCodes[] = {
    // The library's own codes.
    {U(MEDIA_E_OUTOFMEMORY), "MEDIA_E_OUTOFMEMORY", "out of memory",
     "memory ran out, or the file asks for a block larger than can be allocated"},
    {U(MEDIA_E_CREATEATOM), "MEDIA_E_CREATEATOM", "a media atom cannot be created",
     "memory ran out (the atoms are made through the module's own class catalogue, never "
     "through the registry)"},
    {U(MEDIA_E_FILENOTFOUND), "MEDIA_E_FILENOTFOUND", "file not found",
     "the file was moved, renamed or deleted, or cannot be opened for reading"},
    {U(MEDIA_E_CANCELLED), "MEDIA_E_CANCELLED", "cancelled", "the open-file dialog was cancelled"},
    {U(MEDIA_E_FILEIO), "MEDIA_E_FILEIO", "file read or write failed",
     "the file cannot be read to its end or written: a disk error, a full disk or a file cut "
     "short"},
    {U(MEDIA_E_LISTFULL), "MEDIA_E_LISTFULL", "list full",
     "a movie description lists at most four files"},
    {U(MEDIA_E_NOMOREITEMS), "MEDIA_E_NOMOREITEMS", "no more items",
     "the enumeration has passed its last entry"},
    {U(MEDIA_E_NOICON), "MEDIA_E_NOICON", "no icon",
     "the item has no picture to show and none could be made"},
    {U(MEDIA_E_FONT), "MEDIA_E_FONT", "font not created",
     "the font description names no usable face, size or character set"},
    {U(MEDIA_E_PICTURE), "MEDIA_E_PICTURE", "picture not made",
     "the picture cannot be decoded: the file is cut short, damaged, too large or of a kind the "
     "picture decoder does not read"},
    {U(MEDIA_E_WAVEOPEN), "MEDIA_E_WAVEOPEN", "audio file cannot be opened",
     "the file does not exist, cannot be read, or holds no audio the decoder recognises"},
    {U(MEDIA_E_WAVEFORMAT), "MEDIA_E_WAVEFORMAT", "not a WAV file",
     "the file is not a RIFF file of form WAVE, or its 'fmt ' chunk is shorter than 16 bytes or "
     "incomplete"},
    {U(MEDIA_E_WAVEREAD), "MEDIA_E_WAVEREAD", "WAV file cannot be read",
     "a format field or the 'data' chunk cannot be read: the file is cut short, or it changed "
     "while it played"},
    {U(MEDIA_E_AUDIOCONVERT), "MEDIA_E_AUDIOCONVERT", "audio cannot be converted",
     "there is no conversion from the file's audio encoding or sample layout to the output format"},
    {U(MEDIA_E_NOSOURCE), "MEDIA_E_NOSOURCE", "no media object attached",
     "the segment or render source has no file attached"},
    {U(MEDIA_E_THUMBNAIL), "MEDIA_E_THUMBNAIL", "small thumbnail not made",
     "no frame of the video could be read for its thumbnail"},
    // The AVI reader's codes (video thumbnails), passed on by the video file.
    {U(platform::AVIERR_UNSUPPORTED), "AVIERR_UNSUPPORTED", "AVI feature not supported",
     "the AVI file uses a feature the thumbnail reader does not read"},
    {U(platform::AVIERR_BADFORMAT), "AVIERR_BADFORMAT", "not a readable AVI file",
     "the file is not an AVI file, or its headers are damaged"},
    {U(platform::AVIERR_MEMORY), "AVIERR_MEMORY", "out of memory reading the AVI file",
     "the file asks for more memory than can be allocated"},
    {U(platform::AVIERR_BADPARAM), "AVIERR_BADPARAM", "no such AVI sample",
     "a sample outside the video stream was asked for"},
    {U(platform::AVIERR_FILEREAD), "AVIERR_FILEREAD", "the AVI file cannot be read",
     "the file is cut short or cannot be read to its end"},
    {U(platform::AVIERR_FILEOPEN), "AVIERR_FILEOPEN", "the AVI file cannot be opened",
     "the file does not exist or cannot be opened for reading"},
    {U(platform::AVIERR_NODATA), "AVIERR_NODATA", "no such stream",
     "the AVI file has no video stream"},
    {U(platform::AVIERR_BUFFERTOOSMALL), "AVIERR_BUFFERTOOSMALL", "buffer too small",
     "a frame of the AVI file is larger than the buffer its stream's format calls for"},
    // The media reader's codes.
    {U(reader::READER_E_OPENFAILED), "READER_E_OPENFAILED", "the media reader cannot open the file",
     "the file is missing, is not a media file, or has no stream that can be decoded"},
    {U(reader::READER_E_NOTOPEN), "READER_E_NOTOPEN", "no file is open in the media reader",
     "the reader was asked for samples before a file was opened"},
    {U(reader::READER_E_NOTREADING), "READER_E_NOTREADING", "the media reader is not reading",
     "samples were asked for outside a reading pass"},
    {U(reader::READER_E_DECODE), "READER_E_DECODE", "decoding failed",
     "the file's coded data is damaged, or uses a codec feature the decoder cannot read"},
    {U(reader::READER_E_NOAUDIO), "READER_E_NOAUDIO", "no audio stream", "the file holds no audio"},
    {U(reader::READER_E_NOVIDEO), "READER_E_NOVIDEO", "no video stream", "the file holds no video"},
    {U(reader::READER_E_ENDOFSTREAM), "READER_E_ENDOFSTREAM", "end of stream",
     "the stream has no more samples"},
    {U(reader::READER_E_NOSAMPLE), "READER_E_NOSAMPLE", "no sample",
     "no sample can be given for the span asked for"},
    // RIFF chunk navigation: positive numbers, passed on unchanged by the WAV segment.
    {std::uint32_t(platform::kRiffErrorCannotSeek), "MMIOERR_CANNOTSEEK",
     "the end of a RIFF chunk cannot be reached",
     "a chunk's size runs past the end of the file: the file is cut short or its sizes are wrong"},
    {std::uint32_t(platform::kRiffErrorChunkNotFound), "MMIOERR_CHUNKNOTFOUND",
     "a RIFF chunk is missing",
     "the file lacks a chunk it needs ('fmt ' or 'data'), or a chunk header is damaged or cut "
     "short"},
    // Standard component codes.
    {U(S_FALSE), "S_FALSE", "success with the answer no", "the call succeeded but did nothing"},
    {U(E_NOTIMPL), "E_NOTIMPL", "not implemented", "the class does not offer this operation"},
    {U(E_NOINTERFACE), "E_NOINTERFACE", "no such interface",
     "the object does not implement the interface asked for"},
    {U(E_POINTER), "E_POINTER", "null pointer", "a required argument was missing"},
    {U(E_ABORT), "E_ABORT", "aborted", "the operation was stopped before it finished"},
    {U(E_FAIL), "E_FAIL", "unspecified failure",
     "the operation failed without a more precise code"},
    {U(E_UNEXPECTED), "E_UNEXPECTED", "unexpected failure",
     "an object is in a state the call does not expect"},
    {U(E_ACCESSDENIED), "E_ACCESSDENIED", "access denied",
     "the file or registry cannot be opened with the rights held"},
    {U(E_HANDLE), "E_HANDLE", "invalid handle", "a window, file or drawing handle is not valid"},
    {U(E_OUTOFMEMORY), "E_OUTOFMEMORY", "out of memory",
     "memory ran out, or a picture or surface is larger than the limits allow"},
    {U(E_INVALIDARG), "E_INVALIDARG", "invalid argument", "an argument is out of its range"},
    {U(CLASS_E_NOAGGREGATION), "CLASS_E_NOAGGREGATION", "aggregation not supported",
     "the class cannot be created inside another object"},
    {U(CLASS_E_CLASSNOTAVAILABLE), "CLASS_E_CLASSNOTAVAILABLE", "class not available",
     "the registered module does not make this class: the registry names a module of another "
     "version"},
    {U(REGDB_E_READREGDB), "REGDB_E_READREGDB", "the registry cannot be read",
     "the registry file is unreadable or damaged"},
    {U(REGDB_E_WRITEREGDB), "REGDB_E_WRITEREGDB", "the registry cannot be written",
     "the registry file or its folder is not writable"},
    {U(com::registry::REGISTRY_E_CORRUPT), "REGISTRY_E_CORRUPT", "the registry file does not parse",
     "the registry file is damaged or was edited by hand; it is left as it is and nothing is "
     "written to it"},
    {U(REGDB_E_KEYMISSING), "REGDB_E_KEYMISSING", "registry key missing", kNotRegistered},
    {U(REGDB_E_INVALIDVALUE), "REGDB_E_INVALIDVALUE", "invalid registry value",
     "a registry entry is damaged"},
    {U(REGDB_E_CLASSNOTREG), "REGDB_E_CLASSNOTREG", "class not registered",
     "the class is not in the registry: the modules were not registered, or were registered in "
     "another registry file"},
    {U(CO_E_CLASSSTRING), "CO_E_CLASSSTRING", "no class under this name",
     "no class is registered under this ProgID: it is misspelt, or the modules are not registered"},
    {U(CO_E_NOTINITIALIZED), "CO_E_NOTINITIALIZED", "the component runtime is not initialised",
     "a call was made before CoInitialize"},
    {U(CO_E_DLLNOTFOUND), "CO_E_DLLNOTFOUND", "module not found",
     "the module file the registry names was moved or deleted, or cannot be loaded"},
    {U(CO_E_ERRORINDLL), "CO_E_ERRORINDLL", "module without its entry points",
     "the module file the registry names is not one of the media modules"},
    {U(CONNECT_E_NOCONNECTION), "CONNECT_E_NOCONNECTION", "no such connection",
     "the cookie names no connection"},
    {U(CONNECT_E_ADVISELIMIT), "CONNECT_E_ADVISELIMIT", "too many connections",
     "the connection point holds no more sinks"},
    {U(CONNECT_E_CANNOTCONNECT), "CONNECT_E_CANNOTCONNECT", "cannot connect",
     "the sink does not answer the event interface"},
    {U(DISP_E_UNKNOWNINTERFACE), "DISP_E_UNKNOWNINTERFACE", "unknown interface",
     "the call named an interface the dispatch does not know"},
    {U(DISP_E_MEMBERNOTFOUND), "DISP_E_MEMBERNOTFOUND", "member not found",
     "the interface has no such method"},
    {U(DISP_E_PARAMNOTFOUND), "DISP_E_PARAMNOTFOUND", "parameter not found",
     "an argument named no parameter"},
    {U(DISP_E_TYPEMISMATCH), "DISP_E_TYPEMISMATCH", "type mismatch",
     "an argument cannot be converted to its parameter's type"},
    {U(DISP_E_UNKNOWNNAME), "DISP_E_UNKNOWNNAME", "unknown name",
     "the interface or method name is misspelt"},
    {U(DISP_E_NONAMEDARGS), "DISP_E_NONAMEDARGS", "named arguments not accepted",
     "the call passed named arguments"},
    {U(DISP_E_BADVARTYPE), "DISP_E_BADVARTYPE", "bad argument type",
     "an argument has a type no parameter takes"},
    {U(DISP_E_EXCEPTION), "DISP_E_EXCEPTION", "exception in the method",
     "the method failed and described why"},
    {U(DISP_E_OVERFLOW), "DISP_E_OVERFLOW", "overflow", "a number does not fit its parameter"},
    {U(DISP_E_BADINDEX), "DISP_E_BADINDEX", "bad index", "an index is out of range"},
    {U(DISP_E_BADPARAMCOUNT), "DISP_E_BADPARAMCOUNT", "wrong number of arguments",
     "the call gave more or fewer arguments than the method takes"},
    {U(TYPE_E_ELEMENTNOTFOUND), "TYPE_E_ELEMENTNOTFOUND", "type element not found",
     "the type library has no such type or member"},
    {U(TYPE_E_LIBNOTREGISTERED), "TYPE_E_LIBNOTREGISTERED", "type library not registered",
     "the type library is not in the registry: the modules were not registered, or were "
     "registered in another registry file"},
    {U(TYPE_E_REGISTRYACCESS), "TYPE_E_REGISTRYACCESS", "the registry cannot be reached",
     "the registry file cannot be read while a registered type library is looked up"},
    {U(TYPE_E_INVALIDSTATE), "TYPE_E_INVALIDSTATE", "no late-bound calls on this type",
     "the type description is not of a dual interface, so it cannot make late-bound calls"},
    {U(TYPE_E_CANTLOADLIBRARY), "TYPE_E_CANTLOADLIBRARY", "type library cannot be loaded",
     "the type library file the registry names was moved, deleted or damaged"},
    {U(TYPE_E_INVDATAREAD), "TYPE_E_INVDATAREAD", "type library cannot be read",
     "the type library file is damaged"},
    {U(TYPE_E_UNSUPFORMAT), "TYPE_E_UNSUPFORMAT", "type library of an unknown format",
     "the file is not a type library of this system"},
    {U(STG_E_INVALIDFUNCTION), "STG_E_INVALIDFUNCTION", "invalid stream operation",
     "the stream does not offer the operation asked for"},
    {U(STG_E_INVALIDPOINTER), "STG_E_INVALIDPOINTER", "invalid pointer",
     "a stream call was given a null pointer"},
    {U(STG_E_INVALIDPARAMETER), "STG_E_INVALIDPARAMETER", "invalid stream parameter",
     "a seek or size is out of range"},
    {U(STG_E_MEDIUMFULL), "STG_E_MEDIUMFULL", "the stream is full",
     "the stream cannot grow: memory ran out or a size limit was reached"},
    {U(STG_E_WRITEFAULT), "STG_E_WRITEFAULT", "write fault",
     "a stream cannot be written: disk full or read-only"},
    {U(STG_E_READFAULT), "STG_E_READFAULT", "read fault", "a stream cannot be read to the end"},
    {U(CTL_E_INVALIDPICTURE), "CTL_E_INVALIDPICTURE", "invalid picture",
     "the data is not a picture the decoder reads: unknown format, cut short or damaged"},
};

}  // namespace

// Gives a view of the static table itself, without copying, so it stays valid while the program
// runs and callers own nothing. The array's size is deduced from its rows, so a new row shows up
// here with no count to update.
std::span<const CodeInfo> AllCodes() { return kCodes; }

// The one look-up behind CodeText, CodeShort and CodeCause. The result points into the static
// table: it must not be freed, and it may be kept. S_OK has no row, so success gives null just as
// an unknown code does; a null result therefore doesn't mean that the code is a failure.
const CodeInfo* FindCode(HRESULT hr) {
    // A plain scan from the top is enough for a table this small, and it is what makes the first
    // of two equal values win.
    for (const CodeInfo& c : kCodes)
        if (c.value == U(hr)) return &c;
    // Null is an ordinary answer, since codes can come from libraries the table doesn't cover.
    // Each caller in this file tests for it before reading a field.
    return nullptr;
}

// Gives the number first, so that a code without a row can still be reported exactly. For E_FAIL
// the result is "0x80004005 (E_FAIL: unspecified failure)"; for a code that is not in the table it
// is the hexadecimal number alone.
std::string CodeText(HRESULT hr) {
    // The text takes 11 bytes: "0x", eight digits and the terminating zero. A 32-bit value never
    // needs more than eight digits, so 16 bytes leave room to spare.
    char buf[16];
    // %X expects an unsigned int, hence the cast from the signed code. The 08 pads small values to
    // full width, so S_FALSE, which is 1, prints as "0x00000001".
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    std::string text = buf;
    // The name and meaning are added together or not at all, so an unlisted code doesn't leave
    // empty brackets behind.
    if (const CodeInfo* c = FindCode(hr))
        text += std::string(" (") + c->name + ": " + c->meaning + ")";
    return text;
}

// The compact form, without meaning or cause: E_FAIL gives "0x80004005 E_FAIL". The number is
// formatted exactly as in CodeText, so the two forms of one code can be matched by their first ten
// characters.
std::string CodeShort(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    const CodeInfo* c = FindCode(hr);
    // The space belongs to the listed case only, so an unlisted code yields the bare number with
    // nothing trailing.
    return c ? std::string(buf) + " " + c->name : std::string(buf);
}

// Returns the cause as its own string, or an empty one for an unlisted code. CodeExplained relies
// on that empty string to tell that there is nothing to say.
std::string CodeCause(HRESULT hr) {
    const CodeInfo* c = FindCode(hr);
    return c ? c->cause : std::string();
}

// Picks out the codes that registering the modules again may cure: a missing class, ProgID, key or
// type library, or a registry entry whose module or library file is gone or is the wrong one.
// Codes for a registry file that is unreadable, unwritable or damaged are left out, because
// registering has to use that same file. The list is separate from the table, so a new row that
// calls for the registration hint must be added here as well.
bool IsRegistrationCode(HRESULT hr) {
    return hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING || hr == REGDB_E_KEYMISSING ||
           hr == TYPE_E_LIBNOTREGISTERED || hr == TYPE_E_CANTLOADLIBRARY ||
           hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL || hr == CLASS_E_CLASSNOTAVAILABLE;
}

// Builds the longest message in up to three parts: the CodeText form, a likely cause, and the
// command to run. For E_FAIL with an empty foundCause it gives "0x80004005 (E_FAIL: unspecified
// failure); likely cause: the operation failed without a more precise code", and no command
// follows.
std::string CodeExplained(HRESULT hr, const std::string& foundCause) {
    std::string text = CodeText(hr);
    // A cause the caller has found for this particular failure replaces the table's general one;
    // the two are never combined. An empty foundCause means that the caller has none.
    const std::string cause = foundCause.empty() ? CodeCause(hr) : foundCause;
    // Still empty when the code is unlisted and the caller gave no cause; the label is then left
    // out too.
    if (!cause.empty()) text += "; likely cause: " + cause;
    // Decided by the code alone, so the hint is added even when the caller supplied its own cause.
    // Registration must use the same ZORVAN_REGISTRY value, or the entries land in a different
    // registry file from the one that was searched.
    if (IsRegistrationCode(hr))
        text +=
            "; run `zmhost register` (with the same ZORVAN_REGISTRY) to register the modules and "
            "type libraries";
    return text;
}

}  // namespace zmhost
