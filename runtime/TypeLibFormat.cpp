// Reads type library files into the model, checking every count, length, index and
// combination before it is used.
#include "runtime/TypeLibFormat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace com::tlb {

namespace {

// Smallest encodings, so a count can be checked against the bytes left before reserving.
constexpr std::size_t kMinParamBytes = 2 + 1 + 2 + 1 + 1;
// Name length and at least one character (3), DISPID (4), slot (2), help length (2), parameter
// count (1): 12 bytes. The one character is there because IsIdentifier refuses an empty name.
constexpr std::size_t kMinMethodBytes = 2 + 1 + 4 + 2 + 2 + 1;
constexpr std::size_t kMinInterfaceBytes = 2 + 1 + 16 + 1 + 1 + 2 + 2;
constexpr std::size_t kMinCoclassBytes = 2 + 1 + 16 + 2 + 2 + 2;

// A forward cursor with a sticky error: after the first failure every read gives zeros or an empty
// string and moves nothing. Callers can therefore read a run of fields and test Failed() once, but
// must do so before trusting the values.
class Reader {
public:
    // base: the offset of bytes in the file, for messages.
    Reader(std::span<const std::uint8_t> bytes, std::size_t base) : bytes_(bytes), base_(base) {}

    std::size_t Offset() const { return pos_; }
    std::size_t Left() const { return bytes_.size() - pos_; }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }

    void Fail(std::string_view what) {
        // The first error wins, since later ones may only follow from it. The offset is the
        // current read position, so a check made after a field was read reports the place just
        // past that field.
        if (error_.empty())
            error_ = std::string(what) + " at offset " + std::to_string(base_ + pos_);
    }

