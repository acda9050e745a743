// Reading type library files: a damaged, truncated or foreign file gives an error code, never
// a crash or a huge allocation; every check of the reader is reached by one row.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "runtime/TypeLibFormat.h"
#include "tests/typelib/TypeLibSupport.h"

namespace {

// A small library written byte by byte in the file layout, so each row can damage one field.
struct FParam {
    std::string name;
    std::uint16_t vt;
    std::uint8_t pointers;
    // 1 marks an input and 2 an output, and setting both (3) is refused. An output needs a pointer
    // level to write through, while an input goes by value, except that the VT_UNKNOWN parameter
    // below goes in with one level.
    std::uint8_t flags;
};
struct FMethod {
    std::string name;
    std::int32_t dispid;
    // Counts from the start of the vtable, where IUnknown takes 0 to 2 and IDispatch 3 to 6, so
    // the first method of a dual interface sits at 7. A dispinterface has no such slots and its
    // methods must hold 0.
    std::uint16_t slot;
    std::string help;
    std::vector<FParam> params;
};
struct FInterface {
    std::string name;
    std::uint8_t guidByte;  // the GUID is this byte repeated
    // 1 is a dual interface, whose methods need vtable slots, and 2 is a dispinterface. The reader
    // refuses 3.
    std::uint8_t kind;
    std::uint8_t flags;
    std::string help;
    std::vector<FMethod> methods;
};
struct FCoclass {
    std::string name;
    std::uint8_t guidByte;
    std::string help;
    // Indexes into FLibrary::interfaces, where 0 is IThing and 1 is _IThingEvents. The default
    // must be a dual interface and the source a dispinterface. They are signed, so a row can write
    // a negative index such as -2, which is refused.
    std::int16_t defaultInterface, defaultSource;
};
// The member defaults make up a valid library, which the undamaged row proves by expecting S_OK. A
// row then changes one member, so the code it gets back comes from that change alone.
struct FLibrary {
    char magic[4] = {'Z', 'M', 'T', 'L'};
    std::uint16_t version = 1, reserved = 0;
    int bodySizeDelta = 0;
    std::string name = "ThingLib";
    std::string help = "thing 1.0 Type Library";
    std::vector<FInterface> interfaces = {
        {"IThing",
         0x11,
         1,
         0,
         "IThing Interface",
         {{"Put", 1, 7, "method Put", {{"a", VT_INT, 0, 1}, {"b", VT_BSTR, 1, 2}}},
          {"Get", 2, 8, "method Get", {{"d", VT_R8, 1, 2}}}}},
        {"_IThingEvents",
         0x22,
         2,
         0,
         "_IThingEvents Interface",
         {{"Fired", 5, 0, "method Fired", {{"who", VT_UNKNOWN, 1, 1}}}}},
    };
    std::vector<FCoclass> coclasses = {{"Thing", 0x33, "Thing Class", 0, 1}};
    // When empty, the true count or length is written. When set, only the number in the file
    // changes and the records behind it stay as they are. methodCount applies to each interface,
    // nameLength to the library name alone.
    std::optional<std::uint16_t> interfaceCount, methodCount, nameLength;
    // Goes inside the body and is counted in its size, so the header still agrees with the file
    // and the leftover bytes are the only fault.
    std::vector<std::uint8_t> trailing;
};

struct Writer {
    std::vector<std::uint8_t> out;
    // Copies the value's bytes in the host's order, exactly sizeof(T) of them, so the type decides
    // the field's width. Put<std::uint16_t>(1) writes two bytes, where a bare Put(1) would write
    // four and shift the rest of the file.
    template <class T>
    void Put(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof v);
    }
    // Writes a 16-bit byte count and then the characters, with no terminator, so a name with a NUL
    // inside reaches the file whole. A given length replaces only the count: 0xFFFF before
    // ThingLib still has 8 characters after it.
    void Str(const std::string& s, std::optional<std::uint16_t> length = {}) {
        Put<std::uint16_t>(length.value_or(static_cast<std::uint16_t>(s.size())));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Guid(std::uint8_t b) { out.insert(out.end(), 16, b); }
};

// Builds the body first, since the header must state its size, and then puts the header in front.
// The order and width of the fields must match what the reader expects, because nothing in the
// file marks where one field ends.
std::vector<std::uint8_t> Serialize(const FLibrary& lib) {
    Writer body;
    body.Str(lib.name, lib.nameLength);
    body.Guid(0x44);
    body.Put<std::uint16_t>(1);
    body.Put<std::uint16_t>(0);
    body.Put<std::uint32_t>(0x409);
    body.Str(lib.help);
    body.Put<std::uint16_t>(
        lib.interfaceCount.value_or(static_cast<std::uint16_t>(lib.interfaces.size())));
    for (const FInterface& i : lib.interfaces) {
        body.Str(i.name);
        body.Guid(i.guidByte);
        body.Put(i.kind);
        body.Put(i.flags);
        body.Str(i.help);
        body.Put<std::uint16_t>(
            lib.methodCount.value_or(static_cast<std::uint16_t>(i.methods.size())));
        for (const FMethod& m : i.methods) {
            body.Str(m.name);
            body.Put(m.dispid);
            body.Put(m.slot);
            body.Str(m.help);
            body.Put<std::uint8_t>(static_cast<std::uint8_t>(m.params.size()));
            for (const FParam& p : m.params) {
                body.Str(p.name);
                body.Put(p.vt);
                body.Put(p.pointers);
                body.Put(p.flags);
            }
        }
    }
    body.Put<std::uint16_t>(static_cast<std::uint16_t>(lib.coclasses.size()));
    for (const FCoclass& c : lib.coclasses) {
        body.Str(c.name);
        body.Guid(c.guidByte);
        body.Str(c.help);
        body.Put(c.defaultInterface);
        body.Put(c.defaultSource);
    }
    body.out.insert(body.out.end(), lib.trailing.begin(), lib.trailing.end());
    Writer file;
    file.out.insert(file.out.end(), lib.magic, lib.magic + 4);
    file.Put(lib.version);
    file.Put(lib.reserved);
    // The sum is made in a signed type so that a negative delta works: a body of 200 bytes with
    // delta -1 is stated as 199, and with delta 1 as 201.
    file.Put<std::uint32_t>(
        static_cast<std::uint32_t>(static_cast<long>(body.out.size()) + lib.bodySizeDelta));
    file.out.insert(file.out.end(), body.out.begin(), body.out.end());
    return file.out;
}

HRESULT ParseBytes(const std::vector<std::uint8_t>& bytes, std::string* why = nullptr) {
    com::tlb::Library lib;
    return com::tlb::Parse(bytes, &lib, why);
}

// A file that can't be opened yields an empty vector and no error, so callers check the size
// before relying on the bytes.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two codes a bad file may give: contents that break a rule, or a format the reader does not
// know.
bool IsLoadError(HRESULT hr) { return hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT; }

}  // namespace

