// The contract every catalogue class keeps: its interface table answers with one identity,
// nothing else answers, the last Release destroys, connection points keep sinks balanced, and
// an object made inside an aggregate counts every reference on its outer object and dies with
// it. The per-class tables are written once here; a class is covered as soon as it is in the
// catalogue.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanReader.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"
#include "tests/support/EventSink.h"

namespace {

// The name is used in failure messages and also decides what counts as an event interface:
// AllEvents takes the names that begin with an underscore.
struct NamedIid {
    const char* name;
    const IID* iid;
};
// The name is turned into text and also pasted onto IID_, so ZM_IID(_IMediaObjectEvents) refers to
// IID__IMediaObjectEvents, with two underscores.
#define ZM_IID(I) \
    NamedIid { #I, &IID_##I }

// One row says what a class must answer and, by omission, what it must refuse. The order of
// interfaces matters: the first has to share its pointer with IUnknown, and the last is the one
// used to show that references are counted together.
struct ClassContract {
    const char* className;
    std::vector<NamedIid> interfaces;                    // identity first, in table order
    NamedIid dispatchAs;                                 // the interface IDispatch answers with
    // May be empty even when the table lists IConnectionPointContainer; the container must then
    // find no point and enumerate none.
    std::vector<NamedIid> events;                        // connection points offered
    std::vector<std::pair<NamedIid, NamedIid>> aliases;  // queried IID -> interface answering
};

// Built on the first call and kept until the program ends, so the pointers that ContractOf hands
// out stay valid.
const std::vector<ClassContract>& Contracts() {
    static const std::vector<ClassContract> kContracts = {
        {"CMediaObject",
         {ZM_IID(IMediaObject), ZM_IID(IDispatch), ZM_IID(IConnectionPointContainer)},
         ZM_IID(IMediaObject),
         {ZM_IID(_IMediaObjectEvents)},
         {}},
        {"CVideoFile",
         {ZM_IID(IZorvanDragObject), ZM_IID(IMediaObject), ZM_IID(IDispatch), ZM_IID(IVideoFile),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IVideoFile),
         {ZM_IID(_IMediaObjectEvents), ZM_IID(_IEditObjectEvents)},
         {}},
        {"CVideoSegment",
         {ZM_IID(IEditObject), ZM_IID(ITrimMedia), ZM_IID(IMediaSampleSource),
          ZM_IID(IZorvanDragObject), ZM_IID(IMediaObject), ZM_IID(IDispatch), ZM_IID(IVideoSegment),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IVideoSegment),
         {ZM_IID(_IMediaObjectEvents), ZM_IID(_IEditObjectEvents)},
         {{ZM_IID(_IMediaObjectEvents), ZM_IID(IVideoSegment)}}},
        {"CMediaAtom", {ZM_IID(IMediaAtom), ZM_IID(IDispatch)}, ZM_IID(IMediaAtom), {}, {}},
        {"CMediaAtomImage",
         {ZM_IID(IMediaAtom), ZM_IID(IMediaAtomImage), ZM_IID(IDispatch)},
         ZM_IID(IMediaAtomImage),
         {},
         {}},
        {"CTitleImage",
         {ZM_IID(IEditObject), ZM_IID(IMediaSampleSource), ZM_IID(IZorvanDragObject),
          ZM_IID(IMediaObject), ZM_IID(ITitleImage), ZM_IID(IDispatch),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(ITitleImage),
         {ZM_IID(_IMediaObjectEvents), ZM_IID(_IEditObjectEvents)},
         {}},
        {"CStillImage",
         {ZM_IID(IEditObject), ZM_IID(IMediaSampleSource), ZM_IID(IZorvanDragObject),
          ZM_IID(IMediaObject), ZM_IID(IStillImage), ZM_IID(IDispatch),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IStillImage),
         {ZM_IID(_IMediaObjectEvents), ZM_IID(_IEditObjectEvents)},
         {}},
        {"CZorvanDragObject",
         {ZM_IID(IZorvanDragObject), ZM_IID(IDispatch), ZM_IID(IConnectionPointContainer)},
         ZM_IID(IZorvanDragObject),
         {},
         {}},
        {"CMediaAtomAudio",
         {ZM_IID(IMediaAtom), ZM_IID(IMediaAtomAudio), ZM_IID(IDispatch)},
         ZM_IID(IMediaAtomAudio),
         {},
         {}},
        {"CMovieFile",
         {ZM_IID(IMediaObject), ZM_IID(IMovieFile), ZM_IID(IDispatch),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IMovieFile),
         {ZM_IID(_IMediaObjectEvents), ZM_IID(_IEditObjectEvents)},
         {}},
        {"CAudioFile",
         {ZM_IID(IAudioFile), ZM_IID(IDispatch), ZM_IID(IConnectionPointContainer)},
         ZM_IID(IAudioFile),
         {},
         {}},
        {"CAudioSegment",
         {ZM_IID(IZorvanDragObject), ZM_IID(IMediaObject), ZM_IID(IMediaSampleSource),
          ZM_IID(IAudioSegment), ZM_IID(ITrimMedia), ZM_IID(IDispatch),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IAudioSegment),
         {},
         {}},
        {"CMPEG3AudioSegment",
         {ZM_IID(IZorvanDragObject), ZM_IID(IMediaObject), ZM_IID(IMediaSampleSource),
          ZM_IID(IMPEG3AudioSegment), ZM_IID(IDispatch), ZM_IID(IConnectionPointContainer)},
         ZM_IID(IMPEG3AudioSegment),
         {},
         {}},
        {"CMediaRenderSource",
         {ZM_IID(IMediaRenderSource), ZM_IID(IDispatch), ZM_IID(IMediaSampleSource),
          ZM_IID(IConnectionPointContainer)},
         ZM_IID(IMediaRenderSource),
         {},
         {}},
    };
    return kContracts;
}

// Every interface any class could be asked for: whatever a class does not list must refuse.
const std::vector<NamedIid>& AllInterfaces() {
    // An interface added here is at once expected to be refused by each class that does not list
    // it. One whose name begins with an underscore is also tried as a connection point.
    static const std::vector<NamedIid> kAll = {
        ZM_IID(IDispatch),
        ZM_IID(IClassFactory),
        ZM_IID(IConnectionPointContainer),
        ZM_IID(IConnectionPoint),
        ZM_IID(IEnumConnections),
        ZM_IID(IEnumConnectionPoints),
        ZM_IID(ITypeInfo),
        ZM_IID(ITypeLib),
        ZM_IID(IMediaObject),
        ZM_IID(IVideoFile),
        ZM_IID(IVideoSegment),
        ZM_IID(IMediaAtom),
        ZM_IID(IMediaAtomImage),
        ZM_IID(IMediaAtomAudio),
        ZM_IID(ITitleImage),
        ZM_IID(IStillImage),
        ZM_IID(IZorvanDragObject),
        ZM_IID(IEditObject),
        ZM_IID(IMovieFile),
        ZM_IID(IMediaRenderSource),
        ZM_IID(ITrimMedia),
        ZM_IID(IAudioFile),
        ZM_IID(IAudioSegment),
        ZM_IID(IMPEG3AudioSegment),
        ZM_IID(IMediaSampleSource),
        ZM_IID(_IMediaObjectEvents),
        ZM_IID(_IEditObjectEvents),
        ZM_IID(_IVideoFileEvents),
        ZM_IID(_IVideoSegmentEvents),
        ZM_IID(_IStillImageEvents),
        ZM_IID(_IZorvanDragObjectEvents),
        ZM_IID(_IMovieFileEvents),
        ZM_IID(_IAudioFileEvents),
        ZM_IID(_IAudioSegmentEvents),
        ZM_IID(_IMPEG3AudioSegmentEvents),
        ZM_IID(_IMediaRenderSourceEvents),
        ZM_IID(_ITitleImageEvents),
    };
    return kAll;
}

const std::vector<NamedIid>& AllEvents() {
    // Taken from the full list, so an event interface has to be added in one place only.
    static const std::vector<NamedIid> kEvents = [] {
        std::vector<NamedIid> e;
        for (const NamedIid& i : AllInterfaces())
            if (i.name[0] == '_') e.push_back(i);
        return e;
    }();
    return kEvents;
}

// Compares the identifiers' values and not their addresses.
bool Lists(const std::vector<NamedIid>& list, const IID& iid) {
    for (const NamedIid& n : list)
        if (*n.iid == iid) return true;
    return false;
}

// The catalogue and the contracts are tied together by class name alone; a name without a row
// gives null, which callers have to check before use.
const ClassContract* ContractOf(const std::string& className) {
    for (const ClassContract& c : Contracts())
        if (className == c.className) return &c;
    return nullptr;
}

// Returns the raw pointer with the reference the query added, which the caller has to release.
// Callers may treat it as IUnknown because each COM interface begins with those three methods.
void* Query(IUnknown* unk, const IID& iid, HRESULT* hr) {
    // Starts at a value that is not null, so a refusal that forgets to clear the caller's pointer
    // is noticed.
    void* p = reinterpret_cast<void*>(1);
    *hr = unk->QueryInterface(iid, &p);
    return p;
}

// The controlling object of an aggregate: it answers IUnknown itself and passes every other
// query to the inner object's own unknown, as an aggregate that shows all of the inner
// object's interfaces does. It lives on the test's stack and starts with the test's one
// reference; its last Release releases the inner object, as an aggregate's destruction does.
class TestOuter final : public IUnknown {
public:
    TestOuter() = default;
    // A copy would hold the same inner pointer and release it a second time.
    TestOuter(const TestOuter&) = delete;
    TestOuter& operator=(const TestOuter&) = delete;
    // Covers a test that stops early, before the last Release. After a normal end inner_ is
    // already null and nothing happens here.
    ~TestOuter() {
        if (inner_) std::exchange(inner_, nullptr)->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        // The aggregate has one identity, this object, so IUnknown must not be passed on to the
        // inner object.
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (!inner_) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // No AddRef here: the inner object's query has to add the reference itself, and through
        // the outer object. ExpectCountsOnTheOuter checks exactly that.
        return inner_->QueryInterface(riid, ppv);
    }
    ULONG AddRef() noexcept override { return static_cast<ULONG>(++refs_); }
    ULONG Release() noexcept override {
        const long left = --refs_;
        // The pointer is cleared before the inner object is released, so a call that comes back
        // during its destruction finds no inner object and cannot release it twice. Nothing
        // deletes this object, which lets the test still read inner() afterwards.
        if (left == 0 && inner_) std::exchange(inner_, nullptr)->Release();
        return static_cast<ULONG>(left);
    }

    long refs() const { return refs_; }
    // A borrowed pointer: no reference is added, so callers must not release it.
    IUnknown* inner() const { return inner_; }
    // Lets the class factory write straight into inner_. The reference it returns then belongs to
    // this object, which gives it back in Release or in the destructor.
    void** InnerSlot() { return reinterpret_cast<void**>(&inner_); }

private:
    long refs_ = 1;
    IUnknown* inner_ = nullptr;
};

// Asks an aggregated object, through its own unknown, for each interface of its table, and
// from each of those for every other one, and uses its connection points and events: every
// reference handed out must land on the outer object and be given back to it.
void ExpectCountsOnTheOuter(TestOuter& outer, const ClassContract& contract) {
    IUnknown* inner = outer.inner();
    ASSERT_NE(inner, nullptr);
    // Expectations are relative to the count on entry. With a count of 1 at the start, the loop
    // below sees 2 after the query, 3 after AddRef, and 1 again at its end.
    const long base = outer.refs();
    HRESULT hr;
    for (const NamedIid& i : contract.interfaces) {
        SCOPED_TRACE(i.name);
        auto* p = static_cast<IUnknown*>(Query(inner, *i.iid, &hr));
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(outer.refs(), base + 1) << "the inner query's reference is the outer's";
        // Calling through the interface pointer shows that its AddRef and Release are passed to
        // the outer object as well, not only the count made by the query.
        p->AddRef();
        EXPECT_EQ(outer.refs(), base + 2);
        p->Release();
        EXPECT_EQ(outer.refs(), base + 1);
        auto* identity = static_cast<IUnknown*>(Query(p, IID_IUnknown, &hr));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(static_cast<void*>(identity), static_cast<void*>(&outer))
            << "the aggregate's identity is its outer object";
        if (identity) identity->Release();
        // Two references are held at this point, p and q, hence base + 2. An interface is also
        // asked for itself.
        for (const NamedIid& j : contract.interfaces) {
            auto* q = static_cast<IUnknown*>(Query(p, *j.iid, &hr));
            EXPECT_EQ(hr, S_OK) << "from " << i.name << " to " << j.name;
            EXPECT_EQ(outer.refs(), base + 2) << "from " << i.name << " to " << j.name;
            if (q) q->Release();
        }
        p->Release();
        EXPECT_EQ(outer.refs(), base);
    }
    // The inner unknown answers IUnknown with itself; that reference is the inner object's own.
    auto* self = static_cast<IUnknown*>(Query(inner, IID_IUnknown, &hr));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(self, inner);
    EXPECT_EQ(outer.refs(), base);
    if (self) {
        // The query raised the inner object's own count from 1 to 2; the one left is the reference
        // from creation, held in inner_.
        EXPECT_EQ(self->Release(), 1u);
    }

    // Classes without connection points are done here; the rest of the function needs the
    // container.
    if (!Lists(contract.interfaces, IID_IConnectionPointContainer)) return;
    // This reference is held until the end of the function, so from here on the resting count is
    // base + 1.
    auto* container =
        static_cast<IConnectionPointContainer*>(Query(inner, IID_IConnectionPointContainer, &hr));
    ASSERT_EQ(hr, S_OK);
    for (const NamedIid& e : contract.events) {
        SCOPED_TRACE(e.name);
        IConnectionPoint* cp = nullptr;
        ASSERT_EQ(container->FindConnectionPoint(*e.iid, &cp), S_OK);
        EXPECT_EQ(outer.refs(), base + 2) << "a connection point counts on the aggregate";
        IConnectionPointContainer* back = nullptr;
        EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
        EXPECT_EQ(outer.refs(), base + 3);
        if (back) back->Release();
        cp->Release();
        EXPECT_EQ(outer.refs(), base + 1);
    }
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* list[8] = {};
    ULONG fetched = 0;
    // The return value is not checked because Next reports S_FALSE when it has fewer than the
    // eight asked for. The number fetched is what counts, and no contract lists more than two.
    points->Next(8, list, &fetched);
    EXPECT_EQ(fetched, contract.events.size());
    // Each pointer that Next hands out carries a reference of its own.
    for (ULONG i = 0; i < fetched; ++i) list[i]->Release();
    points->Release();
    EXPECT_EQ(outer.refs(), base + 1);

    // The identity an event carries is the aggregate's, so a sink can compare it with what
    // the host holds.
    if (Lists(contract.events, IID__IMediaObjectEvents) &&
        Lists(contract.interfaces, IID_IMediaObject)) {
        IConnectionPoint* cp = nullptr;
        ASSERT_EQ(container->FindConnectionPoint(IID__IMediaObjectEvents, &cp), S_OK);
        std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
        zmtest::RecordingSink sink(IID__IMediaObjectEvents, &log, 1);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
        // Delete is called only because it makes the object send an event; the sink records which
        // object the event names.
        auto* media = static_cast<IMediaObject*>(Query(inner, IID_IMediaObject, &hr));
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(media->Delete(), S_OK);
        // Without this, an object that sends nothing would pass, since the loop below would have
        // nothing to compare.
        ASSERT_FALSE(log.empty());
        for (const auto& [id, event] : log)
            EXPECT_EQ(static_cast<void*>(event.object), static_cast<void*>(&outer));
        media->Release();
        // The sink lives on the stack and the connection holds a reference to it, so it has to be
        // disconnected before this block ends.
        EXPECT_EQ(cp->Unadvise(cookie), S_OK);
        cp->Release();
        EXPECT_EQ(outer.refs(), base + 1);
    }
    container->Release();
    EXPECT_EQ(outer.refs(), base);
}

// The parameter is an index into the catalogue, so each TEST_P below runs once for each class in
// it.
class ClassContractTest : public ::testing::TestWithParam<std::size_t> {
protected:
    const zm::CatalogueEntry& Entry() const { return zm::Catalogue()[GetParam()]; }

    // A new object through a class factory, as a host makes one; null (with a failure
    // recorded) when creation fails.
    IUnknown* Create() {
        // The AddRef gives this function its own reference to the factory, and the Release below
        // gives it back; the new object has to live on without its factory.
        com::ClassFactory* factory = new com::ClassFactory(Entry().create);
        factory->AddRef();
        IUnknown* unk = nullptr;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)),
                  S_OK);
        factory->Release();
        return unk;
    }

