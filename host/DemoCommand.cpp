// zmhost demo: makes its own sample media, builds a project with every kind of item, saves
// it, loads it back into new objects, renders the loaded project and draws the items' icons
// on one contact sheet.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/Commands.h"
#include "host/HostSupport.h"
#include "host/Pictures.h"
#include "host/Project.h"
#include "host/ProjectRender.h"
#include "host/RenderOutput.h"
#include "platform/writers/AudioEncoder.h"
#include "platform/writers/JpegFile.h"
#include "platform/writers/MovieWriter.h"
#include "platform/writers/PngFile.h"

namespace zmhost {

// Plain text that repeats values set elsewhere: the default folder comes from RunDemo, the file
// names from the steps below. Change them together.
const char kDemoUsage[] =
    "usage: zmhost demo [-o DIR] [--size WxH]\n"
    "\n"
    "Shows the library at work, in DIR (default ./zmhost-demo), with nothing outside it:\n"
    "  1. registers the modules in DIR/registry.reg (ZORVAN_REGISTRY is set to it);\n"
    "  2. makes sample media: a test-pattern video with a tone (AVI, MPEG-4 Visual), a WAV,\n"
    "     an MP3 (when an MP3 encoder exists), a JPEG and a PNG;\n"
    "  3. builds a project of a video segment cut from the video, a still, a title, a WAV\n"
    "     segment, an MP3 segment and a movie description, and saves it as DIR/demo.zmp;\n"
    "  4. loads the project back into new objects and renders it to DIR/demo.mp4 and\n"
    "     DIR/demo.wav (frame size --size, default 320x240);\n"
    "  5. draws every item's large and small icon on DIR/icons.png.\n";

namespace {

namespace fs = std::filesystem;
// Passed to ReportError, so messages begin with "zmhost demo:". It has to stay equal to the name
// in kDemoCommand.
const char* kCmd = "demo";

// The frame rate should divide kRate evenly, because MakeClip gives each picture a whole number of
// audio samples: 44100 / 25 = 1764.
constexpr int kClipWidth = 320, kClipHeight = 240, kClipFps = 25;
constexpr double kClipSeconds = 4.0;
constexpr int kRate = 44100;

// Returns interleaved samples, the same value in each channel of a frame. Four seconds in stereo
// give 176400 frames, so 352800 floats.
std::vector<float> Tone(double seconds, double hz, int channels, double level) {
    const std::size_t frames = std::size_t(seconds * kRate);
    std::vector<float> out(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        // A short fade at both ends keeps the joins free of clicks.
        const double t = double(i) / kRate;
        // The gain rises from 0 to 1 over the first 0.02 s (882 frames) and falls the same way at
        // the end. The smallest of the three terms wins, so a tone shorter than 0.04 s never
        // reaches full level.
        const double fade = std::min({1.0, t / 0.02, (seconds - t) / 0.02});
        const float v = float(level * fade * std::sin(2.0 * M_PI * hz * t));
        for (int c = 0; c < channels; ++c) out[i * std::size_t(channels) + std::size_t(c)] = v;
    }
    return out;
}

// Colour bars with a grey square that moves one step per frame: every frame differs.
void TestPattern(int n, int w, int h, std::vector<std::uint8_t>* bottomUp) {
    // The triples are in blue, green, red order, which makes the bars white, yellow, cyan, green,
    // magenta, red, blue and black from left to right.
    static const std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0},
                                            {0, 255, 0},     {255, 0, 255}, {0, 0, 255},
                                            {255, 0, 0},     {0, 0, 0}};
    bottomUp->assign(std::size_t(w) * std::size_t(h) * 3, 0);
    // At 320x240 the box is 48 pixels wide and bx steps by 4 through 0 to 268, starting over at
    // frame 68. The modulus keeps the box inside the picture and needs w greater than h / 5.
    const int box = h / 5, bx = (n * 4) % (w - box), by = h / 2 - box / 2;
    for (int y = 0; y < h; ++y) {
        // y counts from the top of the picture while the buffer starts with the bottom row, so y =
        // 0 lands in the last row. Rows are packed without padding, which matches the stride
        // MakeClip passes.
        std::uint8_t* row = bottomUp->data() + std::size_t(h - 1 - y) * std::size_t(w) * 3;
        for (int x = 0; x < w; ++x) {
            // With w = 320 each bar is 40 pixels wide: x = 39 gives 0, x = 40 gives 1 and x = 319
            // gives 7.
            const std::uint8_t* c = bars[std::min(x * 8 / w, 7)];
            const bool inBox = x >= bx && x < bx + box && y >= by && y < by + box;
            row[x * 3] = inBox ? 96 : c[0];
            row[x * 3 + 1] = inBox ? 96 : c[1];
            row[x * 3 + 2] = inBox ? 96 : c[2];
        }
    }
}

