// Module registration into a temp registry, activation through the registry, and the module
// lock rule, all on the real module loaded with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZorvanMedia.h"
#include "runtime/ComPtr.h"
#include "runtime/Registry.h"
#include "tests/support/TempRegistry.h"

namespace reg = com::registry;

namespace {

// This is the path as the build spells it. Registration stores the resolved form, so comparisons
// with InprocServer32 go through FullModulePath() instead.
const std::string kModulePath = std::string(ZM_BUILD_DIR) + "/lib/libzorvansdk_media.so";

// realpath removes links and dot segments, and needs a buffer of PATH_MAX bytes. It returns null
// when the file does not exist, and then the unresolved path comes back.
std::string FullModulePath() {
    char resolved[PATH_MAX];
    return ::realpath(kModulePath.c_str(), resolved) ? resolved : kModulePath;
}

// The module opened with dlopen and its entry points.
class LoadedModule {
public:
    // A failed open leaves the handle and all four pointers null, which ok() reports, since a
    // constructor has no return value. RTLD_NOW makes an unresolved function fail here rather than
    // at its first call, and RTLD_LOCAL keeps the module's symbols out of the lookup for libraries
    // loaded later.
    LoadedModule() {
        handle_ = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        registerServer = Sym<HRESULT (*)()>("DllRegisterServer");
        unregisterServer = Sym<HRESULT (*)()>("DllUnregisterServer");
        canUnloadNow = Sym<HRESULT (*)()>("DllCanUnloadNow");
        getClassObject = Sym<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    }
    // dlclose gives back one reference only. The module stays mapped while anyone else, such as
    // the activation code, holds it open.
    ~LoadedModule() {
        if (handle_) ::dlclose(handle_);
    }
    // A copy would close the same handle a second time, so copying is ruled out.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    // dlsym yields null for a name the module does not export, so one missing entry point is
    // enough to make this false.
    bool ok() const {
        return handle_ && registerServer && unregisterServer && canUnloadNow && getClassObject;
    }