    // A failed ASSERT here keeps the test body from running, so the tests use contract_ without
    // checking it.
    void SetUp() override {
        contract_ = ContractOf(Entry().className);
        ASSERT_NE(contract_, nullptr) << "no contract row for " << Entry().className;
        // Read before the test makes an object, so later checks compare against this value instead
        // of assuming that it is 0.
        baseLocks_ = com::ModuleLockCount();
    }

    const ClassContract* contract_ = nullptr;
    long baseLocks_ = 0;
};

// Test names may hold only letters, digits and underscores and have to be unique, which plain
// class names satisfy.
std::string ParamName(const ::testing::TestParamInfo<std::size_t>& info) {
    return zm::Catalogue()[info.param].className;
}

}  // namespace

TEST(ClassContracts, EveryCatalogueClassHasAContractRow) {
    for (const zm::CatalogueEntry& e : zm::Catalogue()) {
        SCOPED_TRACE(e.className);
        EXPECT_NE(ContractOf(e.className), nullptr);
    }
    // The loop finds a class without a row; the equal sizes find a row whose class is no longer in
    // the catalogue.
    EXPECT_EQ(zm::Catalogue().size(), Contracts().size());
}

TEST_P(ClassContractTest, ListedInterfacesAnswerWithOneIdentity) {
    IUnknown* unk = Create();
    ASSERT_NE(unk, nullptr);
    HRESULT hr;
    void* identity = Query(unk, *contract_->interfaces.front().iid, &hr);
    ASSERT_EQ(hr, S_OK);
    // The reference is given back at once: only the pointer's value is needed from here on, and
    // unk keeps the object alive.
    static_cast<IUnknown*>(identity)->Release();
    // Pointers are compared as void* because the order of an object's base classes decides where
    // each interface pointer lies; equal addresses show that the first table entry serves as
    // IUnknown.
    EXPECT_EQ(static_cast<void*>(unk), identity) << "IUnknown is the first interface of the table";

    for (const NamedIid& i : contract_->interfaces) {
        SCOPED_TRACE(i.name);
        auto* p = static_cast<IUnknown*>(Query(unk, *i.iid, &hr));
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(p, nullptr);
        auto* back = static_cast<IUnknown*>(Query(p, IID_IUnknown, &hr));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(static_cast<void*>(back), identity);
        // Every listed interface reaches every other one.
        for (const NamedIid& j : contract_->interfaces) {
            // Queries start from p and not from unk, so a path that works only from the object's
            // first interface fails here. An interface is also asked for itself.
            auto* q = static_cast<IUnknown*>(Query(p, *j.iid, &hr));
            EXPECT_EQ(hr, S_OK) << "from " << i.name << " to " << j.name;
            if (q) q->Release();
        }
        back->Release();
        p->Release();
    }

    // An object can hold several interfaces that could serve as IDispatch, so the exact pointer
    // matters. CVideoFile must answer with IVideoFile although IMediaObject comes earlier in its
    // table.
    auto* dispatch = static_cast<IUnknown*>(Query(unk, IID_IDispatch, &hr));
    ASSERT_EQ(hr, S_OK);
    auto* named = static_cast<IUnknown*>(Query(unk, *contract_->dispatchAs.iid, &hr));
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(static_cast<void*>(dispatch), static_cast<void*>(named))
        << "IDispatch answers with " << contract_->dispatchAs.name;
    dispatch->Release();
    named->Release();

    // An alias is an identifier answered with another interface's pointer: CVideoSegment, asked
    // for _IMediaObjectEvents, hands out its IVideoSegment.
    for (const auto& [queried, answering] : contract_->aliases) {
        SCOPED_TRACE(queried.name);
        auto* a = static_cast<IUnknown*>(Query(unk, *queried.iid, &hr));
        ASSERT_EQ(hr, S_OK);
        auto* b = static_cast<IUnknown*>(Query(unk, *answering.iid, &hr));
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(b));
        a->Release();
        b->Release();
    }
    // A result of 0 shows that the many queries above were all paired with a Release; one
    // reference too many would leave the count above it.
    EXPECT_EQ(unk->Release(), 0u);
}

