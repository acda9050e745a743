// The host services of the runtime: the window table, the main window and the slot of the
// user-interface provider; and the process slots the platform code's test hooks use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "runtime/HostServices.h"
#include "runtime/ProcessSlots.h"

namespace {

// A provider that answers nothing and counts its references, so the tests see which of them
// the runtime holds.
class CountedProvider final : public IZmUiProvider {
public:
    // The count starts at 1, and that reference belongs to whoever called new. Installing the
    // provider does not use it up, so the creator still has to release it.
    explicit CountedProvider(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    // Both accepted interfaces answer with the same pointer and add a reference for the caller.
    // Any other request clears the output before it fails, so a caller never reads a stale
    // pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IZmUiProvider) {
            *ppv = static_cast<IZmUiProvider*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ULONG(++count_); }
    ULONG Release() noexcept override {
        // The new count is kept in a local because the object may be deleted before the return,
        // after which count_ can no longer be read.
        const int left = --count_;
        if (left == 0) {
            ++*destroyed_;
            delete this;
        }
        return ULONG(left);
    }
    int References() const { return count_.load(); }

    HRESULT OpenFile(const ZmOpenFileRequest*, char** path) noexcept override {
        if (path) *path = nullptr;
        return E_NOTIMPL;
    }
    HRESULT MessageBox(ZM_HWND, const char*, const char*, std::uint32_t,
                       std::int32_t* button) noexcept override {
        if (button) *button = 0;
        return E_NOTIMPL;
    }
    HRESULT RunDialog(IZmModalDialog*) noexcept override { return E_NOTIMPL; }
    // The one service that reports success. The reader threads below call it to touch the object
    // while another thread replaces it.
    HRESULT DebugOutput(const char*) noexcept override { return S_OK; }

private:
    std::atomic<int> count_{1};
    std::atomic<int>* destroyed_;
};

}  // namespace

TEST(HostWindows, CreatedWindowsAreLiveUntilDestroyedAndHandlesAreNotReusedAtOnce) {
    const ZM_HWND a = ZmCreateWindow();
    const ZM_HWND b = ZmCreateWindow();
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(ZmIsWindow(a));
    EXPECT_TRUE(ZmDestroyWindow(a));
    EXPECT_FALSE(ZmIsWindow(a));
    EXPECT_TRUE(ZmIsWindow(b));
    EXPECT_FALSE(ZmDestroyWindow(a)) << "a window is destroyed once";
    // Created right after a was destroyed, when its place is most likely to be taken again. A
    // handle equal to a would make a stale copy of a name the new window.
    const ZM_HWND c = ZmCreateWindow();
    EXPECT_NE(a, c);
    EXPECT_TRUE(ZmDestroyWindow(b));
    EXPECT_TRUE(ZmDestroyWindow(c));

    // None of these values came from ZmCreateWindow, so both the query and the destroy must refuse
    // them, zero included.
    for (ZM_HWND madeUp : {0u, 1u, 0xFFFFu, 0xDEADBEEFu}) {
        SCOPED_TRACE(madeUp);
        EXPECT_FALSE(ZmIsWindow(madeUp));
        EXPECT_FALSE(ZmDestroyWindow(madeUp));
    }
}

TEST(HostWindows, MainWindowIsOnlyALiveWindowAndGoesWithIt) {
    const ZM_HWND w = ZmCreateWindow();
    ASSERT_NE(0u, w);
    ZmSetMainWindow(w);
    EXPECT_EQ(w, ZmGetMainWindow());
    ZmSetMainWindow(0);
    EXPECT_EQ(0u, ZmGetMainWindow());

    // The main window is set again first, so that the zero read afterwards can only come from the
    // rejected value and not from the earlier clearing.
    ZmSetMainWindow(w);
    ZmSetMainWindow(0x7777);  // not a window: clears it
    EXPECT_EQ(0u, ZmGetMainWindow());

    const ZM_HWND other = ZmCreateWindow();
    ZmSetMainWindow(w);
    ASSERT_TRUE(ZmDestroyWindow(other));
    EXPECT_EQ(w, ZmGetMainWindow()) << "destroying another window leaves the main window";
    ASSERT_TRUE(ZmDestroyWindow(w));
    EXPECT_EQ(0u, ZmGetMainWindow());
    ZmSetMainWindow(w);  // destroyed
    EXPECT_EQ(0u, ZmGetMainWindow());
}

TEST(HostWindows, AFullTableGivesNoWindowUntilOneIsDestroyed) {
    std::vector<ZM_HWND> made;
    made.reserve(1 << 16);
    // The loop allows 65537 attempts, one more than the largest permitted table. A table without
    // that limit would end with 65537 handles and fail the size check, instead of looping for
    // ever.
    for (int i = 0; i <= (1 << 16); ++i) {
        const ZM_HWND h = ZmCreateWindow();
        if (h == 0) break;
        made.push_back(h);
    }
    ASSERT_FALSE(made.empty());
    EXPECT_LE(made.size(), std::size_t(1) << 16);
    EXPECT_EQ(0u, ZmCreateWindow()) << "the table is full";
    EXPECT_EQ(made.size(), std::set<ZM_HWND>(made.begin(), made.end()).size());

    // One destroyed window makes room for exactly one more: the next creation succeeds and the one
    // after it fails again.
    ASSERT_TRUE(ZmDestroyWindow(made.back()));
    const ZM_HWND again = ZmCreateWindow();
    EXPECT_NE(0u, again);
    EXPECT_TRUE(ZmIsWindow(again));
    // The destroyed handle is replaced by the new one, so the clean-up loop meets only live
    // windows and each destroy must succeed.
    made.back() = again;
    EXPECT_EQ(0u, ZmCreateWindow());
    for (ZM_HWND h : made) EXPECT_TRUE(ZmDestroyWindow(h));
    const ZM_HWND after = ZmCreateWindow();
    EXPECT_NE(0u, after);
    ZmDestroyWindow(after);
}