    // These addresses point into the module and are dead once the destructor has closed the
    // handle.
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;

private:
    // The cast is unchecked: F must match the exported function's real signature, because dlsym
    // knows only the name.
    template <class F>
    F Sym(const char* name) {
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

// What one class's script writes: the stem of its two ProgID keys and the stem its CLSID key
// names back (they differ for the drag object only).
struct ClassEntry {
    const char* stem;
    // Null means the CLSID key names the same stem as the ProgID keys.
    const char* namedStem;
    const char* description;
    const CLSID* clsid;
};

// The fourteen rows are also counted as 14u in two tests below, so a new class needs a row here
// and a change to those numbers.
const ClassEntry kEntries[] = {
    {"Zorvansdk_media.MediaObject", nullptr, "MediaObject Class", &CLSID_MediaObject},
    {"Zorvansdk_media.VideoFile", nullptr, "VideoFile Class", &CLSID_videoFile},
    {"Zorvansdk_media.VideoSegment", nullptr, "VideoSegment Class", &CLSID_VideoSegment},
    {"Zorvansdk_media.MediaAtom", nullptr, "MediaAtom Class", &CLSID_MediaAtom},
    {"Zorvansdk_media.MediaAtomImage", nullptr, "MediaAtomImage Class", &CLSID_MediaAtomImage},
    {"Zorvansdk_media.TitleImage", nullptr, "TitleImage Class", &CLSID_TitleImage},
    {"Zorvansdk_media.StillImage", nullptr, "StillImage Class", &CLSID_StillImage},
    {"Zorvansdk_media.DragObject", "Zorvansdk_media.ZorvanDragObject", "ZorvanDragObject Class",
     &CLSID_ZorvanDragObject},
    {"Zorvansdk_media.MediaAtomAudio", nullptr, "MediaAtomAudio Class", &CLSID_MediaAtomAudio},
    {"Zorvansdk_media.MovieFile", nullptr, "MovieFile Class", &CLSID_MovieFile},
    {"Zorvansdk_media.AudioFile", nullptr, "AudioFile Class", &CLSID_AudioFile},
    {"Zorvansdk_media.AudioSegment", nullptr, "AudioSegment Class", &CLSID_AudioSegment},
    {"Zorvansdk_media.MPEG3AudioSegment", nullptr, "MPEG3AudioSegment Class",
     &CLSID_MPEG3AudioSegment},
    {"Zorvansdk_media.MediaRenderSource", nullptr, "MediaRenderSource Class",
     &CLSID_MediaRenderSource},
};

// A failed lookup becomes a visible marker, so a comparison fails with "<missing>" in its message
// instead of looking like an empty value. An empty name reads the key's default value.
std::string Value(const reg::Tree& t, const std::string& path, const std::string& name = "") {
    std::string v;
    if (t.GetValue(path, name, &v) != S_OK) return "<missing>";
    return v;
}

// Members are built in order and destroyed in reverse, so the temp registry is in place before the
// module is opened and outlives it.
class ModuleRegistration : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, which is why the tests call the entry
    // points without checking them.
    void SetUp() override { ASSERT_TRUE(module_.ok()) << ::dlerror(); }
    zmtest::TempRegistry registry_;
    LoadedModule module_;
};

}  // namespace

// The file is read once into a tree after registration, and each row is checked against that
// snapshot.
TEST_F(ModuleRegistration, EveryCatalogueEntryWritesItsKeysAndValues) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    const std::string libid = reg::GuidText(LIBID_ZORVANMEDIALib);
    const std::string modulePath = FullModulePath();
    for (const ClassEntry& e : kEntries) {
        SCOPED_TRACE(e.stem);
        // For the drag object, stem is Zorvansdk_media.DragObject and named is
        // Zorvansdk_media.ZorvanDragObject. The keys are looked up by stem, but the CurVer and
        // ProgID values are expected to carry named.
        const std::string stem = e.stem, named = e.namedStem ? e.namedStem : e.stem;
        const std::string clsid = reg::GuidText(*e.clsid);
        const std::string key = "CLSID\\" + clsid;
        EXPECT_EQ(Value(t, stem + ".1"), e.description);
        EXPECT_EQ(Value(t, stem + ".1\\CLSID"), clsid);
        EXPECT_EQ(Value(t, stem), e.description);
        EXPECT_EQ(Value(t, stem + "\\CLSID"), clsid);
        EXPECT_EQ(Value(t, stem + "\\CurVer"), named + ".1");
        EXPECT_EQ(Value(t, key), e.description);
        EXPECT_EQ(Value(t, key + "\\ProgID"), named + ".1");
        EXPECT_EQ(Value(t, key + "\\VersionIndependentProgID"), named);
        // This key has no default value, so Value() could not tell it from an absent one. The key
        // itself is looked up instead.
        const reg::Key* programmable = t.root.Find(key + "\\Programmable");
        ASSERT_NE(programmable, nullptr);
        EXPECT_FALSE(programmable->HasSubkeys());
        EXPECT_FALSE(programmable->defaultValue.has_value());
        EXPECT_EQ(Value(t, key + "\\InprocServer32"), modulePath);
        EXPECT_EQ(Value(t, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(Value(t, key + "\\TypeLib"), libid);
        const reg::Key* k = t.root.Find(key);
        ASSERT_NE(k, nullptr);
        // The full list is compared, so an extra subkey fails as surely as a missing one. The
        // expected names stand in alphabetical order.
        EXPECT_EQ(k->SubkeyNames(),
                  (std::vector<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                            "VersionIndependentProgID"}));
    }
    // Fourteen classes, two ProgID keys each, the CLSID key, and the type library's TypeLib
    // and Interface keys.
    EXPECT_EQ(t.root.SubkeyNames().size(), 14u * 2 + 3);
    // Two rows sharing one CLSID would leave thirteen subkeys here even though each ProgID key
    // existed.
    EXPECT_EQ(t.root.Find("CLSID")->SubkeyNames().size(), 14u);
}

// Both of the drag object's ProgIDs lead to its class, but the way back from the class ends at a
// different name.
TEST_F(ModuleRegistration, DragObjectProgIdResolvesToAClassThatNamesAnotherProgId) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Zorvansdk_media.DragObject", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZorvanDragObject);
    ASSERT_EQ(CLSIDFromProgID(u"Zorvansdk_media.DragObject.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ZorvanDragObject);
    std::string progId;
    // This reads the stored registry directly, without loading a tree first.
    ASSERT_EQ(reg::GetValue("CLSID\\" + reg::GuidText(clsid) + "\\ProgID", "", &progId), S_OK);
    EXPECT_EQ(progId, "Zorvansdk_media.ZorvanDragObject.1");
    // The ProgID the class names back has no key of its own.
    EXPECT_EQ(CLSIDFromProgID(u"Zorvansdk_media.ZorvanDragObject.1", &clsid), MakeHr(0x800401F3));
    EXPECT_FALSE(reg::KeyExists("Zorvansdk_media.ZorvanDragObject"));
}

// The class is absent at each level: no ProgID, no key, no activation through the registry, and no
// factory from the module itself.
TEST_F(ModuleRegistration, EditObjectIsNeverRegistered) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Zorvansdk_media.EditObject.1", &clsid), MakeHr(0x800401F3));
    EXPECT_FALSE(reg::KeyExists("Zorvansdk_media.EditObject.1"));
    EXPECT_FALSE(reg::KeyExists("Zorvansdk_media.EditObject"));
    EXPECT_FALSE(reg::KeyExists("CLSID\\" + reg::GuidText(CLSID_EditObject)));
    // The pointer starts as a non-null dummy, so the null check below proves that the failing call
    // cleared it.
    IUnknown* unk = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_EditObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(unk, nullptr);
    void* factory = reinterpret_cast<void*>(1);
    // Asking the module directly bypasses the registry, so this refusal does not depend on the
    // missing keys.
    EXPECT_EQ(module_.getClassObject(CLSID_EditObject, IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
}

TEST_F(ModuleRegistration, UnregistrationRemovesEverythingButTheClsidKey) {
    // Another owner's class is planted before registration, to show that removal takes out the
    // module's own subkeys and leaves the rest of the shared CLSID key alone.
    ASSERT_EQ(reg::SetValue("CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}", "", "Someone Else"),
              S_OK);
    ASSERT_EQ(module_.registerServer(), S_OK);
    ASSERT_EQ(module_.unregisterServer(), S_OK);
    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    // The ProgID keys and the TypeLib and Interface keys must all be gone from the root.
    EXPECT_EQ(t.root.SubkeyNames(), std::vector<std::string>{"CLSID"});
    EXPECT_EQ(t.root.Find("CLSID")->SubkeyNames(),
              std::vector<std::string>{"{01234567-89AB-CDEF-0123-456789ABCDEF}"});
    // A second removal finds nothing to do and succeeds.
    EXPECT_EQ(module_.unregisterServer(), S_OK);
}

TEST_F(ModuleRegistration, RegistrationOverACorruptRegistryFailsAndLeavesTheFile) {
    // Nothing has written the registry yet and ofstream does not create folders, so the parent has
    // to be made first.
    std::filesystem::create_directories(registry_.File().parent_path());
    // The value after @= lacks the quotes a string needs, which makes the file unparsable.
    const std::string broken = "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=broken\n";
    // The temporary stream is flushed and closed at the end of this statement, so the module sees
    // the whole text.
    std::ofstream(registry_.File()) << broken;
    EXPECT_EQ(module_.registerServer(), reg::REGISTRY_E_CORRUPT);
    EXPECT_EQ(module_.unregisterServer(), reg::REGISTRY_E_CORRUPT);
    // The text must match byte for byte: neither failing call may truncate, repair or rewrite a
    // file it could not parse.
    EXPECT_EQ(registry_.Text(), broken);
}

// Each state is built up and taken down in turn, so that at every check just one thing can be
// holding the module.
TEST_F(ModuleRegistration, CanUnloadOnlyWithoutLiveObjectsOrServerLocks) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    EXPECT_EQ(module_.canUnloadNow(), S_OK);  // registration holds nothing
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(module_.getClassObject(CLSID_MediaObject, IID_IClassFactory, factory.put_void()),
              S_OK);
    EXPECT_EQ(module_.canUnloadNow(), S_OK);  // a factory alone does not hold the module

    // A raw pointer is used so that the object dies at the explicit Release below, between two
    // checks.
    IMediaObject* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&object)),
              S_OK);
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    // The lock is taken before the object goes. After the release, the S_FALSE can then come from
    // the server lock alone.
    ASSERT_EQ(factory->LockServer(1), S_OK);
    object->Release();
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
    ASSERT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(module_.canUnloadNow(), S_OK);

    // A refused query destroys the new object at once.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(
        factory->CreateInstance(nullptr, IID_IMediaAtomImage, reinterpret_cast<void**>(&none)),
        E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // The object made for the refused query must have given back its count, or the module would
    // stay locked for good.
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

