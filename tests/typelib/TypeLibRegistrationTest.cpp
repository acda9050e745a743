// Registering type libraries by LIBID: the keys written and removed, and loading a registered
// library back by LIBID, version and locale.
#include <gtest/gtest.h>

#include <fstream>

#include "ZorvanShared.h"
#include "runtime/Registry.h"
#include "tests/typelib/TypeLibSupport.h"

namespace reg = com::registry;

namespace {

// A missing value comes back as a marker text, so a comparison tells it from one that is present
// but empty.
std::string Value(const std::string& path, const std::string& name = "") {
    std::string v;
    if (reg::GetValue(path, name, &v) != S_OK) return "<missing>";
    return v;
}

const std::string kMediaKey = "TypeLib\\" + reg::GuidText(LIBID_ZORVANMEDIALib) + "\\1.0";
const std::string kSharedKey = "TypeLib\\" + reg::GuidText(LIBID_ZorvanSharedLib) + "\\1.0";

std::string InterfaceKey(const IID& iid) { return "Interface\\" + reg::GuidText(iid); }

// On success the library must carry the LIBID asked for, so S_OK with the wrong library still
// fails; on failure the pointer must stay null. The checks use EXPECT because ASSERT can't be used
// in a function that returns a value.
HRESULT LoadRegistered(const GUID& libid, WORD major, WORD minor, LCID lcid = 0x409) {
    com::ComPtr<ITypeLib> lib;
    const HRESULT hr = LoadRegTypeLib(libid, major, minor, lcid, lib.put());
    if (hr == S_OK) {
        TLIBATTR* attr = nullptr;
        EXPECT_EQ(lib->GetLibAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, libid);
        lib->ReleaseTLibAttr(attr);
    } else {
        EXPECT_EQ(lib.get(), nullptr);
    }
    return hr;
}

}  // namespace

TEST(TypeLibRegistration, RegistrationWritesTheLibraryAndItsInterfaces) {
    zmtest::TypeLibRegistry registry;
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    EXPECT_EQ(Value(kMediaKey), "zorvanmedia 1.0 Type Library");
    EXPECT_EQ(Value(kMediaKey + "\\0\\linux64"), zmtest::kMediaTlb);
    EXPECT_EQ(Value(kMediaKey + "\\FLAGS"), "0");
    // RegisterLib passes no help folder, so the folder of the library file is recorded:
    // /gen/zorvanmedia.tlb gives /gen.
    EXPECT_EQ(Value(kMediaKey + "\\HELPDIR"), std::string(ZM_BUILD_DIR) + "/gen");
    struct Row {
        const IID* iid;
        const char* name;
    };
    for (const Row& row :
         {Row{&IID_IMediaObject, "IMediaObject"}, Row{&IID_IVideoSegment, "IVideoSegment"},
          Row{&IID_IMPEG3AudioSegment, "IMPEG3AudioSegment"},
          Row{&IID__IEditObjectEvents, "_IEditObjectEvents"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Value(InterfaceKey(*row.iid)), row.name);
        EXPECT_EQ(Value(InterfaceKey(*row.iid) + "\\TypeLib"), reg::GuidText(LIBID_ZORVANMEDIALib));
        EXPECT_EQ(Value(InterfaceKey(*row.iid) + "\\TypeLib", "Version"), "1.0");
    }
    // The shared library defines this interface, so registering the media library alone must not
    // create its key.
    EXPECT_FALSE(reg::KeyExists(InterfaceKey(IID_IMediaSampleSource)));
}

TEST(TypeLibRegistration, SiblingRegistersOnlyTheInterfacesItDefines) {
    zmtest::TypeLibRegistry registry;
    // The order matters: the shared library repeats interfaces of the media library, so
    // registering it second shows that it does not take over their keys.
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kSharedTlb), S_OK);
    EXPECT_EQ(Value(kSharedKey + "\\0\\linux64"), zmtest::kSharedTlb);
    EXPECT_EQ(Value(InterfaceKey(IID_IMediaSampleSource) + "\\TypeLib"),
              reg::GuidText(LIBID_ZorvanSharedLib));
    // The repeated interfaces keep naming the library that defines them.
    EXPECT_EQ(Value(InterfaceKey(IID_IMediaObject) + "\\TypeLib"),
              reg::GuidText(LIBID_ZORVANMEDIALib));
    EXPECT_EQ(Value(InterfaceKey(IID_ITrimMedia) + "\\TypeLib"),
              reg::GuidText(LIBID_ZORVANMEDIALib));
}

TEST(TypeLibRegistration, RegisteredLibrariesLoadByLibidVersionAndLocale) {
    zmtest::TypeLibRegistry registry;
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), S_OK);
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0, 0), S_OK);      // language-neutral
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0, 0x407), S_OK);  // falls back to it
    // A registered 1.0 does not answer a request for 1.1 or for 2.0.
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 1), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 2, 0), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegistered(LIBID_ZorvanSharedLib, 1, 0), TYPE_E_LIBNOTREGISTERED);
    // The module itself may be registered: its TYPELIB resource is read.
    ASSERT_EQ(reg::SetValue(kMediaKey + "\\0\\linux64", "", zmtest::kModule), S_OK);
    // LoadRegistered compares the LIBID, so this shows that the module carries the media library
    // and not just some library.
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), S_OK);
}

