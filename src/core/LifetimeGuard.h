#pragma once
#include <memory>

namespace kestu {

// The one rule for coroutines that may outlive the object that started them.
//
// An owner holds a `LifetimeGuard` as a member, declared after everything its coroutines touch
// (so it goes first; only a worker whose destructor waits for its jobs comes after it). A
// coroutine that touches its owner after a suspension takes a token before its first
// `co_await` and checks it after every one:
//
//     const auto alive = m_lifetime.token();
//     auto reply = m_client->converse(request);   // a named task: GCC 12 destroys the
//     auto result = co_await reply;               // temporaries of a co_await expression twice
//     if (!alive)
//         co_return;                              // the owner is gone: touch nothing of it
//
// What such a call gives its caller when the owner is gone is said where the call is declared,
// and is made without the owner.
//
// Tokens are checked and the guard is destroyed on one thread (the owner's, normally the UI
// thread); a job running on a worker thread captures only values and shared state, never the
// owner.
class LifetimeGuard {
public:
    class Token {
    public:
        explicit operator bool() const { return m_alive && *m_alive; }

    private:
        friend class LifetimeGuard;
        explicit Token(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<const bool> m_alive;
    };

    LifetimeGuard() = default;
    ~LifetimeGuard() { *m_alive = false; }
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Token token() const { return Token(m_alive); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kestu
