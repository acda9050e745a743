// Object and class-factory templates: a class names its interfaces once, identity first, and
// gets QueryInterface, atomic reference counting, aggregation, the module lock, dispatch
// through type information and its connection points from here.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/Com.h"
#include "runtime/ConnectionPoint.h"
#include "runtime/Dispatch.h"

// Symbols a module exports; everything else in a module is hidden, so each module keeps its
// own lock count and class-factory cache.
#define COM_EXPORT extern "C" __attribute__((visibility("default")))

namespace com {

// The module's count of live objects and server locks. Modules are built with hidden
// visibility, so every module has its own.
inline std::atomic<long> g_moduleLockCount{0};
inline void LockModule() noexcept { g_moduleLockCount.fetch_add(1, std::memory_order_relaxed); }
inline void UnlockModule() noexcept { g_moduleLockCount.fetch_sub(1, std::memory_order_relaxed); }
inline long ModuleLockCount() noexcept { return g_moduleLockCount.load(); }

// ---- interface table entries ----------------------------------------------------------------

// A dual interface whose dispatch is served from the given type library rather than the one
// that declares it.
template <class I, const GUID* Lib>
struct FromLib {};

// Answers a query for Q's IID with the pointer of interface I (which the class implements
// through another entry).
template <class Q, class I>
struct Alias {};

template <class I>
using DispatchVia = Alias<IDispatch, I>;

// Interface I (or FromLib<I, Lib>) with some of its slots defined by the mixin M, which
// derives from ImplBase<I> directly or through another mixin. The class defines the slots the
// mixin leaves open and may override any the mixin defines, one method at a time; a mixin
// reaches the class through its first template parameter (static_cast<D*>(this)).
template <class I, class M>
struct Impl {};

// The event interfaces a class offers connection points for.
template <class... E>
struct Events {};

namespace detail {

template <class I, const GUID* Lib>
struct DualImpl : I {
    HRESULT GetTypeInfoCount(unsigned int* count) noexcept override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned int index, LCID, ITypeInfo** info) noexcept override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return DispatchGetTypeInfo(*Lib, IidOf<I>(), info);
    }
    // riid is reserved and must be IID_NULL, as dispatch callers pass it.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, unsigned int count, LCID,
                          DISPID* ids) noexcept override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        return DispatchGetIDsOfNames(*Lib, IidOf<I>(), names, count, ids);
    }
    HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, unsigned int* argErr) noexcept override {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        return DispatchInvoke(*Lib, IidOf<I>(), static_cast<I*>(this), member, flags, params,
                              result, excep, argErr);
    }
};

template <class I>
constexpr bool kIsDual = InterfaceInfo<I>::dual;

// The base an entry contributes to the class, and how it answers a query.
template <class E>
struct Entry {
    using Base = std::conditional_t<kIsDual<E>, DualImpl<E, InterfaceInfo<E>::libid>, E>;
    using Interface = E;
    using Answers = E;  // the interface whose IID this entry answers
    static const IID& Iid() { return IidOf<E>(); }
};
template <class I, const GUID* Lib>
struct Entry<FromLib<I, Lib>> {
    using Base = DualImpl<I, Lib>;
    using Interface = I;
    using Answers = I;
    static const IID& Iid() { return IidOf<I>(); }
};
struct NoBase {};
template <class I, class M>
struct Entry<Impl<I, M>> {
    static_assert(std::is_base_of_v<typename Entry<I>::Base, M>,
                  "a mixin derives from the base of the interface it implements");
    using Base = M;
    using Interface = typename Entry<I>::Interface;
    using Answers = typename Entry<I>::Answers;
    static const IID& Iid() { return Entry<I>::Iid(); }
};
template <class Q, class I>
struct Entry<Alias<Q, I>> {
    using Base = NoBase;
    using Interface = I;
    using Answers = Q;
    static const IID& Iid() { return IidOf<Q>(); }
};

// True when no two entries answer the same interface.
template <class... A>
struct DistinctAnswers : std::true_type {};
template <class A, class... Rest>
struct DistinctAnswers<A, Rest...>
    : std::bool_constant<(!std::is_same_v<A, Rest> && ...) && DistinctAnswers<Rest...>::value> {};

template <class First, class... Rest>
struct FirstOf {
    using type = First;
};

template <class T, class = void>
struct EventsOf {
    using type = Events<>;
};
template <class T>
struct EventsOf<T, std::void_t<typename T::EventList>> {
    using type = typename T::EventList;
};

// Whether live objects of T keep the module loaded: yes, unless T says
//     static constexpr bool kHoldsModuleLock = false;
// as objects do whose lifetime the module or the runtime manages (class factories, which the
// module caches; enumerators, streams and type libraries handed out by the runtime).
template <class T, class = void>
struct HoldsModuleLock : std::true_type {};
template <class T>
struct HoldsModuleLock<T, std::void_t<decltype(T::kHoldsModuleLock)>>
    : std::bool_constant<T::kHoldsModuleLock> {};

