#pragma once

// One operation of the API client as a value, for tables of "operation × answer" cases: any
// operation, whatever it answers, becomes a task without a value.
//
//     QTest::newRow("browse") << op([](CorvaneApi &api) { return api.browse(u"d"_s); });

#include "api/corvane_api.h"

#include <QCoro/QCoroTask>
#include <QMetaType>

#include <functional>

using Operation = std::function<QCoro::Task<>(CorvaneApi &)>;
Q_DECLARE_METATYPE(Operation)

namespace testsupport {

template<typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

template<typename Call>
Operation op(Call call)
{
    return [call](CorvaneApi &api) { return discard(call(api)); };
}

} // namespace testsupport
