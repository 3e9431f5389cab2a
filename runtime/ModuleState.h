// State the whole module shares, made on first use. It goes with the
// module's static objects, so a host that unloads the module (and maybe loads
// it again) does not leak it; a call that comes later still (a host's own
// clean-up at exit) finds a fresh, empty one, which is then kept.
// Declare at namespace scope: it is constant-initialised, so any static
// initialiser may use it.
#pragma once

#include <atomic>

namespace runtime {

template <class T>
class ModuleState {
public:
    constexpr ModuleState() = default;
    ~ModuleState() { delete state_.exchange(nullptr); }
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    T& get() {
        if (T* s = state_.load(std::memory_order_acquire)) return *s;
        T* made = new T();
        T* first = nullptr;
        if (state_.compare_exchange_strong(first, made, std::memory_order_acq_rel)) return *made;
        delete made;  // another thread made it meanwhile
        return *first;
    }

private:
    std::atomic<T*> state_{nullptr};
};

}  // namespace runtime
