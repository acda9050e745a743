// zmhost call end to end: register into a temp registry, then late-bound calls on real objects
// of the module, one output line per call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZorvanShared.h"
#include "tests/typelib/TypeLibSupport.h"

namespace {

// Runs the zmhost program as a child process and compares its exit status and printed lines with
// exact expected text. A test passes its arguments to Host, which quotes them for the shell,
// collects standard output and decodes the status. The fixture runs the register command first,
// because the calls need the type libraries registered. Some tests then unregister a library from
// within the test process and expect the next run of the program to notice.
const std::string kHost = std::string(ZM_BUILD_DIR) + "/bin/zmhost";

// status is the program's exit code, or -1 when it could not be started or did not exit normally.
struct HostRun {
    int status;
    std::string out;
};

// Wraps the text in single quotes so the shell takes it literally. A single quote inside closes
// the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Quoting matters for more than spaces: a bare semicolon would end the shell command instead of
// reaching the program as a separator.
HostRun Host(const std::vector<std::string>& args) {
    std::string command = Quote(kHost);
    for (const std::string& a : args) command += " " + Quote(a);
    // Standard error is dropped, so the tests compare standard output alone.
    command += " 2>/dev/null";
    HostRun r{-1, {}};
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the child and returns a wait status, which has to be decoded before it can
    // be compared with an exit code.
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class HostCall : public ::testing::Test {
protected:
    void SetUp() override {
        const HostRun reg = Host({"register"});
        ASSERT_EQ(reg.status, 0) << reg.out;
    }
    // As a member it is constructed before SetUp runs the register command, and it lives until the
    // test is over.
    zmtest::TypeLibRegistry registry_;
};

}  // namespace

TEST_F(HostCall, CallsOnOneObjectPrintTheirResultsAndOutParameters) {
    // Semicolons separate calls on the same object, which is why the second call reads back the
    // name set by the first.
    const HostRun r =
        Host({"call", "Zorvansdk_media.MediaObject.1", "IMediaObject.SetMediaName", "Beach trip",
              ";", "IMediaObject.GetMediaName", ";", "imediaobject.getmediatype", ";",
              "IMediaObject.SetMediaType", "{6A9578FE-DC73-41ED-B980-B33298D1A776}", ";",
              "IMediaObject.GetMediaIcon"});
    // A failure returned by the method itself is only printed. The run goes on past 0x80004001 and
    // still exits with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "IMediaObject.SetMediaName hr=0x00000000\n"
        "IMediaObject.GetMediaName hr=0x00000000 name=Beach trip\n"
        "imediaobject.getmediatype hr=0x00000000 type={87AA6F9B-26C5-4AB8-8ADD-A1E836615C65}\n"
        "IMediaObject.SetMediaType hr=0x80004001\n"
        "IMediaObject.GetMediaIcon hr=0xB1000001 icon=null\n");
}

