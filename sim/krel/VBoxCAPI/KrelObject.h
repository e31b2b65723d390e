#pragma once
// Reference counting and interface look-up shared by the runtime's objects.

#include "krel/KrelCapi.h"

#include <atomic>

// Implements IKrelUnknown for a class whose interface chain ends in Iface.
// Derived classes offer further interfaces by overriding queryExtra.
template <typename Iface> class KrelObject : public Iface {
public:
    KrelHresult QueryInterface(const KrelIid& iid, void** out) override
    {
        if (!out)
            return KREL_E_POINTER;
        *out = queryExtra(iid);
        if (!*out)
            return KREL_E_NOINTERFACE;
        AddRef();
        return KREL_S_OK;
    }
    uint32_t AddRef() override { return mRefs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() override
    {
        const uint32_t left = mRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~KrelObject() = default;
    virtual void* queryExtra(const KrelIid&) { return nullptr; }

private:
    std::atomic<uint32_t> mRefs { 1 };
};

// Hands an interface to an out-parameter (adding a reference).
template <typename T> KrelHresult krelOut(T* object, T** out)
{
    if (!out)
        return KREL_E_POINTER;
    if (object)
        object->AddRef();
    *out = object;
    return KREL_S_OK;
}

// Hands a value to an out-parameter.
template <typename T> KrelHresult krelOutValue(T value, T* out)
{
    if (!out)
        return KREL_E_POINTER;
    *out = value;
    return KREL_S_OK;
}

// Releases on scope exit.
template <typename T> class KrelRef {
public:
    KrelRef() = default;
    explicit KrelRef(T* p)
        : mP(p)
    {
    }
    ~KrelRef()
    {
        if (mP)
            mP->Release();
    }
    KrelRef(const KrelRef&) = delete;
    KrelRef& operator=(const KrelRef&) = delete;
    T* get() const { return mP; }
    T* operator->() const { return mP; }
    T** put() { return &mP; }

private:
    T* mP = nullptr;
};
