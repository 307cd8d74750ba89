/*
 * Jobs are queued calls to an object living in the worker's thread, whose event loop runs them in
 * posting order. The destructor queues the quit behind them and blocks until the thread ends.
 */
#include "platform/SerialWorker.h"

#include <QMetaObject>

namespace kestu {

SerialWorker::SerialWorker(const QString& name)
    : m_context(new QObject)
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SerialWorker::~SerialWorker()
{
    // Queued behind every job already handed in, so those still run.
    QThread* thread = &m_thread;
    QMetaObject::invokeMethod(m_context, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread.wait();
}

void SerialWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

} // namespace kestu
