#include "GLContexts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "runtime/ModuleState.h"

namespace ffglex {

namespace {

using Deletion = std::function<void()>;
using Hook = std::function<void(ContextId, bool)>;

struct Record {
    platform::GLContextHandle handle;
    ContextId id;
    int holders;
    std::vector<Deletion> orphans;
};

// Render threads of several contexts may meet here.
struct Ledger {
    std::mutex mutex;
    std::vector<Record> records;
    ContextId lastId = 0;
    std::vector<Hook> hooks;
    // Lets the frame path skip the lock while nothing waits.
    std::atomic<std::size_t> orphans{0};
};

runtime::ModuleState<Ledger> gLedger;

Ledger& ledger() { return gLedger.get(); }

Record* find(Ledger& l, ContextId id) {
    for (Record& r : l.records)
        if (r.id == id) return &r;
    return nullptr;
}

// The record of the current handle, made on first sight. Takes the orphans
// waiting on it into `due`. Needs the lock.
Record* currentRecord(Ledger& l, platform::GLContextHandle handle, std::vector<Deletion>& due) {
    for (Record& r : l.records) {
        if (r.handle != handle) continue;
        if (!r.orphans.empty()) {
            l.orphans -= r.orphans.size();
            due.swap(r.orphans);
        }
        return &r;
    }
    l.records.push_back(Record{handle, ++l.lastId, 0, {}});
    return &l.records.back();
}

void run(std::vector<Deletion>& due) {
    for (Deletion& d : due) d();
}

// The current context's id, made on first sight, after running its orphans;
// `holds` is added to its holders.
ContextId lookUp(int holds) {
    const platform::GLContextHandle handle = platform::currentGLContext();
    if (!handle) return 0;
    Ledger& l = ledger();
    std::vector<Deletion> due;
    ContextId id = 0;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        Record* r = currentRecord(l, handle, due);
        r->holders += holds;
        id = r->id;
    }
    run(due);
    return id;
}
}  // namespace

ContextId currentContext() { return lookUp(0); }

void deleteOnContext(ContextId owner, Deletion deletion) {
    if (!owner || !deletion) return;
    const platform::GLContextHandle handle = platform::currentGLContext();
    Ledger& l = ledger();
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        Record* r = find(l, owner);
        if (!r) return;
        if (!handle || r->handle != handle) {
            r->orphans.push_back(std::move(deletion));
            ++l.orphans;
            return;
        }
    }
    deletion();
}

ContextId holdContext() { return lookUp(1); }

void releaseContext(ContextId id) {
    if (!id) return;
    Ledger& l = ledger();
    std::vector<Deletion> due;
    std::vector<Hook> hooks;
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        Record* r = find(l, id);
        if (!r || --r->holders > 0) return;
        // The last holder: the context retires. Its orphans can still go
        // when it is current; otherwise they are dropped, never deleted in a
        // context that may be another one by now.
        current = r->handle == platform::currentGLContext();
        l.orphans -= r->orphans.size();
        if (current) due.swap(r->orphans);
        l.records.erase(l.records.begin() + (r - l.records.data()));
        hooks = l.hooks;
    }
    run(due);
    for (Hook& h : hooks) h(id, current);
}

void onContextRetired(Hook hook) {
    Ledger& l = ledger();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.hooks.push_back(std::move(hook));
}

std::size_t orphanCount() { return ledger().orphans.load(); }

}  // namespace ffglex
