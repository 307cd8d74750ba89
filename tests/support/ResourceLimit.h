#pragma once
// Lowers one of this process's resource limits (setrlimit) for the lifetime of the object and
// puts the previous limit back afterwards. A soft limit above the hard one is lowered to it.
#include <sys/resource.h>

namespace kestu::test {

class ResourceLimit {
public:
    ResourceLimit(const ResourceLimit&) = delete;
    ResourceLimit& operator=(const ResourceLimit&) = delete;

    // False when the limit could not be set.
    bool active() const { return m_active; }

protected:
    explicit ResourceLimit(int resource)
        : m_resource(resource)
    {
        getrlimit(m_resource, &m_previous);
    }
    ~ResourceLimit()
    {
        if (m_active)
            setrlimit(m_resource, &m_previous);
    }

    void lowerTo(rlim_t soft)
    {
        rlimit limited = m_previous;
        limited.rlim_cur = (m_previous.rlim_max != RLIM_INFINITY && soft > m_previous.rlim_max) ? m_previous.rlim_max : soft;
        m_active = setrlimit(m_resource, &limited) == 0;
    }

private:
    int m_resource;
    rlimit m_previous {};
    bool m_active = false;
};

} // namespace kestu::test
