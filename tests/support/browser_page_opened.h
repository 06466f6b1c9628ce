#pragma once

#include <QCoroTask>
#include <QString>

// What a stand-in for the live display opener answers: empty when the page opened, else why not.
inline QCoro::Task<QString> browserPageOpened(QString failure = {})
{
    co_return failure;
}