TEST_P(ClassContractTest, UnlistedInterfacesAreRefusedWithNull) {
    IUnknown* unk = Create();
    ASSERT_NE(unk, nullptr);
    for (const NamedIid& i : AllInterfaces()) {
        // Listed interfaces and aliases are left out, since those have to succeed.
        if (Lists(contract_->interfaces, *i.iid)) continue;
        bool aliased = false;
        for (const auto& a : contract_->aliases) aliased |= (*a.first.iid == *i.iid);
        if (aliased) continue;
        SCOPED_TRACE(i.name);
        HRESULT hr;
        // Query starts its pointer at 1, so null here means that the object wrote it.
        EXPECT_EQ(Query(unk, *i.iid, &hr), nullptr);
        EXPECT_EQ(hr, E_NOINTERFACE);
    }
    EXPECT_EQ(unk->Release(), 0u);
}

TEST_P(ClassContractTest, LastReleaseDestroysTheObject) {
    IUnknown* unk = Create();
    ASSERT_NE(unk, nullptr);
    // A living object counts as one lock on the module, which keeps the module from being unloaded
    // under it.
    EXPECT_EQ(com::ModuleLockCount(), baseLocks_ + 1);
    HRESULT hr;
    // The second reference is taken through the last interface in the table, usually a different
    // pointer from unk. Releasing unk must then leave exactly 1, which shows that both pointers
    // share one count.
    auto* extra = static_cast<IUnknown*>(Query(unk, *contract_->interfaces.back().iid, &hr));
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_EQ(com::ModuleLockCount(), baseLocks_ + 1);
    // The object goes with this call, and its lock on the module goes with it.
    EXPECT_EQ(extra->Release(), 0u);
    EXPECT_EQ(com::ModuleLockCount(), baseLocks_);
}