// Writes pictures and sound in step, one frame of each per turn, and sets *error on each failing
// path. The file counts as made only after Finish succeeds.
bool MakeClip(const std::string& path, std::string* error) {
    platform::MovieSettings s;
    s.container = platform::MovieContainer::Avi;
    s.width = kClipWidth;
    s.height = kClipHeight;
    s.frameRateNum = kClipFps;
    auto writer = platform::MovieWriter::Open(path, s, error);
    if (!writer) return false;
    const std::vector<float> tone = Tone(kClipSeconds, 440.0, 2, 0.3);
    const int frames = int(kClipSeconds * kClipFps);
    // Counted in floats, not frames: 1764 sample frames of two channels are 3528. Over 100
    // pictures that uses up exactly the 352800 floats of the tone.
    const std::size_t perFrame = std::size_t(kRate / kClipFps) * 2;
    std::vector<std::uint8_t> pixels;
    for (int n = 0; n < frames; ++n) {
        TestPattern(n, kClipWidth, kClipHeight, &pixels);
        const std::size_t at = std::size_t(n) * perFrame;
        // The span points into tone and copies nothing. The min keeps the last piece within the
        // vector should the clip constants change.
        const std::span<const float> audio(tone.data() + at, std::min(perFrame, tone.size() - at));
        if (!writer->WriteFrame(pixels.data(), kClipWidth * 3) || !writer->WriteAudio(audio)) {
            *error = "the encoder failed";
            return false;
        }
    }
    if (!writer->Finish()) {
        *error = "cannot complete the file";
        return false;
    }
    return true;
}

// A picture: a gradient sky over a green field with a sun, as the still.
Image Landscape(int w, int h, bool night) {
    // Filled from the top row down, in blue, green, red order, unlike the bottom-up buffer of
    // TestPattern.
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.Row(y) + std::size_t(x) * 3;
            const bool field = y > h * 2 / 3;
            // Runs from 0 at the top towards 255 at the bottom. The sky ends at two thirds of the
            // height, where the value is 170, so the green below reaches at most 120 + 85 = 205
            // and fits a byte.
            const int sky = 255 * y / h;
            const int dx = x - w * 3 / 4, dy = y - h / 4;
            // Compares squared distances to avoid a root. At 320x240 the sun is centred on (240,
            // 60) with a radius of 30. It is tested before the field, so it would cover the field
            // if they met.
            const bool sun = dx * dx + dy * dy < (h / 8) * (h / 8);
            if (sun) {
                p[0] = 40;
                p[1] = night ? 230 : 200;
                p[2] = 255;
            } else if (field) {
                p[0] = 30;
                p[1] = std::uint8_t(140 + (x % 16));
                p[2] = 40;
            } else {
                p[0] = 255;
                p[1] = std::uint8_t(night ? 40 + sky / 4 : 120 + sky / 2);
                p[2] = std::uint8_t(night ? 30 : sky / 3);
            }
        }
    return img;
}

// The result only points at the image's pixels, so the image must outlive it and keep its size.
// The stride assumes rows packed at three bytes per pixel; being positive, it steps forward from
// the image's first row.
platform::PixelBuffer Pixels(Image& img) {
    platform::PixelBuffer b;
    b.bits = img.bgr.data();
    b.width = img.width;
    b.height = img.height;
    b.stride = std::ptrdiff_t(img.width) * 3;
    b.bytesPerPixel = 3;
    return b;
}

// Only S_OK passes. Other success codes such as S_FALSE are reported as failures too. The detail
// is the name of the failing call, as the item creators set it.
bool Check(HRESULT hr, const std::string& what, const std::string& detail) {
    if (hr == S_OK) return true;
    ReportError(kCmd, what + ": " + detail + " failed: " + CodeExplained(hr));
    return false;
}