// Whether T is a part of an owner object: it answers queries from its own table but its
// references are the owner's, which it names with CountOn before it is handed out and which
// destroys it. T says so with
//     static constexpr bool kCountedByOwner = true;
template <class T, class = void>
struct CountedByOwner : std::false_type {};
template <class T>
struct CountedByOwner<T, std::void_t<decltype(T::kCountedByOwner)>>
    : std::bool_constant<T::kCountedByOwner> {};

template <class L>
struct EventCount;
template <class... E>
struct EventCount<Events<E...>> {
    static constexpr std::size_t value = sizeof...(E);
    static const IID* At(std::size_t i) {
        static const IID* ids[] = {&IidOf<E>()..., nullptr};
        return ids[i];
    }
};

// Distinct bases: NoBase may appear more than once, so each entry is wrapped by position.
template <std::size_t N, class B>
struct Slot : B {};

// The class-factory creator T::CreateInstance: a new object (aggregated when outer is given)
// asked for riid; a refused query destroys it and returns the query's failure. Kept apart
// from the object template so that a class implementing IClassFactory, whose virtual
// CreateInstance has the same signature, can be built on the template too.
template <class T>
struct Creatable {
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
        return T::NewInstance(outer, riid, ppv);
    }
};

template <class Seq, class... E>
struct BasesImpl;
template <std::size_t... N, class... E>
struct BasesImpl<std::index_sequence<N...>, E...> : Slot<N, typename Entry<E>::Base>... {};

}  // namespace detail

// The base a mixin for interface entry I (I or FromLib<I, Lib>) derives from: I, with its
// IDispatch slots when I is dual.
template <class I>
using ImplBase = typename detail::Entry<I>::Base;

// ---- the object template --------------------------------------------------------------------

template <class T, class... E>
class Object : public detail::BasesImpl<std::index_sequence_for<E...>, E...>,
               public detail::Creatable<T> {
    static_assert(sizeof...(E) > 0, "an object needs at least one interface");
    static_assert(detail::DistinctAnswers<typename detail::Entry<E>::Answers...>::value,
                  "an interface is listed twice in the interface table");
    static_assert(!(std::is_same_v<typename detail::Entry<E>::Answers, IUnknown> || ...),
                  "IUnknown is answered by the first entry, never listed");
    using IdentityEntry = detail::Entry<typename detail::FirstOf<E...>::type>;

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept final {
        if constexpr (!detail::CountedByOwner<T>::value)
            if (outer_) return outer_->QueryInterface(riid, ppv);
        return InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() noexcept final { return outer_ ? outer_->AddRef() : InnerAddRef(); }
    ULONG Release() noexcept final { return outer_ ? outer_->Release() : InnerRelease(); }

    // The identity IUnknown: the first interface of the table, or the controlling outer object
    // when this one is part of an aggregate (the aggregate has one identity, the outer's).
    // A part counted by its owner keeps an identity of its own.
    IUnknown* Identity() noexcept {
        if constexpr (detail::CountedByOwner<T>::value) return FirstInterface();
        return outer_ ? outer_ : FirstInterface();
    }

    // What T::CreateInstance runs (see detail::Creatable).
    static HRESULT NewInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        T* obj = new (std::nothrow) T();
        if (!obj) return E_OUTOFMEMORY;
        obj->outer_ = outer;
        HRESULT hr = obj->InitConnectionPoints();
        if (hr == S_OK) hr = obj->FinalConstruct();
        if (hr != S_OK) {
            delete obj;
            return hr;
        }
        obj->InnerAddRef();
        hr = outer ? (obj->inner_.AddRef(), *ppv = &obj->inner_, S_OK)
                   : obj->InnerQueryInterface(riid, ppv);
        obj->InnerRelease();
        return hr;
    }

    // Creates an object for the library's own use, holding one reference.
    static HRESULT Make(T** out) noexcept {
        *out = nullptr;
        T* obj = new (std::nothrow) T();
        if (!obj) return E_OUTOFMEMORY;
        HRESULT hr = obj->InitConnectionPoints();
        if (hr == S_OK) hr = obj->FinalConstruct();
        if (hr != S_OK) {
            delete obj;
            return hr;
        }
        obj->InnerAddRef();
        *out = obj;
        return S_OK;
    }

    // The connection point of an event interface, or null when the class offers none for it.
    ConnectionPoint* ConnectionPointFor(REFIID iid) noexcept {
        for (std::size_t i = 0; i < pointCount_; ++i)
            if (points_[i].Iid() == iid) return &points_[i];
        return nullptr;
    }

    // Sends an event to every sink of the event interface's connection point.
    template <class EventInterface, class... Args>
    void Fire(DISPID dispid, Args&&... args) noexcept {
        if (ConnectionPoint* cp = ConnectionPointFor(IidOf<EventInterface>()))
            cp->Fire(dispid, std::forward<Args>(args)...);
    }

    // IConnectionPointContainer, for classes that list it: these override its slots.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept {
        IConnectionPoint* list[kMaxEvents] = {};
        for (std::size_t i = 0; i < pointCount_; ++i) list[i] = &points_[i];
        return MakeConnectionPointEnumerator(list, pointCount_, out);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        ConnectionPoint* cp = ConnectionPointFor(iid);
        if (!cp) return CONNECT_E_NOCONNECTION;
        cp->AddRef();
        *out = cp;
        return S_OK;
    }