TEST(TypeLibFile, EachDamagedFieldIsRefusedWithItsCode) {
    struct Row {
        const char* name;
        std::function<void(FLibrary&)> damage;
        HRESULT expected;
    };
    // IThing has two methods, so its slots must be 7 and 8: 6 falls below them, 9 lies past the
    // end, and a second 7 collides. Names are compared without regard to case, so PUT clashes with
    // Put, A with a, and the coclass ithing with the interface IThing. Wrong magic or version
    // gives the format code; damage behind them gives the data code.
    const Row rows[] = {
        {"undamaged", [](FLibrary&) {}, S_OK},
        {"foreign magic", [](FLibrary& l) { l.magic[3] = 'X'; }, TYPE_E_UNSUPFORMAT},
        {"later format version", [](FLibrary& l) { l.version = 2; }, TYPE_E_UNSUPFORMAT},
        {"reserved header field set", [](FLibrary& l) { l.reserved = 1; }, TYPE_E_INVDATAREAD},
        {"body size beyond the file", [](FLibrary& l) { l.bodySizeDelta = 1; }, TYPE_E_INVDATAREAD},
        {"body size short of the file", [](FLibrary& l) { l.bodySizeDelta = -1; },
         TYPE_E_INVDATAREAD},
        {"bytes after the last record", [](FLibrary& l) { l.trailing = {0}; }, TYPE_E_INVDATAREAD},
        {"string longer than the file", [](FLibrary& l) { l.nameLength = 0xFFFF; },
         TYPE_E_INVDATAREAD},
        {"interface count beyond the file", [](FLibrary& l) { l.interfaceCount = 0xFFFF; },
         TYPE_E_INVDATAREAD},
        {"method count beyond the file", [](FLibrary& l) { l.methodCount = 0xFFFF; },
         TYPE_E_INVDATAREAD},
        {"library name not an identifier", [](FLibrary& l) { l.name = "Thing Lib"; },
         TYPE_E_INVDATAREAD},
        {"name holding a NUL", [](FLibrary& l) { l.interfaces[0].name = std::string("IT\0x", 4); },
         TYPE_E_INVDATAREAD},
        {"unknown interface kind", [](FLibrary& l) { l.interfaces[0].kind = 3; },
         TYPE_E_INVDATAREAD},
        {"unknown interface flag", [](FLibrary& l) { l.interfaces[0].flags = 4; },
         TYPE_E_INVDATAREAD},
        {"vtable slot below IDispatch's", [](FLibrary& l) { l.interfaces[0].methods[0].slot = 6; },
         TYPE_E_INVDATAREAD},
        {"vtable slot past the interface", [](FLibrary& l) { l.interfaces[0].methods[1].slot = 9; },
         TYPE_E_INVDATAREAD},
        {"vtable slot used twice", [](FLibrary& l) { l.interfaces[0].methods[1].slot = 7; },
         TYPE_E_INVDATAREAD},
        {"dispinterface method with a slot",
         [](FLibrary& l) { l.interfaces[1].methods[0].slot = 7; }, TYPE_E_INVDATAREAD},
        {"DISPID -1, which means no member",
         [](FLibrary& l) { l.interfaces[0].methods[0].dispid = -1; }, TYPE_E_INVDATAREAD},
        {"DISPID used twice", [](FLibrary& l) { l.interfaces[0].methods[1].dispid = 1; },
         TYPE_E_INVDATAREAD},
        {"method name used twice in another case",
         [](FLibrary& l) { l.interfaces[0].methods[1].name = "PUT"; }, TYPE_E_INVDATAREAD},
        {"parameter name used twice",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[1].name = "A"; }, TYPE_E_INVDATAREAD},
        {"unknown parameter type",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[0].vt = 99; }, TYPE_E_INVDATAREAD},
        {"out-parameter passed by value",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[0].flags = 2; }, TYPE_E_INVDATAREAD},
        {"pointer passed as an input",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[1].flags = 1; }, TYPE_E_INVDATAREAD},
        {"parameter both in and out",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[1].flags = 3; }, TYPE_E_INVDATAREAD},
        {"three pointer levels",
         [](FLibrary& l) { l.interfaces[0].methods[0].params[1].pointers = 3; },
         TYPE_E_INVDATAREAD},
        {"IID used twice", [](FLibrary& l) { l.interfaces[1].guidByte = 0x11; },
         TYPE_E_INVDATAREAD},
        {"coclass named like an interface", [](FLibrary& l) { l.coclasses[0].name = "ithing"; },
         TYPE_E_INVDATAREAD},
        {"coclass default past the interfaces",
         [](FLibrary& l) { l.coclasses[0].defaultInterface = 2; }, TYPE_E_INVDATAREAD},
        {"coclass default below -1", [](FLibrary& l) { l.coclasses[0].defaultInterface = -2; },
         TYPE_E_INVDATAREAD},
        {"coclass default a dispinterface",
         [](FLibrary& l) { l.coclasses[0].defaultInterface = 1; }, TYPE_E_INVDATAREAD},
        {"coclass source a dual interface", [](FLibrary& l) { l.coclasses[0].defaultSource = 0; },
         TYPE_E_INVDATAREAD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FLibrary lib;
        row.damage(lib);
        std::string why;
        EXPECT_EQ(ParseBytes(Serialize(lib), &why), row.expected) << why;
        if (row.expected != S_OK) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(TypeLibFile, EveryTruncationOfABuiltLibraryIsRefused) {
    for (const std::string& path : {zmtest::kSharedTlb, zmtest::kMediaTlb}) {
        SCOPED_TRACE(path);
        const std::vector<std::uint8_t> bytes = ReadFile(path);
        // A missing file reads as zero bytes, and the loop below would then run no pass and prove
        // nothing.
        ASSERT_GT(bytes.size(), 100u);
        ASSERT_EQ(ParseBytes(bytes), S_OK);
        // Runs from the empty input up to one byte short of the whole file, so the intact file is
        // never among the cuts.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            HRESULT hr = ParseBytes(cut);
            ASSERT_TRUE(IsLoadError(hr)) << "length " << n << " gave " << std::hex << hr;
            // The same cut with a body size that agrees, so the records themselves run short.
            if (n < com::tlb::kHeaderSize) continue;
            const std::uint32_t body = static_cast<std::uint32_t>(n - com::tlb::kHeaderSize);
            // The size field sits at offset 8, after 4 bytes of magic, 2 of version and 2
            // reserved. With it corrected, the size check passes and the cut is met while reading
            // records, so only TYPE_E_INVDATAREAD is right.
            std::memcpy(cut.data() + 8, &body, sizeof body);
            hr = ParseBytes(cut);
            ASSERT_EQ(hr, TYPE_E_INVDATAREAD) << "length " << n << " with its size";
        }
    }
}

