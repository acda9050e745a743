// The real module, loaded with dlopen, carries its own copy of the platform layer; the windows,
// main window and provider it uses are still the ones this host made and installed through the
// runtime.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "platform/draw/LogFont.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"
#include "tests/support/ComScriptedUi.h"

namespace {

const char* const kModulePath = ZM_BUILD_DIR "/lib/libzorvansdk_media.so";

// An object of the real module, made by its own class factory.
template <class I>
com::ComPtr<I> MakeInModule(void* module, REFCLSID clsid) {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    const auto get = reinterpret_cast<GetClassObject>(::dlsym(module, "DllGetClassObject"));
    com::ComPtr<I> made;
    if (!get) return made;
    com::ComPtr<IClassFactory> factory;
    if (get(clsid, IID_IClassFactory, factory.put_void()) != S_OK) return made;
    factory->CreateInstance(nullptr, IidOf<I>(), made.put_void());
    return made;
}

}  // namespace

TEST(HostServicesInTheModule, TheModuleUsesTheHostsWindowsMainWindowAndProvider) {
    void* module = ::dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << ::dlerror();
    {
        const auto ui = zmtest::ComScriptedUi::Create();
        IZmUiProvider* before = ZmSetUiProvider(ui.get());
        const ZM_HWND main = ZmCreateWindow();
        ZmSetMainWindow(main);

        // The still's open-file dialog is owned by the main window the host set.
        {
            auto still = MakeInModule<IStillImage>(module, CLSID_StillImage);
            ASSERT_TRUE(still);
            EXPECT_EQ(MEDIA_E_CANCELLED, still->CreateFromDialog());
            ASSERT_EQ(1u, ui->fileRequests.size());
            EXPECT_EQ(main, ui->fileRequests[0].owner);
        }
        EXPECT_NE(std::string::npos, ui->debugOutput.find("**** Deleting CStillImage!\n"))
            << "the module's debug output reaches the host's provider";

        // A title drawn on a window the host made; a window the host destroyed is none.
        platform::LOGFONTA font{};
        font.lfHeight = -32;
        std::strcpy(font.lfFaceName, "Arial");
        BSTR text = SysAllocString(u"Hello");
        for (bool live : {true, false}) {
            SCOPED_TRACE(live ? "live window" : "destroyed window");
            const ZM_HWND owner = ZmCreateWindow();
            if (!live) ZmDestroyWindow(owner);
            auto title = MakeInModule<ITitleImage>(module, CLSID_TitleImage);
            ASSERT_TRUE(title);
            EXPECT_EQ(S_OK, title->SetOwner(LONG(owner)));
            EXPECT_EQ(S_OK, title->CreateTitle(31, LONG_PTR(&font), 0xFFFFFF, 0x800000, 0, text));
            com::ComPtr<IMediaObject> media;
            ASSERT_EQ(S_OK, title->QueryInterface(IID_IMediaObject, media.put_void()));
            IUnknown* icon = nullptr;
            EXPECT_EQ(live, media->GetMediaIcon(&icon) == S_OK);
            EXPECT_EQ(live, icon != nullptr);
            if (icon) icon->Release();
            if (live) ZmDestroyWindow(owner);
        }
        SysFreeString(text);

        ZmDestroyWindow(main);
        IZmUiProvider* mine = ZmSetUiProvider(before);
        EXPECT_EQ(ui.get(), mine);
        if (mine) mine->Release();
        if (before) before->Release();
    }
    ::dlclose(module);
}