// One cell per item: its large icon, its small icon and its name.
bool ContactSheet(const Project& project, const std::string& path, std::string* summary) {
    // A cell holds the large icon (at most 120x90) from x = 8, the small one (at most 60x45) from
    // x = 140 and two text lines below y = 98. Changing one of these sizes means checking the
    // offsets used further down.
    constexpr int kCellW = 220, kCellH = 130, kColumns = 3;
    const int n = int(project.Size());
    // Rounds up: six items take two rows and seven take three. The lower bound of one row keeps
    // the sheet from having no height when the project is empty.
    const int rows = std::max(1, (n + kColumns - 1) / kColumns);
    Image sheet(kCellW * kColumns, kCellH * rows, 0x303030);
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        const Item& item = project.At(std::size_t(i));
        // Cells fill row by row: item index 4 goes to column 1 of row 1, at (220, 130).
        const int cx = (i % kColumns) * kCellW, cy = (i / kColumns) * kCellH;
        IMediaObject* owner = item.object.get();
        for (int small = 0; small < 2; ++small) {
            IUnknown* picture = nullptr;
            const HRESULT hr =
                small ? owner->GetSmallMediaIcon(&picture) : owner->GetMediaIcon(&picture);
            // Adopt takes over the reference the call handed out, so it is released at the end of
            // this turn on every path, including a picture that cannot be converted.
            auto ref = com::ComPtr<IUnknown>::Adopt(picture);
            Image icon;
            if (hr == S_OK && picture && PictureToImage(picture, &icon) == S_OK) {
                const Image fitted = small ? ScaleToFit(icon, 60, 45) : ScaleToFit(icon, 120, 90);
                Blit(sheet, fitted, cx + (small ? 140 : 8), cy + 8);
                ++drawn;
            } else {
                // A missing icon is not an error: a label takes its place and the sheet goes on.
                // Only icons really drawn are counted, so the summary can show fewer than two per
                // item.
                DrawLabel(sheet, cx + (small ? 140 : 8), cy + 8 + (small ? 10 : 30),
                          small ? "no small icon" : "no icon", 0x8080FF, 11);
            }
        }
        // Numbered from 1, while the loop index starts at 0.
        DrawLabel(sheet, cx + 8, cy + 102, std::to_string(i + 1) + ". " + ItemName(item), 0xFFFFFF,
                  13);
        DrawLabel(sheet, cx + 8, cy + 116, KindLabel(item.kind), 0xA0A0A0, 11);
    }
    std::string error;
    if (!SavePng(path, sheet, &error)) {
        ReportError(kCmd, error);
        return false;
    }
    *summary = std::to_string(drawn) + " icons of " + std::to_string(n) + " items";
    return true;
}

// The demo's folder and what it wrote there, one line per file.
struct DemoFolder {
    // Made absolute by PrepareFolder, which has to run before In() is used; until then In() would
    // give names relative to the current folder.
    fs::path dir;
    std::vector<std::string> wrote;
    std::string In(const char* name) const { return (dir / name).string(); }
};

// -o DIR and --size WxH; 0 when they are good, else the exit status (reported).
int ParseDemoArgs(const Args& args, std::string* dir, RenderSettings* settings) {
    // When an option is given twice the last one wins. Each value is taken with ++i, so a value
    // that looks like an option is not read as one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Checked before either branch reads args[++i], which would otherwise run past the end for
        // a trailing "-o".
        if ((a == "-o" || a == "--size") && i + 1 >= args.size()) {
            ReportError(kCmd, a + " needs a value");
            return 2;
        }
        if (a == "-o") {
            *dir = args[++i];
        } else if (a == "--size") {
            const std::string v = args[++i];
            // ParseSize accepts odd sizes, so evenness is tested here: 321x240 parses and is then
            // refused. The settings may have been written by that time, which does no harm because
            // the caller stops on a nonzero result.
            if (!ParseSize(v, &settings->width, &settings->height) || settings->width % 2 ||
                settings->height % 2) {
                ReportError(kCmd, "--size wants even WIDTHxHEIGHT, not '" + v + "'");
                return 2;
            }
        } else {
            ReportError(kCmd, "unknown argument '" + a + "' (see --help)");
            return 2;
        }
    }
    return 0;
}