// The fixture keeps its own handle on the module throughout, so canUnloadNow stays callable even
// after the activation code has let go.
TEST_F(ModuleRegistration, CoCreateInstanceLoadsTheRegisteredModuleAndFreesItWhenUnused) {
    ASSERT_EQ(module_.registerServer(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Zorvansdk_media.MediaObject.1", &clsid), S_OK);
    IMediaObject* object = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    // Opening the same file twice gives one mapping, so the fixture's entry point sees the object
    // that CoCreateInstance made.
    EXPECT_EQ(module_.canUnloadNow(), S_FALSE);  // the same module, loaded once
    CoFreeUnusedLibraries();                     // the object keeps it loaded
    BSTR name = nullptr;
    // The parameter type is a non-const pointer, so the literal needs the cast.
    ASSERT_EQ(object->SetMediaName(const_cast<BSTR>(u"clip")), S_OK);
    ASSERT_EQ(object->GetMediaName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"clip");
    // The returned name belongs to the caller, who frees it with the task allocator.
    CoTaskMemFree(name);
    object->Release();
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
    CoFreeUnusedLibraries();

    // A registered class whose module file is gone, and a class not registered at all.
    ASSERT_EQ(reg::SetValue("CLSID\\" + reg::GuidText(CLSID_MediaAtom) + "\\InprocServer32", "",
                            registry_.Dir().string() + "/missing.so"),
              S_OK);
    IUnknown* unk = nullptr;
    // The class is found but its file is not, which gives a different code from the unregistered
    // class below.
    EXPECT_EQ(CoCreateInstance(CLSID_MediaAtom, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)),
              CO_E_DLLNOTFOUND);
    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(unk, nullptr);
}

// The fixture is not used here, because its handle would keep the module mapped for the whole test
// and the unload could not be seen.
TEST(ModuleActivation, FreeUnusedLibrariesUnloadsAModuleThatSaysSo) {
    zmtest::TempRegistry registry;
    {
        // The module is opened just long enough to register. The inner scope closes it, so the
        // load made by CoCreateInstance is the one under test.
        LoadedModule module;
        ASSERT_TRUE(module.ok());
        ASSERT_EQ(module.registerServer(), S_OK);
    }
    IUnknown* unk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MediaObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unk)),
              S_OK);
    CoFreeUnusedLibraries();
    // RTLD_NOLOAD returns a handle only if the module is already mapped, so it probes without
    // loading. A successful probe still adds a reference, which must be closed or it would hold
    // the module itself.
    void* kept = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(kept, nullptr) << "kept while alive";
    if (kept) ::dlclose(kept);
    unk->Release();
    // The object is gone by now, so this second call may drop the module that the first had to
    // keep.
    CoFreeUnusedLibraries();
    void* still = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "unloaded once unused";
    if (still) ::dlclose(still);
}