TEST_F(HostCall, NumbersPrintInTheirShortestForm) {
    // The expected size follows from the format: 0.25 s at 8000 Hz, one channel and 2 bytes per
    // sample make 4000 bytes.
    const HostRun r =
        Host({"call", "Zorvansdk_media.MediaAtomAudio.1", "IMediaAtomAudio.SetFormat", "1", "8000",
              "16", ";", "IMediaAtomAudio.GetFormat", ";", "IMediaAtomAudio.CreateNewAudioSample",
              "0.25", "0", ";", "IMediaAtom.GetSampleSize", ";", "IMediaAtom.GetMediaAtomType"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "IMediaAtomAudio.SetFormat hr=0x00000000\n"
        "IMediaAtomAudio.GetFormat hr=0x00000000 numChannels=1 sampleRate=8000 numSampleBits=16\n"
        "IMediaAtomAudio.CreateNewAudioSample hr=0x00000000\n"
        "IMediaAtom.GetSampleSize hr=0x00000000 size=4000\n"
        "IMediaAtom.GetMediaAtomType hr=0x00000000 type={D4B08522-3BDF-488C-B0C3-FC11A8FCA7C7}\n");
    // No format is set here, so the atom's default applies. 17640 bytes for 0.1 s is 176400 bytes
    // per second, as 44100 Hz, two channels and 16 bits give. The pointer differs between runs, so
    // only the text around it is compared.
    const HostRun bits =
        Host({"call", "Zorvansdk_media.MediaAtomAudio.1", "IMediaAtomAudio.CreateNewAudioSample",
              "0.1", "0", ";", "IMediaAtom.GetBits"});
    EXPECT_EQ(bits.status, 0);
    EXPECT_NE(bits.out.find("IMediaAtom.GetBits hr=0x00000000 ptr=0x"), std::string::npos)
        << bits.out;
    EXPECT_NE(bits.out.find(" sampleSize=17640 sampleTimeLen=0.1\n"), std::string::npos)
        << bits.out;
}

TEST_F(HostCall, CallsThatCannotBeMadePrintTheDispatchErrorAndFail) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // The codes tell the stages apart: 0x80020006 is an unknown name, 0x80004002 an interface the
    // object lacks, 0x80020005 an argument that cannot be converted and 0x8002000E a wrong
    // argument count.
    const Row rows[] = {
        {"misspelt method",
         {"IMediaObject.GetMediaNam"},
         "IMediaObject.GetMediaNam hr=0x80020006\n"},
        {"misspelt interface",
         {"IMediaObjekt.GetMediaName"},
         "IMediaObjekt.GetMediaName hr=0x80020006\n"},
        {"an event interface",
         {"_IMediaObjectEvents.RequestRelease", "0"},
         "_IMediaObjectEvents.RequestRelease hr=0x80020006\n"},
        {"an interface the class does not answer",
         {"IMediaAtom.Clear"},
         "IMediaAtom.Clear hr=0x80004002\n"},
        {"an argument of the wrong kind",
         {"IMediaObject.SaveToDisk", "three"},
         "IMediaObject.SaveToDisk hr=0x80020005\n"},
        {"a missing argument",
         {"IMediaObject.SetSelected"},
         "IMediaObject.SetSelected hr=0x8002000E\n"},
        {"an extra argument", {"IMediaObject.Delete", "1"}, "IMediaObject.Delete hr=0x8002000E\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"call", "Zorvansdk_media.MediaObject.1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.insert(args.end(), {";", "IMediaObject.Delete"});  // never reached
        const HostRun r = Host(args);
        // Exit status 1 marks a call that could not be dispatched, and the missing line for Delete
        // shows that the run stopped there.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, row.out);
    }
    const HostRun unknownClass =
        Host({"call", "Zorvansdk_media.NoSuchThing.1", "IMediaObject.Delete"});
    EXPECT_EQ(unknownClass.status, 1);
    // Without an object no call is attempted, so not even a result line is printed.
    EXPECT_EQ(unknownClass.out, "");
}

TEST_F(HostCall, WithoutTheTypeLibraryRegisteredNoCallIsMade) {
    ASSERT_EQ(UnRegisterTypeLib(LIBID_ZORVANMEDIALib, 1, 0, 0x409, SYS_LINUX64), S_OK);
    const HostRun r = Host({"call", "Zorvansdk_media.MediaObject.1", "IMediaObject.Delete"});
    EXPECT_EQ(r.status, 1);
    // 0x8002801D is TYPE_E_LIBNOTREGISTERED. The class can still be created, but its methods
    // cannot be looked up.
    EXPECT_EQ(r.out, "IMediaObject.Delete hr=0x8002801D\n");
}

TEST_F(HostCall, AudioSegmentDispatchGoesThroughTheSiblingLibrary) {
    const std::vector<std::string> calls = {"call", "Zorvansdk_media.AudioSegment.1",
                                            "IMediaSampleSource.GetStreamsAvail", ";",
                                            "IMediaObject.GetMediaName"};
    const HostRun registered = Host(calls);
    EXPECT_EQ(registered.status, 0);
    EXPECT_EQ(registered.out,
              "IMediaSampleSource.GetStreamsAvail hr=0x00000000 streams=2\n"
              "IMediaObject.GetMediaName hr=0x00000000 name=\n");

    ASSERT_EQ(UnRegisterTypeLib(LIBID_ZorvanSharedLib, 1, 0, 0, SYS_LINUX64), S_OK);
    const HostRun sampleSource = Host(calls);
    // The first failure ends the run, so IMediaObject needs a run of its own below.
    EXPECT_EQ(sampleSource.status, 1);
    EXPECT_EQ(sampleSource.out, "IMediaSampleSource.GetStreamsAvail hr=0x8002801D\n");
    // The media library describes IMediaObject too, but this class serves it from the sibling.
    const HostRun mediaObject =
        Host({"call", "Zorvansdk_media.AudioSegment.1", "IMediaObject.GetMediaName"});
    EXPECT_EQ(mediaObject.status, 1);
    EXPECT_EQ(mediaObject.out, "IMediaObject.GetMediaName hr=0x8002801D\n");
    const HostRun other =
        Host({"call", "Zorvansdk_media.MediaObject.1", "IMediaObject.GetMediaName"});
    // Another class still answers the same method, which shows that the media library is still
    // registered and that only the sibling is gone.
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "IMediaObject.GetMediaName hr=0x00000000 name=\n");
}
