// A video segment connected to its video file's events: the file's Delete reaches the
// segment's own RequestRelease through late-bound dispatch, so the segment lets go of the
// file and asks the host to release the segment too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Dispatch.h"
#include "tests/support/EventSink.h"
#include "tests/support/TempRegistry.h"

using com::ComPtr;

TEST(SegmentAsFileSink, FilesDeleteMakesTheSegmentReleaseItAndAskToBeReleased) {
    zmtest::TempRegistry registry;
    // The type library that serves the segment's dispatch is registered by the module.
    void* module = dlopen(ZM_BUILD_DIR "/lib/libzorvansdk_media.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(S_OK, reg());
    com::DispatchForgetLibraries();

    ComPtr<IMediaObject> file;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
    ComPtr<IVideoSegment> segment;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_VideoSegment, &segment));
    ASSERT_EQ(S_OK, segment->CreateVideoSegment(file.get(), 0.0f, 1.0f));

    // The host listens to the segment.
    std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
    zmtest::RecordingSink host(IID__IMediaObjectEvents, &log, 1);
    ComPtr<IConnectionPointContainer> segmentPoints;
    ASSERT_EQ(S_OK, segment.As(&segmentPoints));
    ComPtr<IConnectionPoint> segmentEvents;
    ASSERT_EQ(S_OK,
              segmentPoints->FindConnectionPoint(IID__IMediaObjectEvents, segmentEvents.put()));
    DWORD hostCookie = 0;
    ASSERT_EQ(S_OK, segmentEvents->Advise(&host, &hostCookie));

    // The segment listens to the file.
    ComPtr<IConnectionPointContainer> filePoints;
    ASSERT_EQ(S_OK, file.As(&filePoints));
    ComPtr<IConnectionPoint> fileEvents;
    ASSERT_EQ(S_OK, filePoints->FindConnectionPoint(IID__IMediaObjectEvents, fileEvents.put()));
    DWORD segmentCookie = 0;
    ASSERT_EQ(S_OK, fileEvents->Advise(segment.get(), &segmentCookie));

    {
        // The segment answers the event's dispatch call itself.
        ComPtr<IDispatch> asSink;
        ASSERT_EQ(S_OK, segment.As(&asSink));
        DISPID id = 0;
        LPOLESTR name = const_cast<LPOLESTR>(u"RequestRelease");
        ASSERT_EQ(S_OK, asSink->GetIDsOfNames(IID_NULL, &name, 1, 0x400, &id));
        EXPECT_EQ(3001, id);
    }
    ASSERT_EQ(S_OK, file->Delete());
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(3001, log[0].second.dispid);
    ComPtr<IMediaObject> segmentMedia;
    ASSERT_EQ(S_OK, segment.As(&segmentMedia));
    BSTR filename = nullptr;
    EXPECT_EQ(MEDIA_E_NOSOURCE, segmentMedia->GetMediaFilename(&filename));

    fileEvents->Unadvise(segmentCookie);
    segmentEvents->Unadvise(hostCookie);
    com::DispatchForgetLibraries();
}