TEST(TypeLibRegistration, ARegisteredPathThatHoldsNoSuchLibraryFailsToLoad) {
    zmtest::TypeLibRegistry registry;
    struct Row {
        const char* name;
        std::string path;
        HRESULT expected;
    };
    const std::string damaged = (registry.Dir() / "damaged.tlb").string();
    // Five bytes: a correct magic and half of the two-byte version. The magic gets past the format
    // check, so the result is damaged data and not an unsupported format.
    std::ofstream(damaged) << "ZMTL\x01";
    // These paths are written under the shared library's key by hand, with no registration. The
    // first row's file is a valid library but holds the media LIBID, so it counts as one that
    // can't be loaded.
    const Row rows[] = {
        {"another library", zmtest::kMediaTlb, TYPE_E_CANTLOADLIBRARY},
        {"a missing file", (registry.Dir() / "gone.tlb").string(), TYPE_E_CANTLOADLIBRARY},
        {"a damaged file", damaged, TYPE_E_INVDATAREAD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(reg::SetValue(kSharedKey + "\\0\\linux64", "", row.path), S_OK);
        EXPECT_EQ(LoadRegistered(LIBID_ZorvanSharedLib, 1, 0), row.expected);
    }
}

TEST(TypeLibRegistration, ACorruptRegistryIsReportedAsARegistryFailure) {
    zmtest::TypeLibRegistry registry;
    // The stream below does not create folders and would fail without a word, leaving no corrupt
    // file to find.
    std::filesystem::create_directories(registry.File().parent_path());
    // The value after @= has no quotes, which a REGEDIT4 string needs, so the file can't be
    // parsed.
    std::ofstream(registry.File()) << "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=broken\n";
    // Loading turns the failure into a type library code, while registering passes the registry's
    // own code through.
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), reg::REGISTRY_E_CORRUPT);
}

TEST(TypeLibRegistration, UnregistrationRemovesOnlyWhatNamesTheLibrary) {
    zmtest::TypeLibRegistry registry;
    // An interface key with no TypeLib subkey names no library, so it must outlast both removals.
    ASSERT_EQ(reg::SetValue(InterfaceKey(IID_IUnknown), "", "IUnknown"), S_OK);
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kSharedTlb), S_OK);

    EXPECT_EQ(UnRegisterTypeLib(LIBID_ZORVANMEDIALib, 1, 0, 0x409, SYS_LINUX64), S_OK);
    // 1.0 was the only version, so the key of the LIBID itself goes too, not just the version
    // under it.
    EXPECT_FALSE(reg::KeyExists("TypeLib\\" + reg::GuidText(LIBID_ZORVANMEDIALib)));
    EXPECT_FALSE(reg::KeyExists(InterfaceKey(IID_IMediaObject)));
    EXPECT_FALSE(reg::KeyExists(InterfaceKey(IID__IMediaObjectEvents)));
    EXPECT_TRUE(reg::KeyExists(InterfaceKey(IID_IUnknown)));
    EXPECT_EQ(Value(InterfaceKey(IID_IMediaSampleSource) + "\\TypeLib"),
              reg::GuidText(LIBID_ZorvanSharedLib));
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegistered(LIBID_ZorvanSharedLib, 1, 0), S_OK);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_ZORVANMEDIALib, 1, 0, 0x409, SYS_LINUX64),
              TYPE_E_LIBNOTREGISTERED);

    // Locale 0 removes the entry as 0x409 did above, since the library is registered as
    // language-neutral.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_ZorvanSharedLib, 1, 0, 0, SYS_LINUX64), S_OK);
    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    // The whole tree is read to show that no empty parent is left: TypeLib is gone, and Interface
    // stays only for IUnknown.
    EXPECT_EQ(t.root.SubkeyNames(), std::vector<std::string>{"Interface"});
    EXPECT_EQ(t.root.Find("Interface")->SubkeyNames(),
              std::vector<std::string>{reg::GuidText(IID_IUnknown)});
}

TEST(TypeLibRegistration, AnotherPlatformsEntryKeepsTheVersionRegistered) {
    zmtest::TypeLibRegistry registry;
    ASSERT_EQ(zmtest::RegisterLib(zmtest::kMediaTlb), S_OK);
    // Adds a second platform under the same version. Removing the linux64 entry then leaves the
    // version in use, so its interface keys must stay as well.
    ASSERT_EQ(reg::SetValue(kMediaKey + "\\0\\win32", "", "C:\\zorvansdk_media.dll"), S_OK);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_ZORVANMEDIALib, 1, 0, 0x409, SYS_LINUX64), S_OK);
    EXPECT_EQ(Value(kMediaKey + "\\0\\win32"), "C:\\zorvansdk_media.dll");
    EXPECT_FALSE(reg::KeyExists(kMediaKey + "\\0\\linux64"));
    EXPECT_TRUE(reg::KeyExists(InterfaceKey(IID_IMediaObject)));
    // The win32 path is no substitute on this platform, so the load fails though the version key
    // remains.
    EXPECT_EQ(LoadRegistered(LIBID_ZORVANMEDIALib, 1, 0), TYPE_E_LIBNOTREGISTERED);
}