TEST_P(ClassContractTest, ConnectionPointsKeepSinksBalanced) {
    IUnknown* unk = Create();
    ASSERT_NE(unk, nullptr);
    HRESULT hr;
    auto* container =
        static_cast<IConnectionPointContainer*>(Query(unk, IID_IConnectionPointContainer, &hr));
    // A class without connection points must have cleared the pointer; no more can be tested on
    // it.
    if (!Lists(contract_->interfaces, IID_IConnectionPointContainer)) {
        EXPECT_EQ(container, nullptr);
        unk->Release();
        return;
    }
    ASSERT_EQ(hr, S_OK);
    for (const NamedIid& e : AllEvents()) {
        SCOPED_TRACE(e.name);
        IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(1);
        const HRESULT found = container->FindConnectionPoint(*e.iid, &cp);
        // An event interface that the class does not offer must be refused and the pointer
        // cleared, even if another class offers it.
        if (!Lists(contract_->events, *e.iid)) {
            EXPECT_EQ(found, CONNECT_E_NOCONNECTION);
            EXPECT_EQ(cp, nullptr);
            continue;
        }
        ASSERT_EQ(found, S_OK);
        ASSERT_NE(cp, nullptr);
        std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
        zmtest::RecordingSink sink(*e.iid, &log, 1);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
        // Only more than 1 is asked for, so a connection may hold more than one reference. What
        // matters is that Unadvise brings the count back to exactly 1.
        EXPECT_GT(sink.refs(), 1u);
        ASSERT_EQ(cp->Unadvise(cookie), S_OK);
        EXPECT_EQ(sink.refs(), 1u);
        // A cookie works once; used again it must be reported as unknown and must not release the
        // sink a second time.
        EXPECT_EQ(cp->Unadvise(cookie), CONNECT_E_NOCONNECTION);
        // A sink that does not answer the event interface is not connected.
        zmtest::RecordingSink wrong(IID_IMediaAtom, &log, 2);
        DWORD none = 0;
        EXPECT_EQ(cp->Advise(&wrong, &none), CONNECT_E_CANNOTCONNECT);
        EXPECT_EQ(wrong.refs(), 1u);
        cp->Release();
    }
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* list[8] = {};
    ULONG fetched = 0;
    points->Next(8, list, &fetched);
    // Enumerating and finding have to agree: the number of points listed equals the number of
    // events that FindConnectionPoint accepts.
    EXPECT_EQ(fetched, contract_->events.size());
    for (ULONG i = 0; i < fetched; ++i) list[i]->Release();
    points->Release();
    container->Release();
    EXPECT_EQ(unk->Release(), 0u);
    EXPECT_EQ(com::ModuleLockCount(), baseLocks_);
}

