#pragma once

// The async toolkit: the one way this app writes steps that wait.
//
// - Every request and every multi-step operation is a coroutine returning QCoro::Task<T> and
//   reads top to bottom. Parameters are taken by value; no references live across a co_await;
//   no lambda coroutines with captures (the closure dies before the frame resumes).
// - After every co_await that can outlive its object, ask a Guard whether the answer still
//   matters: the object may be gone (its screen closed) or a newer run of the same operation
//   may have superseded this one (a Generation member of the object counts the runs).
// - The session's client is taken once, from a local copy of AppState::api, and used for every
//   step of the operation: a logout or a new sign-in meanwhile never reaches this run.
// - A task that nobody awaits is started with startDetached(task, "what it does"): an exception
//   escaping it is logged with that text (QCoro 0.8 would drop it silently).
// - A dialog is shown with `co_await runDialog(dialog)` (app/dialog_host.h): it opens the dialog,
//   resumes when the dialog finishes or is destroyed, and deletes it later. After an accepted
//   result the dialog can be read until the caller's next co_await.
//
//   QCoro::Task<> TodoScreen::loadLists()
//   {
//       const Guard guard(this, m_listsGeneration); // a newer load makes this one stale
//       const auto api = AppState::api;             // the session's client, checked once
//       if (!api)
//           co_return;
//       QStringList names = co_await api->getTodoLists();
//       if (guard.stale())
//           co_return;                              // closed, or superseded
//       m_lists = std::move(names);
//   }
//   // elsewhere: startDetached(loadLists(), "loading the todo lists");

#include "api/api_errors.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>

// Counts the runs of one operation of an object; starting a run makes every earlier run stale.
// Keep it as a member of the object that the Guard watches.
class Generation
{
public:
    quint64 start() { return ++m_current; }
    quint64 current() const { return m_current; }
    // Makes every run so far stale without starting a new one.
    void invalidate() { ++m_current; }

private:
    quint64 m_current = 0;
};

// Marks `page` as closed for every Guard over it. A page the navigator closes lives on until its
// deferred deletion, and an answer that arrives in between must already find it closed.
void markClosed(QObject *page);

// "Does this answer still matter?" after a co_await: stale when the owner is gone or marked
// closed, or, with a Generation, when a newer run has started since the guard was made.
class Guard
{
public:
    explicit Guard(QObject *owner)
        : m_owner(owner)
    { }
    // Starts a new run of `generation`, which must belong to `owner`.
    Guard(QObject *owner, Generation &generation)
        : m_owner(owner)
        , m_generation(&generation)
        , m_run(generation.start())
    { }

    bool closed() const;
    // A newer run started; false once the owner is gone (its counter is gone with it).
    bool superseded() const
    {
        return !closed() && m_generation && m_generation->current() != m_run;
    }
    bool stale() const { return closed() || superseded(); }

private:
    QPointer<QObject> m_owner;
    Generation *m_generation = nullptr;
    quint64 m_run = 0;
};

// Why a step failed, for the user: a server that could not be reached in the app's words and
// the user's language, anything else as describeError words it.
QString reasonText(const std::exception &error);
// What a user reads of a failed step: a refusal by the server in its own words, any other failure
// as `prefix` followed by what went wrong ("Kunde inte spara: " + ...).
QString failureText(const std::exception &error, const QString &prefix);
// The same, but a server that could not be reached reads "Kunde inte nå servern: " + ...
QString actionFailureText(const std::exception &error, const QString &prefix);

// Starts `task` without awaiting it; an exception escaping it is logged with `what`.
void startDetached(QCoro::Task<> task, QString what);

namespace detail {
template<typename T>
QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

template<typename T>
void startDetached(QCoro::Task<T> task, QString what)
{
    startDetached(detail::discardResult(std::move(task)), std::move(what));
}
