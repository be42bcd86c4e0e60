#pragma once

// Runs a QCoro task to completion inside a test, spinning an event loop with a timeout.
// QCoro::waitFor hangs when the task throws, so tests use this instead: it keeps either the
// value or the exception, and a test can check both without an exception escaping.

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace testsupport {

template <typename T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct Awaited
{
    std::optional<ValueOf<T>> value;
    std::exception_ptr error;
    bool timedOut = false;

    bool ok() const { return value.has_value(); }

    // The failure as readable text: the exception's what(), or a note about the timeout.
    QString errorText() const
    {
        if (timedOut)
            return QStringLiteral("task did not finish in time");
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown exception");
        }
    }

    // The exception as type E, or nullptr when the task failed otherwise (or did not fail).
    template <typename E>
    const E *errorAs() const
    {
        if (!error)
            return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            static thread_local std::optional<E> kept;
            kept.emplace(e);
            return &*kept;
        } catch (...) {
            return nullptr;
        }
    }
};

namespace detail {
template <typename T>
struct State
{
    Awaited<T> result;
    bool finished = false;
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<State<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->result.value.emplace();
        } else {
            state->result.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->result.error = std::current_exception();
    }
    state->finished = true;
}

// Runs the event loop until `done()` holds or the time is up, asleep between events (the
// overload of processEvents with a time limit never sleeps: it would keep a core busy and slow
// the loopback servers down). A repeating timer wakes it now and then, so a condition that
// changes without an event of its own is still seen.
template <typename Done>
void spinUntil(Done &&done, int timeoutMs, int wakeMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(wakeMs);
    QEventLoop loop;
    while (!done() && clock.elapsed() < timeoutMs)
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
} // namespace detail

template <typename T>
Awaited<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto state = std::make_shared<detail::State<T>>();
    detail::runInto(std::move(task), state);
    detail::spinUntil([&] { return state->finished; }, timeoutMs, 50);
    if (!state->finished)
        state->result.timedOut = true;
    return state->result;
}

// Starts a task and returns at once; the handle's `finished` turns true, and `result` holds the
// value or the exception, once the task has run to its end (wait with waitUntil).
template <typename T>
std::shared_ptr<const detail::State<T>> startTask(QCoro::Task<T> task)
{
    auto state = std::make_shared<detail::State<T>>();
    detail::runInto(std::move(task), state);
    return state;
}

// Spins the event loop until `condition` holds or the timeout passes; answers the condition.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 10000)
{
    detail::spinUntil(condition, timeoutMs, 20);
    return condition();
}

} // namespace testsupport

// Awaits `expr` and binds its value to `var`; fails the test with the error text otherwise.
#define AWAIT_OK(var, expr)                                                                   \
    auto var##_awaited = ::testsupport::awaitTask(expr);                                      \
    QVERIFY2(var##_awaited.ok(), qPrintable(var##_awaited.errorText()));                      \
    auto &var = *var##_awaited.value

// Awaits a task that answers nothing; fails the test with the error text if it fails.
#define AWAIT_DONE(expr)                                                                      \
    do {                                                                                      \
        auto awaited_ = ::testsupport::awaitTask(expr);                                       \
        QVERIFY2(awaited_.ok(), qPrintable(awaited_.errorText()));                            \
    } while (false)
