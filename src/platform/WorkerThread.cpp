#include "platform/WorkerThread.h"

namespace kestu {

WorkerThread::WorkerThread(QString name)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);  // keep the thread for the object's lifetime
    m_pool.setObjectName(std::move(name));
}

WorkerThread::~WorkerThread()
{
    m_pool.waitForDone();
}

} // namespace kestu
