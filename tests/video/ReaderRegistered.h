// The media reader module registered in a registry of the test's own, as a host's set-up
// does, and the calls the suites that render through it repeat.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"

namespace zmtest {

// Registers the reader module in a registry of the test's own, as a host's set-up does.
class ReaderRegistered : public ::testing::Test {
protected:
    void SetUp() override {
        registry = std::make_unique<TempRegistry>();
        module = dlopen(ZM_BUILD_DIR "/lib/libzorvan_reader.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, module) << dlerror();
        auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
        ASSERT_NE(nullptr, reg);
        ASSERT_EQ(S_OK, reg());
    }
    void TearDown() override { registry.reset(); }

    std::string Make(const std::string& name, const MediaSpec& spec) {
        const std::string path = dir.Path(name);
        std::string why;
        if (!WriteTestMedia(path, spec, &why)) {
            ADD_FAILURE() << name << ": " << why;
            return {};
        }
        return path;
    }

    com::ComPtr<IVideoSegment> Segment(const std::string& path) {
        com::ComPtr<IVideoSegment> segment;
        EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_VideoSegment, &segment));
        const std::u16string wide = com::Utf8ToUtf16(path);
        EXPECT_EQ(S_OK, segment->CreateFromFile(const_cast<BSTR>(wide.c_str())));
        return segment;
    }

    std::unique_ptr<TempRegistry> registry;
    void* module = nullptr;
    TempDir dir;
};

// What one request delivered: the atoms' bytes, copied, and the frame's size.
struct Atoms {
    HRESULT hr = S_OK;
    std::vector<std::uint8_t> image, audio;
    int width = 0, height = 0;
};

// One GetSamples call, the atoms released again; withAudio false asks for the image only.
inline Atoms Pull(IMediaSampleSource* source, double t0, double t1, bool withAudio = true) {
    Atoms a;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    a.hr = source->GetSamples(&image, withAudio ? &audio : nullptr, t0, t1);
    auto bits = [](IUnknown* atom) {
        com::ComPtr<IMediaAtom> m;
        com::QueryTo(atom, &m);
        void* p = nullptr;
        LONG size = 0;
        m->GetBits(&p, &size, nullptr);
        auto* b = static_cast<std::uint8_t*>(p);
        return b ? std::vector<std::uint8_t>(b, b + size) : std::vector<std::uint8_t>();
    };
    if (image) {
        a.image = bits(image);
        com::ComPtr<IMediaAtomImage> img;
        com::QueryTo(image, &img);
        int d = 0;
        img->GetImageInfo(&a.width, &a.height, &d);
        image->Release();
    }
    if (audio) {
        a.audio = bits(audio);
        audio->Release();
    }
    return a;
}

}  // namespace zmtest
