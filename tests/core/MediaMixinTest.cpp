// A class built from the media mixins overrides a slot by defining that one method.
#include <gtest/gtest.h>

#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "audio/AudioItem.h"
#include "core/MediaContracts.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace {

class TimedAudioItem final
    : public com::Object<
          TimedAudioItem,
          com::Impl<IMediaObject, zm::AudioItemImpl<&IID_IAudioSegment, &CLSID_AudioSegment>>,
          com::Impl<IZorvanDragObject, zm::MediaDragObjectImpl<TimedAudioItem>>> {
public:
    HRESULT GetMediaDuration(double* duration) noexcept override {
        *duration = 2.5;
        return S_OK;
    }
    HRESULT GetMediaIcon(IUnknown** icon) noexcept override {
        *icon = nullptr;
        return MEDIA_E_PICTURE;
    }
};

}  // namespace

TEST(MediaMixins, AnOverriddenSlotWinsAndTheOthersStayTheMixins) {
    TimedAudioItem* raw = nullptr;
    ASSERT_EQ(S_OK, TimedAudioItem::Make(&raw));
    auto item = com::ComPtr<TimedAudioItem>::Adopt(raw);
    IMediaObject* media = item.get();

    double duration = 0.0;
    ASSERT_EQ(S_OK, media->GetMediaDuration(&duration));
    EXPECT_EQ(2.5, duration);
    // The drag picture is the class's own icon, through the slot it overrides.
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_PICTURE, static_cast<IZorvanDragObject*>(item.get())->GetDragIcon(&icon));
    EXPECT_EQ(nullptr, icon);

    // The mixin's slots: kind, name, and the ones that do nothing.
    GUID type = GUID_NULL;
    ASSERT_EQ(S_OK, media->GetMediaType(&type));
    EXPECT_TRUE(type == IID_IAudioSegment);
    EXPECT_EQ(E_NOTIMPL, media->SetMediaType(IID_IMediaObject));
    std::u16string given = u"piano";
    ASSERT_EQ(S_OK, media->SetMediaName(given.data()));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, media->GetMediaName(&name));
    EXPECT_EQ(given, std::u16string(name));
    CoTaskMemFree(name);
    EXPECT_EQ(S_OK, media->Delete());
    EXPECT_EQ(S_OK, media->SetSelected(1));
}