// Eight processes make twenty changes each, 160 in all, and parse the file after each of their own
// while the others may be writing.
TEST_F(ModuleRegistration, ConcurrentRegistrationsNeverTearTheFile) {
    constexpr int kProcesses = 8;
    constexpr int kIterations = 20;
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        // The child inherits the loaded module and the fixture across the fork. It reports through
        // its exit code and leaves with _exit, since returning would run the fixture's teardown
        // and the remaining tests a second time.
        if (children[p] == 0) {
            int code = 0;
            for (int i = 0; i < kIterations && code == 0; ++i) {
                // Process 0 starts by registering and process 1 by unregistering, and each then
                // alternates, so both operations are under way from the start.
                const bool registering = (i + p) % 2 == 0;
                if ((registering ? module_.registerServer() : module_.unregisterServer()) != S_OK)
                    code = 1;
                reg::Tree t;
                std::string message;
                // A parse failure overwrites code 1, so it is the one reported when both happen in
                // a round.
                if (reg::Load(&t, &message) != S_OK) code = 2;
            }
            ::_exit(code);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to read, so that case is caught first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: a registration step failed, 2: the file did not parse";
    }
    // Whatever the interleaving, a last registration leaves the complete set.
    ASSERT_EQ(module_.registerServer(), S_OK);
    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    EXPECT_EQ(t.root.SubkeyNames().size(), 14u * 2 + 3);
    EXPECT_EQ(t.root.Find("CLSID")->SubkeyNames().size(), 14u);
}
