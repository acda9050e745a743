// The events a media object sends, as a host sees them: one sink on _IMediaObjectEvents (log
// id 1) and one on _IEditObjectEvents (log id 2), connected until the log goes.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ZorvanMedia.h"
#include "runtime/ComPtr.h"
#include "tests/support/EventSink.h"

namespace zmtest {

class MediaEventLog {
public:
    MediaEventLog() = default;
    MediaEventLog(const MediaEventLog&) = delete;
    MediaEventLog& operator=(const MediaEventLog&) = delete;
    ~MediaEventLog() {
        if (mediaPoint_) mediaPoint_->Unadvise(mediaCookie_);
        if (editPoint_) editPoint_->Unadvise(editCookie_);
    }

    // Connects both sinks to source; identity is then the source's IUnknown (not held).
    void Connect(IUnknown* source) {
        com::ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, mediaPoint_.put()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IEditObjectEvents, editPoint_.put()));
        ASSERT_EQ(S_OK, mediaPoint_->Advise(&mediaSink_, &mediaCookie_));
        ASSERT_EQ(S_OK, editPoint_->Advise(&editSink_, &editCookie_));
        ASSERT_EQ(S_OK, source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        identity->Release();
    }

    std::vector<std::pair<int, ReceivedEvent>> log;
    IUnknown* identity = nullptr;

private:
    RecordingSink mediaSink_{IID__IMediaObjectEvents, &log, 1};
    RecordingSink editSink_{IID__IEditObjectEvents, &log, 2};
    com::ComPtr<IConnectionPoint> mediaPoint_, editPoint_;
    DWORD mediaCookie_ = 0, editCookie_ = 0;
};

}  // namespace zmtest