TEST(HostWindows, ThreadsMakingAndDestroyingWindowsNeverShareAHandle) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::vector<ZM_HWND>> kept(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                const ZM_HWND h = ZmCreateWindow();
                if (h == 0 || !ZmIsWindow(h)) ++failures;
                // All threads compete for the main window, so the value read back may belong to
                // another thread and is not compared with h.
                ZmSetMainWindow(h);
                (void)ZmGetMainWindow();
                if (i % 2 == 0) {
                    if (!ZmDestroyWindow(h)) ++failures;
                } else {
                    kept[t].push_back(h);
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());

    std::set<ZM_HWND> all;
    for (const auto& list : kept) all.insert(list.begin(), list.end());
    EXPECT_EQ(std::size_t(kThreads) * (kRounds / 2), all.size()) << "every live handle is unique";
    // Which window was set last depends on timing. If it came from an even round, its destruction
    // cleared the setting; if from an odd round, it is still live in the kept lists. Either way no
    // dead handle may remain.
    const ZM_HWND main = ZmGetMainWindow();
    EXPECT_TRUE(main == 0 || ZmIsWindow(main));
    for (ZM_HWND h : all) EXPECT_TRUE(ZmDestroyWindow(h));
    EXPECT_EQ(0u, ZmGetMainWindow()) << "the main window was one of them, or none";
}

TEST(HostUiProvider, TheRuntimeHoldsOneReferenceToTheInstalledProviderAndHandsItBack) {
    std::atomic<int> destroyed{0};
    auto* first = new CountedProvider(&destroyed);
    auto* second = new CountedProvider(&destroyed);

    // The previous provider, if there was one, comes back with the reference the runtime held. It
    // is kept in before so that it can be installed again at the end.
    IZmUiProvider* before = ZmSetUiProvider(first);
    EXPECT_EQ(2, first->References()) << "the runtime took its own reference";

    IZmUiProvider* current = ZmGetUiProvider();
    EXPECT_EQ(first, current);
    EXPECT_EQ(3, first->References()) << "the answer is the caller's reference";
    current->Release();

    // Replacing hands the runtime's reference on the previous provider to the caller.
    IZmUiProvider* previous = ZmSetUiProvider(second);
    EXPECT_EQ(first, previous);
    EXPECT_EQ(2, first->References());
    EXPECT_EQ(2, second->References());
    previous->Release();
    first->Release();
    EXPECT_EQ(1, destroyed.load()) << "the replaced provider is gone once the caller lets go";

    second->Release();
    EXPECT_EQ(1, destroyed.load()) << "the installed provider lives on the runtime's reference";
    // The runtime takes a fresh reference to before, so the one received at the first exchange is
    // still owned here and is released last.
    IZmUiProvider* last = ZmSetUiProvider(before);
    EXPECT_EQ(second, last);
    last->Release();
    EXPECT_EQ(2, destroyed.load());
    if (before) before->Release();  // the runtime took its own reference again
}

TEST(HostUiProvider, NoneInstalledAnswersNull) {
    IZmUiProvider* before = ZmSetUiProvider(nullptr);
    EXPECT_EQ(nullptr, ZmGetUiProvider());
    // The answer is the provider being replaced, which is null here, and not the one being
    // installed.
    EXPECT_EQ(nullptr, ZmSetUiProvider(before));
    if (before) before->Release();
}

TEST(HostUiProvider, ThreadsReadingWhileTheProviderIsReplacedAlwaysGetALiveOne) {
    std::atomic<int> destroyed{0};
    IZmUiProvider* before = ZmSetUiProvider(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                IZmUiProvider* p = ZmGetUiProvider();
                // Null is a normal answer until the first provider is installed, so the reader
                // just tries again.
                if (!p) continue;
                if (p->DebugOutput("x") != S_OK) ++bad;
                p->Release();
            }
        });
    for (int i = 0; i < 2000; ++i) {
        auto* p = new CountedProvider(&destroyed);
        IZmUiProvider* old = ZmSetUiProvider(p);
        // The creator's reference goes only after the runtime has its own. From then on the
        // provider lives through the runtime and through readers that fetched it.
        p->Release();
        if (old) old->Release();
    }
    // The readers are joined before the count is checked, because one of them may hold the last
    // reference to a replaced provider. The loop releases 1999 replaced providers and the final
    // exchange returns the 2000th.
    stop = true;
    for (auto& r : readers) r.join();
    IZmUiProvider* last = ZmSetUiProvider(before);
    if (last) last->Release();
    if (before) before->Release();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(2000, destroyed.load()) << "every provider was released exactly once";
}

TEST(ProcessSlots, TheFirstValueStoredWinsAndSlotsOutOfRangeAreNull) {
    constexpr int kUnused = ZM_SLOT_COUNT - 1;
    int first = 0, second = 0;
    EXPECT_EQ(&first, ZmProcessSlotInit(kUnused, &first));
    EXPECT_EQ(&first, ZmProcessSlotInit(kUnused, &second)) << "every caller gets the same";
    EXPECT_EQ(&first, ZmProcessSlot(kUnused));
    // The values just outside both ends of the range, -1 and ZM_SLOT_COUNT, must answer null and
    // not read beside the table.
    EXPECT_EQ(nullptr, ZmProcessSlot(-1));
    EXPECT_EQ(nullptr, ZmProcessSlot(ZM_SLOT_COUNT));
    EXPECT_EQ(nullptr, ZmProcessSlotInit(ZM_SLOT_COUNT, &first));
}
