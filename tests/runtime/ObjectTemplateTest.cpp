// The object template's options: objects that leave the module lock alone, and parts whose
// references are their owner's.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/Com.h"
#include "runtime/ComPtr.h"
#include "runtime/Object.h"

namespace {

// IConnectionPointContainer's slots come with the template, so these classes define nothing.
class Locking final : public com::Object<Locking, IConnectionPointContainer> {};

class NotLocking final : public com::Object<NotLocking, IConnectionPointContainer> {
public:
    static constexpr bool kHoldsModuleLock = false;
};

class Part final : public com::Object<Part, IConnectionPointContainer> {
public:
    static constexpr bool kHoldsModuleLock = false;
    static constexpr bool kCountedByOwner = true;
    explicit Part(IUnknown* owner) { CountOn(owner); }
};

}  // namespace

TEST(ObjectTemplate, OnlyObjectsThatHoldTheLockKeepTheModuleLoaded) {
    const long base = com::ModuleLockCount();
    Locking* locking = nullptr;
    ASSERT_EQ(S_OK, Locking::Make(&locking));
    EXPECT_EQ(base + 1, com::ModuleLockCount());
    NotLocking* notLocking = nullptr;
    ASSERT_EQ(S_OK, NotLocking::Make(&notLocking));
    EXPECT_EQ(base + 1, com::ModuleLockCount());
    notLocking->Release();
    EXPECT_EQ(base + 1, com::ModuleLockCount());
    locking->Release();
    EXPECT_EQ(base, com::ModuleLockCount());

    // The class factory counts only server locks.
    auto* factory = new com::ClassFactory(&Locking::CreateInstance);
    factory->AddRef();
    EXPECT_EQ(base, com::ModuleLockCount());
    factory->LockServer(1);
    EXPECT_EQ(base + 1, com::ModuleLockCount());
    factory->LockServer(0);
    factory->Release();
    EXPECT_EQ(base, com::ModuleLockCount());
}

TEST(ObjectTemplate, APartCountsOnItsOwnerAndAnswersForItself) {
    Locking* owner = nullptr;
    ASSERT_EQ(S_OK, Locking::Make(&owner));
    auto part = std::make_unique<Part>(owner);

    // References taken on the part, directly or through its queries, are the owner's.
    EXPECT_EQ(2u, part->AddRef());
    void* answer = nullptr;
    ASSERT_EQ(S_OK, part->QueryInterface(IID_IConnectionPointContainer, &answer));
    EXPECT_EQ(static_cast<IConnectionPointContainer*>(part.get()), answer);
    ASSERT_EQ(S_OK, part->QueryInterface(IID_IUnknown, &answer));
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<IConnectionPointContainer*>(part.get())), answer);
    EXPECT_EQ(part->Identity(), answer);
    EXPECT_NE(static_cast<IUnknown*>(static_cast<IConnectionPointContainer*>(owner)), answer);
    EXPECT_EQ(5u, owner->AddRef());
    EXPECT_EQ(E_NOINTERFACE, part->QueryInterface(IID_IClassFactory, &answer));
    EXPECT_EQ(nullptr, answer);

    // Releasing the part's references leaves the owner with its own, and the part alive.
    EXPECT_EQ(4u, part->Release());
    EXPECT_EQ(3u, part->Release());
    EXPECT_EQ(2u, part->Release());
    EXPECT_EQ(1u, owner->Release());
    part.reset();
    EXPECT_EQ(0u, owner->Release());
}
