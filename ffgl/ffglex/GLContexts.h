// The GL contexts the plug-in has worked on. A name (texture, framebuffer,
// program, query) means something only in the context that made it, and two
// unshared contexts hand out the same names: deleting one of ours while
// another context is current deletes that context's object instead. So every
// deletion goes through here and happens only while its own context is
// current; until then it waits as an orphan of that context.
//
// A context is known by an id, not by its handle: a host may destroy a
// context and get the same handle for its next one. A context's record lives
// while instances hold it (from GL initialisation to GL clean-up); when the
// last holder lets go the record retires, and a later context with that
// handle is a new one with a new id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ffglex {

using ContextId = uint64_t;  // 0: no context current

// The id of the context current on this thread (a record is made for it on
// first sight); 0 when none is current. Runs the context's orphans first.
ContextId currentContext();

// Deletes now when `owner` is current, else keeps `deletion` until `owner`
// is current again. A retired or unknown owner drops it: its objects went
// with the context, or nothing of ours may touch them.
void deleteOnContext(ContextId owner, std::function<void()> deletion);

// An instance's hold on the current context, from GL initialisation to GL
// clean-up. Returns the id held (0 when none is current).
ContextId holdContext();
void releaseContext(ContextId id);

// Called once for every context that retires, with whether it is current
// (then its objects may still be deleted) and its id. For process-wide GL
// objects that are not owned by an instance.
void onContextRetired(std::function<void(ContextId id, bool current)> hook);

// Deletions waiting for their context, over all contexts; for tests.
std::size_t orphanCount();

}  // namespace ffglex