TEST_P(ClassContractTest, AggregatedObjectCountsOnItsOuterAndDiesWithIt) {
    // The factory is held through all the lock checks below, so they also require that a factory
    // alone does not count as a lock.
    com::ClassFactory* factory = new com::ClassFactory(Entry().create);
    factory->AddRef();
    {
        // The block makes the outer object end before the factory is released, whichever check
        // stops the test.
        TestOuter outer;
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.InnerSlot()), S_OK);
        ASSERT_NE(outer.inner(), nullptr);
        // A reference back to the outer object would form a ring: each would wait for the other,
        // and neither count could reach 0.
        EXPECT_EQ(outer.refs(), 1) << "the inner object holds no reference on its outer";
        EXPECT_EQ(com::ModuleLockCount(), baseLocks_ + 1);
        ExpectCountsOnTheOuter(outer, *contract_);
        EXPECT_EQ(outer.refs(), 1);
        // This is the test's one reference. Giving it back makes the outer object release the
        // inner one, whose destruction the lock count then confirms.
        EXPECT_EQ(outer.Release(), 0u);
        EXPECT_EQ(outer.inner(), nullptr);
        EXPECT_EQ(com::ModuleLockCount(), baseLocks_) << "the inner object dies with its outer";
    }
    factory->Release();
}