protected:
    Object() noexcept {
        if constexpr (detail::HoldsModuleLock<T>::value) LockModule();
    }
    ~Object() {
        delete[] points_;
        if constexpr (detail::HoldsModuleLock<T>::value) UnlockModule();
    }
    // Runs after construction, before the first reference is handed out; non-zero fails creation.
    HRESULT FinalConstruct() noexcept { return S_OK; }
    IUnknown* Outer() const noexcept { return outer_; }
    // For a part counted by its owner: every AddRef and Release goes to owner from now on.
    void CountOn(IUnknown* owner) noexcept {
        static_assert(detail::CountedByOwner<T>::value, "only a part counts on an owner");
        outer_ = owner;
    }

private:
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(Object* o) noexcept : self(o) {}
        Object* self;
        HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
            if (!ppv) return E_POINTER;
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            return self->InnerQueryInterface(riid, ppv);
        }
        ULONG AddRef() noexcept override { return self->InnerAddRef(); }
        ULONG Release() noexcept override { return self->InnerRelease(); }
    };

    // The class's event list is read here, once T is complete.
    HRESULT InitConnectionPoints() noexcept {
        using EventList = typename detail::EventsOf<T>::type;
        constexpr std::size_t n = detail::EventCount<EventList>::value;
        static_assert(n <= kMaxEvents);
        if constexpr (n > 0) {
            points_ = new (std::nothrow) ConnectionPoint[n];
            if (!points_) return E_OUTOFMEMORY;
            pointCount_ = n;
            for (std::size_t i = 0; i < n; ++i)
                points_[i].Init(*detail::EventCount<EventList>::At(i), Identity());
        }
        return S_OK;
    }

    IUnknown* FirstInterface() noexcept {
        return static_cast<typename IdentityEntry::Interface*>(static_cast<T*>(this));
    }

    template <class Ent>
    bool TryEntry(REFIID riid, void** ppv, IUnknown** counted) noexcept {
        using D = detail::Entry<Ent>;
        if (!(riid == D::Iid())) return false;
        auto* p = static_cast<typename D::Interface*>(static_cast<T*>(this));
        *ppv = p;
        *counted = p;
        return true;
    }

    // Answers from the interface table. The reference is taken through the interface handed
    // out, so inside an aggregate it is the outer object's, to which that interface's Release
    // goes. IUnknown is answered here only outside an aggregate: inside one, the inner unknown
    // answers it with itself.
    HRESULT InnerQueryInterface(REFIID riid, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        IUnknown* counted = nullptr;
        if (riid == IID_IUnknown) {
            counted = FirstInterface();
            *ppv = counted;
        } else if (!(TryEntry<E>(riid, ppv, &counted) || ...)) {
            return E_NOINTERFACE;
        }
        counted->AddRef();
        return S_OK;
    }
    ULONG InnerAddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InnerRelease() noexcept {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // Guard against re-entrant destruction while members release what they hold.
            refs_.store(1, std::memory_order_relaxed);
            delete static_cast<T*>(this);
        }
        return left;
    }

    std::atomic<ULONG> refs_{0};
    IUnknown* outer_ = nullptr;
    InnerUnknown inner_{this};
    static constexpr std::size_t kMaxEvents = 4;
    ConnectionPoint* points_ = nullptr;
    std::size_t pointCount_ = 0;
};

// ---- class factory --------------------------------------------------------------------------

using CreatorFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// A class factory for one catalogue entry. Factories are cached by the module and do not
// hold the module lock themselves; LockServer does.
class ClassFactory final : public Object<ClassFactory, IClassFactory> {
public:
    static constexpr bool kHoldsModuleLock = false;

    explicit ClassFactory(CreatorFn create) noexcept : create_(create) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
        return create_(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) noexcept override {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }

private:
    CreatorFn create_;
};

}  // namespace com