TEST(TypeLibFile, AnyFlippedByteGivesALibraryOrAnErrorNeverACrash) {
    const std::vector<std::uint8_t> bytes = ReadFile(zmtest::kSharedTlb);
    ASSERT_FALSE(bytes.empty());
    int refused = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        // The masks change the lowest bit, the highest bit and all bits, so a count byte of 2
        // becomes 3, 130 and 253: slightly wrong and far too large.
        for (std::uint8_t mask : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            std::vector<std::uint8_t> damaged = bytes;
            damaged[at] ^= mask;
            const HRESULT hr = ParseBytes(damaged);
            ASSERT_TRUE(hr == S_OK || IsLoadError(hr)) << "offset " << at;
            if (hr != S_OK) ++refused;
        }
    }
    // Structure bytes (counts, lengths, kinds, slots) are checked, so most flips are caught;
    // flips inside names' letters or help text still read as a library.
    EXPECT_GT(refused, 0);
}

TEST(TypeLibFile, LoadTypeLibReportsFilesThatHoldNoLibrary) {
    zmtest::TypeLibRegistry scratch;  // for its temp folder
    const std::string text = (scratch.Dir() / "notes.txt").string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before it is
    // loaded.
    std::ofstream(text) << "not a type library";
    struct Row {
        const char* name;
        std::string path;
        HRESULT expected;
    };
    // The text file can be read but has another format, so it gets the format code. The other
    // paths give no library to read at all and get the loading code.
    const Row rows[] = {
        {"missing file", (scratch.Dir() / "absent.tlb").string(), TYPE_E_CANTLOADLIBRARY},
        {"a folder", scratch.Dir().string(), TYPE_E_CANTLOADLIBRARY},
        {"a text file", text, TYPE_E_UNSUPFORMAT},
        {"a module without a type library", std::string(ZM_BUILD_DIR) + "/lib/libcomrt.so",
         TYPE_E_CANTLOADLIBRARY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HRESULT hr = S_OK;
        com::ComPtr<ITypeLib> lib = zmtest::LoadLib(row.path, &hr);
        EXPECT_EQ(hr, row.expected);
        EXPECT_EQ(lib.get(), nullptr);
    }
}