// An aggregate must ask for the inner object's own unknown: any other interface is refused
// before an object is made.
TEST_P(ClassContractTest, AggregationForAnotherInterfaceIsRefused) {
    com::ClassFactory* factory = new com::ClassFactory(Entry().create);
    factory->AddRef();
    TestOuter outer;
    for (const NamedIid& i : contract_->interfaces) {
        SCOPED_TRACE(i.name);
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(&outer, *i.iid, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(outer.refs(), 1);
        EXPECT_EQ(com::ModuleLockCount(), baseLocks_);
    }
    // A null result pointer is reported as such, and no object is made that nobody could release.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(com::ModuleLockCount(), baseLocks_);
    factory->Release();
}

// The upper end of the range is excluded, so the indexes run from 0 to the last catalogue entry.
INSTANTIATE_TEST_SUITE_P(Catalogue, ClassContractTest,
                         ::testing::Range<std::size_t>(0, zm::Catalogue().size()), ParamName);

namespace {

// A module opened as a host's activation opens it, with its two entry points for objects.
struct LoadedModule {
    explicit LoadedModule(const std::string& path) {
        // RTLD_NOW resolves the module's functions at once, so a missing one fails here and not in
        // the middle of a test. RTLD_LOCAL keeps the module's symbols from serving libraries
        // loaded later.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Both function pointers stay null, and ok() reports the failure.
        if (!handle) return;
        getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
            ::dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
    }
    ~LoadedModule() {
        // Once the module is closed its code may be gone, so each object and factory that came
        // from it has to be released before this runs.
        if (handle) ::dlclose(handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool ok() const { return handle && getClassObject && canUnloadNow; }

    void* handle = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

// Each class made aggregated through its module's class factory; once the outer object has
// gone, the module may unload.
void ExpectModuleAggregates(const std::string& path, const CLSID& clsid,
                            const ClassContract& contract) {
    SCOPED_TRACE(contract.className);
    // Declared before the factory so that it is destroyed after it; the factory's last Release
    // still needs the module's code.
    LoadedModule module(path);
    ASSERT_TRUE(module.ok()) << path << ": " << ::dlerror();
    // With nothing alive the module has to be ready to unload. Otherwise the S_OK checks below
    // would fail because of objects this test never made.
    ASSERT_EQ(module.canUnloadNow(), S_OK) << "objects of an earlier test are still alive";
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(clsid, IID_IClassFactory, factory.put_void()), S_OK);
    {
        TestOuter outer;
        void* refused = reinterpret_cast<void*>(1);
        // The first table entry shares its pointer with IUnknown, yet it has to be refused: the
        // identifier asked for decides, not the pointer it would lead to.
        EXPECT_EQ(factory->CreateInstance(&outer, *contract.interfaces.front().iid, &refused),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(module.canUnloadNow(), S_OK) << "a refused aggregation makes no object";
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.InnerSlot()), S_OK);
        // The living inner object is what changes the answer: the factory was already held when
        // S_OK came back above.
        EXPECT_EQ(module.canUnloadNow(), S_FALSE);
        ExpectCountsOnTheOuter(outer, contract);
        EXPECT_EQ(outer.Release(), 0u);
    }
    // The factory is still held here, so only the end of the inner object can have brought the
    // answer back to S_OK.
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "the inner object outlived its outer";
}

}  // namespace

// The same counting checks as in the parameterised test, but through the built libraries and their
// exported functions, so the module's own lock count is what gets tested.
TEST(Aggregation, EveryModuleClassLetsItsModuleUnloadAfterTheOuterGoes) {
    const std::string media = std::string(ZM_BUILD_DIR) + "/lib/libzorvansdk_media.so";
    for (const zm::CatalogueEntry& e : zm::Catalogue()) {
        const ClassContract* contract = ContractOf(e.className);
        // Stops before the row is dereferenced below.
        ASSERT_NE(contract, nullptr) << e.className;
        ExpectModuleAggregates(media, *e.clsid, *contract);
    }
    // The reader comes from another library and has no row in Contracts(), so its contract is
    // written out here. It lists no connection points, so the shared check ends after the
    // interface and identity part.
    const ClassContract reader = {
        "CMediaReader", {ZM_IID(IMediaReader), ZM_IID(IDispatch)}, ZM_IID(IMediaReader), {}, {}};
    ExpectModuleAggregates(std::string(ZM_BUILD_DIR) + "/lib/libzorvan_reader.so",
                           CLSID_MediaReader, reader);
}