    bool Take(void* out, std::size_t n) {
        if (Failed()) return false;
        // Comparing with Left() avoids adding n to pos_, which could wrap for a large n.
        if (n > Left()) {
            Fail("file ends inside a record");
            return false;
        }
        std::memcpy(out, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    template <class T>
    T Get() {
        // Zeroed first, so a failed Take yields 0 instead of indeterminate bytes.
        std::uint8_t raw[sizeof(T)] = {};
        Take(raw, sizeof raw);
        // Little-endian on disk; x86_64 stores the same way.
        T v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
    GUID Guid() {
        GUID g{};
        // Copied whole, so the file must hold the GUID in its in-memory layout, with the integer
        // fields little-endian.
        Take(&g, sizeof g);
        return g;
    }
    // A 16-bit byte count, then that many characters with no terminator. An empty string is valid
    // here; callers that need a name test it with IsIdentifier.
    std::string Str() {
        const auto n = Get<std::uint16_t>();
        std::string s;
        if (Failed()) return s;
        if (n > Left()) {
            Fail("string runs past the end of the file");
            return s;
        }
        s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
        pos_ += n;
        // A NUL would cut the text short for code that reads it as a C string. The string is still
        // returned, so the caller sees the failure only through Failed().
        if (s.find('\0') != std::string::npos) Fail("string holds a NUL");
        return s;
    }
    // A count of records that need at least minBytes each.
    std::size_t Count(std::size_t n, std::size_t minBytes, std::string_view what) {
        // This bounds the later resize by the file's real size: 3 parameters need 21 bytes, so
        // with 20 left the count is refused. The product cannot overflow, as counts are at most
        // 65535 and the minimums at most 25.
        if (!Failed() && n * minBytes > Left()) Fail(std::string(what) + " count exceeds the file");
        // Returning 0 on failure makes a following resize and loop do nothing, even where the
        // caller has not tested Failed() yet.
        return Failed() ? 0 : n;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t base_;
    // Never exceeds bytes_.size(), which keeps the subtraction in Left() from wrapping.
    std::size_t pos_ = 0;
    std::string error_;
};

// Explicit ASCII ranges keep the result independent of the locale. A leading underscore passes, a
// leading digit does not.
bool IsIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    if (s[0] >= '0' && s[0] <= '9') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// The call shape of a declared parameter, or false for a combination we cannot pass.
bool ClassifyParam(Param& p) {
    const bool out = p.flags == kParamOut;
    // Exactly one direction must be set: a value of 3, both in and out, is refused like 0.
    if (p.flags != kParamIn && p.flags != kParamOut) return false;
    struct Row {
        VARTYPE vt;
        std::uint8_t pointers;
        bool out;
        ArgKind kind;
    };
    // An out row has one pointer level more than the matching input: VT_I4 goes from 0 to 1,
    // VT_UNKNOWN from 1 to 2. VT_I4 with one pointer marked as input matches no row and is
    // refused.
    static constexpr Row kRows[] = {
        {VT_I2, 0, false, ArgKind::Int16},
        {VT_I4, 0, false, ArgKind::Int32},
        {VT_INT, 0, false, ArgKind::Int32},
        {VT_INT_PTR, 0, false, ArgKind::IntPtr},
        {VT_R4, 0, false, ArgKind::Float},
        {VT_R8, 0, false, ArgKind::Double},
        {VT_BSTR, 0, false, ArgKind::Bstr},
        {VT_CLSID, 0, false, ArgKind::Guid},
        {VT_UNKNOWN, 1, false, ArgKind::Unknown},
        {VT_DISPATCH, 1, false, ArgKind::Dispatch},
        {VT_VOID, 1, false, ArgKind::VoidPtr},
        {VT_I2, 1, true, ArgKind::Int16Out},
        {VT_I4, 1, true, ArgKind::Int32Out},
        {VT_INT, 1, true, ArgKind::Int32Out},
        {VT_INT_PTR, 1, true, ArgKind::IntPtrOut},
        {VT_R4, 1, true, ArgKind::FloatOut},
        {VT_R8, 1, true, ArgKind::DoubleOut},
        {VT_BSTR, 1, true, ArgKind::BstrOut},
        {VT_CLSID, 1, true, ArgKind::GuidOut},
        {VT_UNKNOWN, 2, true, ArgKind::UnknownOut},
        {VT_DISPATCH, 2, true, ArgKind::DispatchOut},
        {VT_VOID, 2, true, ArgKind::VoidPtrOut},
    };
    for (const Row& r : kRows) {
        if (r.vt == p.baseType && r.pointers == p.pointers && r.out == out) {
            p.kind = r.kind;
            return true;
        }
    }
    return false;
}

// Reads one method record with its parameters. methodCount is the size of the whole interface and
// is needed to bound the slot; uniqueness among methods is left to ReadInterface.
void ReadMethod(Reader& r, InterfaceKind kind, std::size_t methodCount, Method& m) {
    m.name = r.Str();
    m.dispid = r.Get<std::int32_t>();
    m.slot = r.Get<std::uint16_t>();
    m.help = r.Str();
    const std::size_t n = r.Count(r.Get<std::uint8_t>(), kMinParamBytes, "parameter");
    if (r.Failed()) return;
    if (!IsIdentifier(m.name)) return r.Fail("method name is not an identifier");
    // -1 stands for "no member" (the type itself) wherever a DISPID is asked for.
    if (m.dispid == DISPID_UNKNOWN) return r.Fail("DISPID -1 is reserved");
    if (kind == InterfaceKind::Dual) {
        // With 3 methods the valid slots are 7, 8 and 9. As ReadInterface also refuses duplicates,
        // the methods of a dual interface fill its slots without a gap.
        if (m.slot < kFirstDualSlot || m.slot >= kFirstDualSlot + methodCount)
            return r.Fail("vtable slot outside the interface");
    } else if (m.slot != 0) {
        return r.Fail("dispinterface method with a vtable slot");
    }
    m.params.resize(n);
    for (Param& p : m.params) {
        p.name = r.Str();
        p.baseType = r.Get<std::uint16_t>();
        p.pointers = r.Get<std::uint8_t>();
        p.flags = r.Get<std::uint8_t>();
        if (r.Failed()) return;
        if (!IsIdentifier(p.name)) return r.Fail("parameter name is not an identifier");
        if (!ClassifyParam(p)) return r.Fail("parameter type cannot be passed");
    }
    // Names compare without case, so "Value" and "value" clash; otherwise a lookup by name would
    // be ambiguous.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (NamesEqual(m.params[i].name, m.params[j].name))
                return r.Fail("parameter name used twice");
}

void ReadInterface(Reader& r, Interface& itf) {
    itf.name = r.Str();
    itf.iid = r.Guid();
    const auto kind = r.Get<std::uint8_t>();
    const auto flags = r.Get<std::uint8_t>();
    itf.help = r.Str();
    const std::size_t n = r.Count(r.Get<std::uint16_t>(), kMinMethodBytes, "method");
    if (r.Failed()) return;
    if (!IsIdentifier(itf.name)) return r.Fail("interface name is not an identifier");
    // Tested on the raw byte, before the cast below, so itf.kind holds only declared enumerators.
    if (kind != std::uint8_t(InterfaceKind::Dual) && kind != std::uint8_t(InterfaceKind::Dispatch))
        return r.Fail("unknown interface kind");
    // Any bit other than kInterfaceImported is refused, so a flag this reader does not know is
    // never silently dropped.
    if (flags & ~kInterfaceImported) return r.Fail("unknown interface flags");
    itf.kind = InterfaceKind(kind);
    itf.imported = (flags & kInterfaceImported) != 0;
    itf.methods.resize(n);
    for (Method& m : itf.methods) {
        ReadMethod(r, itf.kind, n, m);
        if (r.Failed()) return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const Method& a = itf.methods[i];
            const Method& b = itf.methods[j];
            if (a.dispid == b.dispid) return r.Fail("DISPID used twice in " + itf.name);
            if (NamesEqual(a.name, b.name)) return r.Fail("method name used twice in " + itf.name);
            // Dispinterface methods all have slot 0, so only dual interfaces can be compared by
            // slot.
            if (itf.kind == InterfaceKind::Dual && a.slot == b.slot)
                return r.Fail("vtable slot used twice in " + itf.name);
        }
    }
}

// Interfaces come before coclasses in the file, so each coclass index can be checked as soon as it
// is read.
void ReadLibrary(Reader& r, Library& lib) {
    lib.name = r.Str();
    lib.libid = r.Guid();
    lib.major = r.Get<std::uint16_t>();
    lib.minor = r.Get<std::uint16_t>();
    lib.lcid = r.Get<std::uint32_t>();
    lib.help = r.Str();
    if (!r.Failed() && !IsIdentifier(lib.name)) return r.Fail("library name is not an identifier");
    const std::size_t ni = r.Count(r.Get<std::uint16_t>(), kMinInterfaceBytes, "interface");
    lib.interfaces.resize(ni);
    for (Interface& itf : lib.interfaces) {
        ReadInterface(r, itf);
        if (r.Failed()) return;
    }
    const std::size_t nc = r.Count(r.Get<std::uint16_t>(), kMinCoclassBytes, "coclass");
    lib.coclasses.resize(nc);
    for (Coclass& co : lib.coclasses) {
        co.name = r.Str();
        co.clsid = r.Guid();
        co.help = r.Str();
        co.defaultInterface = r.Get<std::int16_t>();
        co.defaultSource = r.Get<std::int16_t>();
        if (r.Failed()) return;
        if (!IsIdentifier(co.name)) return r.Fail("coclass name is not an identifier");
        // Signed, so that the -1 for "none" compares correctly; an unsigned count would turn it
        // into a huge index.
        const int count = static_cast<int>(ni);
        if (co.defaultInterface < -1 || co.defaultInterface >= count || co.defaultSource < -1 ||
            co.defaultSource >= count)
            return r.Fail("coclass names an interface that is not in the library");
        if (co.defaultInterface >= 0 &&
            lib.interfaces[co.defaultInterface].kind != InterfaceKind::Dual)
            return r.Fail("coclass default interface is not dual");
        if (co.defaultSource >= 0 &&
            lib.interfaces[co.defaultSource].kind != InterfaceKind::Dispatch)
            return r.Fail("coclass default source is not a dispinterface");
    }
    // Catches a failed coclass count, which gives nc = 0 and so skips the loop and its own tests.
    if (r.Failed()) return;
    // Names and GUIDs identify type descriptions: each may appear once.
    auto clash = [&](const std::string& name, const GUID& id, std::size_t self) {
        // Interfaces and coclasses share one numbering, so self skips only the entry being tested:
        // with 2 interfaces, the first coclass is number 2. The loops below must count in the same
        // order.
        std::size_t k = 0;
        for (const Interface& i : lib.interfaces)
            if (k++ != self && (NamesEqual(i.name, name) || i.iid == id)) return true;
        for (const Coclass& c : lib.coclasses)
            if (k++ != self && (NamesEqual(c.name, name) || c.clsid == id)) return true;
        return false;
    };
    std::size_t k = 0;
    for (const Interface& i : lib.interfaces)
        if (clash(i.name, i.iid, k++)) return r.Fail("type name or GUID used twice: " + i.name);
    for (const Coclass& c : lib.coclasses)
        if (clash(c.name, c.clsid, k++)) return r.Fail("type name or GUID used twice: " + c.name);
}

}  // namespace

// Folds only A to Z; other bytes, including those of multi-byte characters, must match exactly.
// The result does not depend on the locale.
bool NamesEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The size test must come first, or memcmp could read past a short buffer.
bool LooksLikeTypeLibrary(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

// Checks the header, then reads the body into a local Library that is moved to out only on
// success, so a failure leaves *out as it was. why may be null and is written only on failure.
HRESULT Parse(std::span<const std::uint8_t> bytes, Library* out, std::string* why) noexcept {
    auto fail = [&](HRESULT hr, std::string text) {
        if (why) *why = std::move(text);
        return hr;
    };
    try {
        if (!LooksLikeTypeLibrary(bytes))
            return fail(TYPE_E_UNSUPFORMAT, "not a type library file");
        if (bytes.size() < kHeaderSize)
            return fail(TYPE_E_INVDATAREAD, "file ends inside the header");
        // This reader spans the 8 bytes after the magic, exactly the 2 + 2 + 4 read below, so
        // those reads cannot fail.
        Reader header(bytes.subspan(sizeof kMagic, kHeaderSize - sizeof kMagic), sizeof kMagic);
        const auto version = header.Get<std::uint16_t>();
        const auto reserved = header.Get<std::uint16_t>();
        const auto bodySize = header.Get<std::uint32_t>();
        // Tested before the other fields, so a file of another version is reported as unsupported
        // and not as damaged.
        if (version != kFormatVersion)
            return fail(TYPE_E_UNSUPFORMAT, "format version " + std::to_string(version));
        if (reserved != 0) return fail(TYPE_E_INVDATAREAD, "reserved header field is set");
        // The size must match exactly: a 100-byte file has to state 88. Truncated and extended
        // files are both refused here.
        if (bodySize != bytes.size() - kHeaderSize)
            return fail(TYPE_E_INVDATAREAD,
                        "body size " + std::to_string(bodySize) + " does not match the file");
        // kHeaderSize as the base makes error offsets count from the start of the file, not of the
        // body.
        Reader r(bytes.subspan(kHeaderSize), kHeaderSize);
        Library lib;
        ReadLibrary(r, lib);
        // The records must use up the whole body; leftover bytes mean a count or length disagrees
        // with the data.
        if (!r.Failed() && r.Left() != 0) r.Fail("bytes after the last record");
        if (r.Failed()) return fail(TYPE_E_INVDATAREAD, r.Error());
        *out = std::move(lib);
        return S_OK;
    } catch (const std::bad_alloc&) {
        // Strings and vectors may throw while the model is built, and an exception leaving this
        // noexcept function would end the process.
        return fail(E_OUTOFMEMORY, "out of memory");
    } catch (...) {
        return fail(E_FAIL, "unexpected failure");
    }
}

}  // namespace com::tlb