// 1. The folder, and a registry of its own in it.
bool PrepareFolder(const std::string& dir, DemoFolder* folder) {
    // The result of creating the folder is not looked at, since the test after it settles the
    // matter for a new and an already present folder alike.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        ReportError(kCmd, dir + ": cannot create the folder");
        return false;
    }
    // Absolute, so that every path built from it, including those given to the items, does not
    // depend on the current folder.
    folder->dir = fs::absolute(dir).lexically_normal();
    ::setenv("ZORVAN_REGISTRY", folder->In("registry.reg").c_str(), 1);
    // Must come after the variable is set, so that registration is directed to the demo's own
    // file. The variable is replaced even if the user had set it, and it stays set for the rest of
    // the process.
    if (RunRegister({}) != 0) {
        ReportError(kCmd, "registration failed");
        return false;
    }
    return true;
}

// 2. Sample media: the clip, a WAV, an MP3 where an encoder exists (*haveMp3), a JPEG and a
// PNG.
bool MakeSampleMedia(DemoFolder* folder, bool* haveMp3) {
    // Each file is listed in wrote only after it was written. The descriptions are fixed text, so
    // a change to a tone, a size or the clip constants needs the same change there.
    std::string error;
    const std::string clip = folder->In("clip.avi");
    if (!MakeClip(clip, &error)) {
        ReportError(kCmd, clip + ": " + error);
        return false;
    }
    folder->wrote.push_back(clip +
                            "  test-pattern video, 4 s, 320x240, MPEG-4 Visual, 440 Hz tone");
    const std::vector<float> tone = Tone(3.0, 660.0, 2, 0.25);
    if (!platform::WriteWavFile(folder->In("tone.wav"), platform::WavEncoding::Pcm16, 2, kRate,
                                tone)) {
        ReportError(kCmd, folder->In("tone.wav") + ": cannot write");
        return false;
    }
    folder->wrote.push_back(folder->In("tone.wav") + "  WAV, 3 s, 660 Hz, 44100 Hz stereo 16-bit");
    const std::vector<float> tune = Tone(2.0, 330.0, 2, 0.25);
    *haveMp3 = platform::WriteMp3File(folder->In("tune.mp3"), 2, kRate, tune);
    // A false result does not end the demo: BuildProject is told through haveMp3 and leaves the
    // MP3 segment out.
    if (*haveMp3)
        folder->wrote.push_back(folder->In("tune.mp3") + "  MP3, 2 s, 330 Hz");
    else
        std::printf("no MP3 encoder is available: the demo goes without an MP3 segment\n");
    Image photo = Landscape(320, 240, false);
    if (!platform::WriteJpeg(folder->In("photo.jpg"), Pixels(photo))) {
        ReportError(kCmd, folder->In("photo.jpg") + ": cannot write");
        return false;
    }
    folder->wrote.push_back(folder->In("photo.jpg") + "  JPEG, 320x240");
    Image poster = Landscape(160, 120, true);
    if (!platform::WritePng(folder->In("poster.png"), Pixels(poster))) {
        ReportError(kCmd, folder->In("poster.png") + ": cannot write");
        return false;
    }
    folder->wrote.push_back(folder->In("poster.png") +
                            "  PNG, 160x120 (the movie description's thumbnail)");
    return true;
}

// 3. The project: a video track of a segment, a still and a title; WAV and MP3 audio; a
// movie description. Saved to projectPath.
bool BuildProject(const DemoFolder& folder, bool haveMp3, const std::string& projectPath) {
    // Declared first so that it is destroyed last: the project and the item release their objects
    // before CoUninitialize runs. The same order is needed in LoadRenderAndDraw.
    ComScope com;
    Project project;
    std::string what;
    // Checks the result, moves the item into the project and then resets it, so that a length or
    // start set for one item cannot carry over to the next. The text in what is read by reference,
    // after the creating call in the argument list has filled it.
    auto add = [&](HRESULT hr, Item& item, const std::string& subject) {
        if (!Check(hr, subject, what)) return false;
        project.Add(std::move(item));
        item = Item{};
        return true;
    };
    Item item;
    if (!add(
            CreateFileItem(folder.In("clip.avi"), ItemKind::VideoSegment, 0.25, 0.75, &item, &what),
            item, "clip.avi"))
        return false;
    HRESULT hr = CreateFileItem(folder.In("photo.jpg"), ItemKind::Still, 0, 1, &item, &what);
    // Set after the item is created, so that nothing the creator stores in it can replace the
    // value. If creation failed, add refuses the item and the value is dropped.
    item.length = 1.5;
    if (!add(hr, item, "photo.jpg")) return false;
    TitleSpec title;
    title.text = "Zorvan media\r\ndemo";
    title.height = 32;
    hr = CreateTitleItem(title, &item, &what);
    item.length = 1.5;
    if (!add(hr, item, "the title")) return false;
    hr = CreateFileItem(folder.In("tone.wav"), ItemKind::WavSegment, 0, 1, &item, &what);
    // The 3 s tone plays from 0.5 to 3.5 s and the 2 s MP3 starts at 3.0, so the two overlap for
    // half a second.
    item.start = 0.5;
    if (!add(hr, item, "tone.wav")) return false;
    if (haveMp3) {
        hr = CreateFileItem(folder.In("tune.mp3"), ItemKind::Mp3Segment, 0, 1, &item, &what);
        item.start = 3.0;
        if (!add(hr, item, "tune.mp3")) return false;
    }
    MovieSpec movie;
    movie.name = "Demo movie";
    movie.description = "The test pattern, a photo, a title and two tones";
    movie.thumbnail = folder.In("poster.png");
    movie.length = 5.0;
    // fileCount has to agree with the number of entries filled in files, which has room for four.
    movie.files[0] = folder.In("clip.avi");
    movie.fileCount = 1;
    if (!add(CreateMovieItem(movie, &item, &what), item, "the movie description")) return false;
    std::string error;
    if (!project.Save(projectPath, &error)) {
        ReportError(kCmd, error);
        return false;
    }
    std::printf("built and saved a project of %zu items\n", project.Size());
    return true;
}

// 4. and 5. The project loaded back into new objects, rendered to MP4 and WAV, and its items'
// icons on one sheet.
bool LoadRenderAndDraw(DemoFolder* folder, const std::string& projectPath,
                       const RenderSettings& settings) {
    // A new scope and an empty project: the objects made by BuildProject are gone by now, so what
    // is rendered comes from the saved file alone.
    ComScope com;
    Project loaded;
    if (!LoadProjectReporting(loaded, projectPath, kCmd)) return false;
    for (std::size_t i = 0; i < loaded.Size(); ++i)
        std::printf("loaded item %s\n", loaded.Label(i).c_str());
    std::string summary;
    // Progress is shown only on a terminal, which keeps it out of redirected error output.
    const bool progress = StderrIsTerminal();
    for (const auto& [name, kind] :
         {std::pair{"demo.mp4", OutputKind::Mp4}, std::pair{"demo.wav", OutputKind::Wav}}) {
        // Any result but Complete ends the demo before the later outputs are made. The summary is
        // reused for each file, so it is copied into the list before the next render.
        if (RenderToFile(loaded, folder->In(name), kind, settings, progress, kCmd, &summary) !=
            RenderResult::Complete)
            return false;
        folder->wrote.push_back(folder->In(name) + "  " + summary);
    }
    if (!ContactSheet(loaded, folder->In("icons.png"), &summary)) return false;
    folder->wrote.push_back(folder->In("icons.png") + "  contact sheet: " + summary);
    return true;
}

}  // namespace

// Returns 2 for bad arguments, 1 when a step fails and 0 when all is done. The steps build on each
// other and stop at the first failure; files already made stay in the folder.
int RunDemo(const Args& args) {
    std::string dir = "zmhost-demo";
    RenderSettings settings;
    if (const int rc = ParseDemoArgs(args, &dir, &settings)) return rc;
    DemoFolder folder;
    bool haveMp3 = false;
    if (!PrepareFolder(dir, &folder) || !MakeSampleMedia(&folder, &haveMp3)) return 1;
    const std::string projectPath = folder.In("demo.zmp");
    if (!BuildProject(folder, haveMp3, projectPath)) return 1;
    // Added here because BuildProject takes the folder as const and cannot extend the list itself.
    folder.wrote.push_back(projectPath + "  the project");
    if (!LoadRenderAndDraw(&folder, projectPath, settings)) return 1;

    std::printf("\nthe demo wrote:\n");
    for (const std::string& w : folder.wrote) std::printf("  %s\n", w.c_str());
    std::printf("registry: %s\n", folder.In("registry.reg").c_str());
    return 0;
}

// A const object at namespace scope is normally private to its source file; the extern declaration
// in Commands.h is what lets main.cpp refer to it.
const Command kDemoCommand = {"demo",
                              "make sample media and a project, render it and show what came out",
                              kDemoUsage, &RunDemo};

}  // namespace zmhost
